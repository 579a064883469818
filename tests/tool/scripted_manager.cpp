// A stand-in service manager with a scripted name list, for cases a real manager
// refuses to hold.
//
// Usage: tool_scripted_manager SOCKET KIND:NAME... Serves the manager protocol on a
// listening socket at SOCKET through the ordinary host library. LIST answers the
// names in the order given; FIND answers by KIND:
//   live       a connection to an object ("orvex.test.IScripted") that answers
//              every call with one int32, the call's code
//   unnamed    a connection to an object whose interface name is empty
//   missing    a null reference (listed, but not found)
//   dead       a connection whose other end is already closed
//   failquery  a raw peer that fails every call with STATUS_UNKNOWN_CODE
//   intquery   a raw peer that answers every call with the int32 7 (no string)
// In NAME, "%0" stands for a 0x0000 unit; other text is UTF-8, so units above 0x7F
// are written as themselves.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/manager_protocol.h"
#include "wire.h"

namespace {

using namespace platform;

struct Entry {
    std::string kind;
    String16 name;
};

String16 decodeName(const std::string& text) {
    String16 name;
    size_t start = 0;
    while (start <= text.size()) {
        size_t marker = text.find("%0", start);
        size_t end = marker == std::string::npos ? text.size() : marker;
        name.append(String16(text.data() + start, end - start));
        if (marker == std::string::npos)
            break;
        name.append(u'\0');
        start = marker + 2;
    }
    return name;
}

// Answers every call on `fd` itself, bypassing the host library's interface query.
void serveRaw(UniqueFd fd, bool failAll) {
    wire::MessageReader reader;
    while (wire::readMessage(fd.get(), &reader, -1) == STATUS_OK) {
        wire::Message call = reader.take();
        if (call.header.flags & FLAG_ONEWAY)
            continue;
        wire::Header header;
        header.kind = wire::kKindReply;
        header.callId = call.header.callId;
        Parcel reply;
        if (failAll) {
            header.code = static_cast<uint32_t>(STATUS_UNKNOWN_CODE);
        } else if (reply.writeInt32(7) != STATUS_OK) {
            return;
        }
        if (wire::sendMessage(fd.get(), header, reply, -1) != STATUS_OK)
            return;
    }
}

class Echo : public LocalObject {
  public:
    explicit Echo(const char* interfaceName) : LocalObject(String16(interfaceName)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel&, Parcel* reply, const CallerIdentity&) override {
        return reply->writeInt32(static_cast<int32_t>(code));
    }
    bool wantsInterfaceToken() const override { return false; }
};

class ScriptedManager : public LocalObject {
  public:
    explicit ScriptedManager(std::vector<Entry> entries)
        : LocalObject(String16(kServiceManagerInterface)), mEntries(std::move(entries)) {}

  protected:
    status_t onCall(uint32_t code, const Parcel& data, Parcel* reply,
                    const CallerIdentity&) override {
        if (code == kManagerList) {
            status_t status = reply->writeInt32(static_cast<int32_t>(mEntries.size()));
            for (const Entry& entry : mEntries) {
                if (status == STATUS_OK)
                    status = reply->writeString16(entry.name);
            }
            return status;
        }
        if (code != kManagerFind)
            return STATUS_UNKNOWN_CODE;
        String16 name;
        if (data.readString16(&name) != STATUS_OK)
            return STATUS_BAD_VALUE;
        for (const Entry& entry : mEntries) {
            if (entry.name == name)
                return answerFind(entry.kind, reply);
        }
        return reply->writeStrongObject(nullptr);
    }

  private:
    status_t answerFind(const std::string& kind, Parcel* reply) {
        if (kind == "live")
            return reply->writeStrongObject(sp<IObject>(new Echo("orvex.test.IScripted")));
        if (kind == "unnamed")
            return reply->writeStrongObject(sp<IObject>(new Echo("")));
        if (kind == "missing")
            return reply->writeStrongObject(nullptr);
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return STATUS_NO_MEMORY;
        UniqueFd ours(pair[0]);
        UniqueFd theirs(pair[1]);
        if (kind == "failquery" || kind == "intquery") {
            std::thread(serveRaw, std::move(ours), kind == "failquery").detach();
        }
        // "dead": our end closes here, before the client gets the other one.
        return reply->writeObjectFd(std::move(theirs));
    }

    std::vector<Entry> mEntries;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tool_scripted_manager SOCKET KIND:NAME...\n");
        return 2;
    }
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        const char* colon = std::strchr(argv[i], ':');
        if (!colon) {
            std::fprintf(stderr, "tool_scripted_manager: bad entry %s\n", argv[i]);
            return 2;
        }
        entries.push_back(
            {std::string(argv[i], static_cast<size_t>(colon - argv[i])), decodeName(colon + 1)});
    }
    sp<LocalObject> manager = sp<LocalObject>(new ScriptedManager(std::move(entries)));
    status_t status = ServiceHost::instance().listen(argv[1], manager);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "tool_scripted_manager: cannot listen on %s: %s\n", argv[1],
                     statusText(status));
        return 1;
    }
    return ServiceHost::instance().run() == STATUS_OK ? 0 : 1;
}
