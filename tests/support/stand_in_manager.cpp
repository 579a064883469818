// The stand-in manager: scripted names, and registrations kept and handed over on.
#include "stand_in_manager.h"

#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "manager_codec.h"
#include "platform/manager_protocol.h"
#include "raw_peer.h"

namespace orvex::test {

using namespace platform;

namespace {

// Answers every call with its own code as an int32.
class CodeAnswerer : public LocalObject {
  public:
    explicit CodeAnswerer(const char* interfaceName) : LocalObject(String16(interfaceName)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel&, Parcel* reply, const CallerIdentity&) override {
        // The call's code comes back as an int32: call code 5 yields a reply holding 5.
        return reply->writeInt32(static_cast<int32_t>(code));
    }
    // Tells the library not to expect an interface token, so raw callers sending bare parcels are
    // answered.
    bool wantsInterfaceToken() const override { return false; }
};

// Answers every call on `peer` itself, bypassing the host library's interface query.
void serveRaw(RawPeer peer, bool failAll) {
    wire::Message call;
    // Reads without a bound. The loop ends when the client closes or a reply cannot be sent.
    while (peer.read(&call, -1) == STATUS_OK) {
        // One-way calls get no reply.
        if (call.header.flags & FLAG_ONEWAY)
            continue;
        Parcel reply;
        if (!failAll)
            (void)reply.writeInt32(7);
        // The status goes into header.code, which RawPeer::call returns as its result.
        const status_t status = failAll ? STATUS_UNKNOWN_CODE : STATUS_OK;
        if (peer.sendMessage(wire::kKindReply, static_cast<uint32_t>(status), call.header.callId,
                             reply) != STATUS_OK)
            return;
    }
}

class StandInManager : public LocalObject {
  public:
    explicit StandInManager(std::vector<ScriptedName> scripted)
        : LocalObject(String16(kServiceManagerInterface)), mScripted(std::move(scripted)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        // One lock covers all codes, so ADD, FIND and LIST see mRegistered consistently. FIND also
        // sends its hand-over while holding the lock.
        std::lock_guard<std::mutex> lock(mLock);
        switch (code) {
            case kManagerAdd: {
                manager_codec::AddRequest request;
                if (manager_codec::readAddRequest(data, &request) != STATUS_OK)
                    return STATUS_BAD_VALUE;
                // Every ADD is appended, even for a name already present; FIND then uses the first
                // match.
                mRegistered.push_back(std::move(request));
                return STATUS_OK;
            }
            case kManagerFind:
                return find(data, reply);
            case kManagerList: {
                std::vector<String16> names;
                // Scripted names come first, then registered ones, with duplicates kept.
                for (const ScriptedName& entry : mScripted)
                    names.push_back(entry.name);
                for (const manager_codec::AddRequest& entry : mRegistered)
                    names.push_back(entry.name);
                return manager_codec::writeListReply(reply, names);
            }
            default:
                return STATUS_UNKNOWN_CODE;
        }
    }

  private:
    status_t find(const Parcel& data, Parcel* reply) {
        String16 name;
        if (manager_codec::readFindRequest(data, &name) != STATUS_OK)
            return STATUS_BAD_VALUE;
        // A scripted name shadows any registration of the same name.
        for (const ScriptedName& entry : mScripted) {
            if (entry.name == name)
                return answerScripted(entry.kind, reply);
        }
        for (const manager_codec::AddRequest& entry : mRegistered) {
            if (entry.name != name)
                continue;
            // Each lookup makes a fresh pair: ends[1] goes to the client, and ends[0] goes to the
            // host over the registration connection.
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return STATUS_NO_MEMORY;
            UniqueFd clientEnd(ends[1]);
            // As the manager does: the client's first call then names its sender.
            const int on = 1;
            (void)setsockopt(ends[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
            Parcel handOver;
            // The hand-over is sent one-way with callId 0, so nothing is awaited here. Either an
            // encoding or a send failure becomes STATUS_DEAD_OBJECT.
            if (manager_codec::writeHandOver(&handOver, UniqueFd(ends[0]), kHandOverIdentity) !=
                    STATUS_OK ||
                sendFramed(entry.registration.get(), wire::kKindCall, kHostConnect, 0, handOver,
                           FLAG_ONEWAY) != STATUS_OK)
                return STATUS_DEAD_OBJECT;
            return manager_codec::writeFindReply(reply, std::move(clientEnd), entry.interfaceName);
        }
        // An unknown name is still STATUS_OK, with an invalid connection and no interface name.
        return manager_codec::writeFindReply(reply, UniqueFd(), std::nullopt);
    }

    status_t answerScripted(const std::string& kind, Parcel* reply) {
        if (kind == "live" || kind == "unnamed") {
            const char* interfaceName = kind == "live" ? "orvex.test.IScripted" : "";
            // These two kinds answer with an object reference written directly, not with a find
            // reply.
            return reply->writeStrongObject(sp<IObject>(new CodeAnswerer(interfaceName)));
        }
        if (kind == "missing")
            return manager_codec::writeFindReply(reply, UniqueFd(), std::nullopt);
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return STATUS_NO_MEMORY;
        UniqueFd ours(pair[0]);
        // The detached thread owns its raw peer and serves it until the client closes.
        if (kind == "failquery" || kind == "intquery")
            std::thread(serveRaw, RawPeer(std::move(ours)), kind == "failquery").detach();
        // "dead": our end closes here, before the client gets the other one.
        return manager_codec::writeFindReply(reply, UniqueFd(pair[1]), std::nullopt);
    }

    std::mutex mLock;
    const std::vector<ScriptedName> mScripted;
    std::vector<manager_codec::AddRequest> mRegistered;
};

}  // namespace

int serveStandInManager(const std::string& path, std::vector<ScriptedName> scripted) {
    ServiceHost& host = ServiceHost::instance();
    // Returns 1 when listening fails; otherwise runs the host loop and maps its result to 0 or 1.
    if (host.listen(path.c_str(), sp<LocalObject>(new StandInManager(std::move(scripted)))) !=
        STATUS_OK)
        return 1;
    return host.run() == STATUS_OK ? 0 : 1;
}

}  // namespace orvex::test
