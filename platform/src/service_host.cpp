// ServiceHost: the process's one host loop, as the public API shows it.
//
// The loop (host_loop.h) serves connections; its registrar (registrar.h) keeps
// names registered. ServiceHost::addService is the one way to register.
#include "host_loop.h"
#include "platform/host.h"
#include "service_host_internal.h"

namespace platform {

HostLoop& processHostLoop() {
    // Never destroyed: loop threads may still run while the process exits.
    static HostLoop* loop = new HostLoop;
    return *loop;
}

LoopServices& processLoopServices() {
    return processHostLoop();
}

ServiceHost::ServiceHost() = default;

ServiceHost& ServiceHost::instance() {
    static ServiceHost host;
    return host;
}

status_t ServiceHost::configure(const HostOptions& options) {
    if (options.workerThreads < 1 || options.workerThreads > kHostMaxWorkerThreads ||
        (options.maxWorkerThreads != 0 && (options.maxWorkerThreads < options.workerThreads ||
                                           options.maxWorkerThreads > kHostMaxWorkerThreads)) ||
        options.peerTimeoutMs < 0 || options.sweepIntervalMs < 1 ||
        options.sweepIntervalMs > kHostMaxSweepIntervalMs)
        return STATUS_BAD_VALUE;
    return processHostLoop().configure(options) ? STATUS_OK : STATUS_WRONG_STATE;
}

status_t ServiceHost::addService(const String16& name, const sp<LocalObject>& object,
                                 bool replace) {
    return processHostLoop().registrar().add(name, object, serviceManagerPath(), nullptr, replace);
}

status_t ServiceHost::listen(const char* path, const sp<LocalObject>& object) {
    if (path == nullptr)
        return STATUS_BAD_VALUE;
    return processHostLoop().listen(path, object);
}

status_t ServiceHost::start() {
    return processHostLoop().start();
}

status_t ServiceHost::run() {
    return processHostLoop().run();
}

void ServiceHost::stop() {
    (void)this;
    HostLoop::stop();
}

status_t ServiceHost::watchProcessExit(int32_t pid, std::function<void()> onExit, uint64_t* id) {
    return processHostLoop().watchProcessExit(pid, std::move(onExit), id);
}

bool ServiceHost::cancelProcessWatch(uint64_t id) {
    return processHostLoop().unwatchHangUp(id);
}

}  // namespace platform
