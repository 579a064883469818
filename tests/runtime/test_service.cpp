// The test service: the sample echo, and hang, identity and object-passing calls.
#include "test_service.h"

#include <poll.h>
#include <unistd.h>

#include "platform/interface.h"

namespace runtime_test {

using namespace platform;

namespace {

// Answers every code with 77 and checks nothing, so a test can tell that a call reached it.
class OtherService : public LocalObject {
  public:
    OtherService() : LocalObject(String16(kOtherInterface)) {}

  protected:
    status_t onCall(uint32_t, const Parcel&, Parcel* reply, const CallerIdentity&) override {
        return reply->writeInt32(77);
    }
};

}  // namespace

status_t TestService::onCall(uint32_t code, const Parcel& data, Parcel* reply,
                             const CallerIdentity& caller) {
    // The counter is bumped before the switch, so every call adds one, including unknown codes and
    // failing ones. Being atomic, it stays exact across worker threads.
    const int32_t calls = ++mCalls;
    switch (code) {
        case kEcho: {
            // Echo succeeds only if the copy succeeded and the request has no malformed tail; if
            // the copy fails, its status is returned.
            const status_t status = copyParcelItems(data, reply);
            return status == STATUS_OK ? expectNoMalformedTail(data) : status;
        }
        case kHang: {
            int32_t ms = 0;
            if (data.readInt32(&ms) != STATUS_OK)
                return STATUS_BAD_VALUE;
            // The byte is written before the sleep, so whoever reads startedFd knows the call is
            // in progress. A failed write is ignored.
            if (mStartedFd >= 0) {
                const char byte = 'h';
                (void)!::write(mStartedFd, &byte, 1);
            }
            ::poll(nullptr, 0, ms);
            return reply->writeInt32(ms);
        }
        // Replies with the identity the host attached to this call, which the tests compare with
        // the calling process's own pid, uid and gid.
        case kIdentity:
            (void)reply->writeInt32(caller.pid);
            (void)reply->writeInt32(static_cast<int32_t>(caller.uid));
            return reply->writeInt32(static_cast<int32_t>(caller.gid));
        case kServeOther:
            return reply->writeStrongObject(sp<IObject>(new OtherService));
        case kCallCount:
            return reply->writeInt32(calls);
        // Writes 12345 and then returns the requested status, so a test can see whether a failing
        // call's reply items reach the caller.
        case kFailWith: {
            int32_t status = 0;
            if (data.readInt32(&status) != STATUS_OK)
                return STATUS_BAD_VALUE;
            (void)reply->writeInt32(12345);
            return status;
        }
        case kLargeString: {
            int32_t units = 0;
            // Negative counts are refused; a count of 3 replies the string xxx.
            if (data.readInt32(&units) != STATUS_OK || units < 0)
                return STATUS_BAD_VALUE;
            std::u16string text(static_cast<size_t>(units), u'x');
            return reply->writeString16(String16(text.data(), text.size()));
        }
        // Calls back into the object the caller passed, from the thread handling this call, and
        // forwards its reply and status. The callback's kIdentity then reports this service's
        // process as its caller.
        case kCallBack: {
            sp<IObject> callback;
            if (data.takeStrongObject(&callback) != STATUS_OK || !callback)
                return STATUS_BAD_VALUE;
            Parcel ask;
            (void)ask.writeInterfaceToken(String16(kTestInterface));
            return callback->invoke(kIdentity, ask, reply);
        }
        default:
            return STATUS_UNKNOWN_CODE;
    }
}

// Configures the host before listen, then blocks in run. Even after a clean run it returns 1 if
// access still finds a socket file at path.
int serveTestService(const std::string& path, int startedFd, int workerThreads,
                     int maxWorkerThreads) {
    HostOptions options;
    options.workerThreads = workerThreads;
    options.maxWorkerThreads = maxWorkerThreads;
    if (ServiceHost::instance().configure(options) != STATUS_OK)
        return 1;
    if (ServiceHost::instance().listen(path.c_str(), sp<LocalObject>(new TestService(startedFd))) !=
        STATUS_OK)
        return 1;
    if (ServiceHost::instance().run() != STATUS_OK)
        return 1;
    return ::access(path.c_str(), F_OK) == 0 ? 1 : 0;
}

}  // namespace runtime_test
