// ServiceHost: the process's one host loop, as the public API shows it.
//
// The loop (host_loop.h) serves connections; its registrar (registrar.h) keeps
// names registered. Both entry points that register a local object, this class's
// addService and ServiceManager::addService, go through that one registrar.
#include "host_loop.h"
#include "platform/host.h"
#include "service_host_internal.h"

namespace platform {

struct ServiceHost::State {
    HostLoop loop;
};

ServiceHost::ServiceHost() : mState(new State) {}

ServiceHost& ServiceHost::instance() {
    // Never destroyed: loop threads may still run while the process exits.
    static ServiceHost* host = new ServiceHost;
    return *host;
}

void ServiceHost::configure(const HostOptions& options) {
    mState->loop.configure(options);
}

status_t ServiceHost::addService(const String16& name, const sp<LocalObject>& object,
                                 bool replace) {
    return mState->loop.registrar().add(name, object, serviceManagerPath(), nullptr, replace);
}

status_t ServiceHost::listen(const char* path, const sp<LocalObject>& object) {
    if (path == nullptr)
        return STATUS_BAD_VALUE;
    return mState->loop.listen(path, object);
}

status_t ServiceHost::start() {
    return mState->loop.start();
}

status_t ServiceHost::run() {
    return mState->loop.run();
}

void ServiceHost::stop() {
    (void)this;
    HostLoop::stop();
}

status_t ServiceHost::watchProcessExit(int32_t pid, std::function<void()> onExit, uint64_t* id) {
    return mState->loop.watchProcessExit(pid, std::move(onExit), id);
}

bool ServiceHost::cancelProcessWatch(uint64_t id) {
    return mState->loop.unwatchHangUp(id);
}

status_t ServiceHost::serveNewConnection(const sp<LocalObject>& object,
                                         const CallerIdentity& caller, UniqueFd* peer) {
    return mState->loop.serveNewConnection(object, caller, peer);
}

HostLoop& processHostLoop() {
    return ServiceHost::instance().mState->loop;
}

LoopServices& processLoopServices() {
    return processHostLoop();
}

status_t registerLocalObject(const String16& name, const sp<LocalObject>& object, IObject& manager,
                             const std::string& managerPath) {
    return ServiceHost::instance().mState->loop.registrar().add(name, object, managerPath,
                                                                &manager);
}

}  // namespace platform
