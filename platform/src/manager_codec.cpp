// The service manager's messages: one writer and one reader for each.
#include "manager_codec.h"

#include <string_view>

namespace platform::manager_codec {

namespace {

// The smallest encoded string item: a tag word and a unit count word.
constexpr size_t kMinStringItemBytes = 8;

// Compares char16_t units against ASCII ranges, so any non-ASCII unit fails, including letters
// from other scripts that look like ASCII.
bool isNameUnit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'_' || unit == u'-' ||
           unit == u'/';
}

// Runs the writes in order until one fails.
template <typename... Writes>
status_t inOrder(Writes... writes) {
    status_t status = STATUS_OK;
    ((status = status == STATUS_OK ? writes() : status), ...);
    return status;
}

// A generation: two i32 items, the low word first.
status_t writeGeneration(Parcel* data, uint64_t generation) {
    // The casts keep the bits: 0x0000000500000007 is written as 7, then 5.
    return inOrder([&] { return data->writeInt32(static_cast<int32_t>(generation)); },
                   [&] { return data->writeInt32(static_cast<int32_t>(generation >> 32)); });
}

bool readGeneration(const Parcel& data, uint64_t* generation) {
    int32_t low = 0;
    int32_t high = 0;
    if (data.readInt32(&low) != STATUS_OK || data.readInt32(&high) != STATUS_OK)
        return false;
    *generation = uint64_t{static_cast<uint32_t>(high)} << 32 | static_cast<uint32_t>(low);
    return true;
}

}  // namespace

bool isValidServiceName(const String16& name) {
    // The size is counted in UTF-16 units, not characters.
    if (name.empty() || name.size() > kMaxServiceNameUnits)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!isNameUnit(name[i]))
            return false;
    }
    return true;
}

bool isValidInterfaceName(const String16& name) {
    if (name.empty() || name.size() > kMaxInterfaceNameUnits)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        // Interface names add '$' to the name set and then refuse the '/' that isNameUnit allows,
        // so "a$b" is valid here but not as a service name, and "a/b" the reverse.
        if (!isNameUnit(unit) && unit != u'$')
            return false;
        if (unit == u'/')
            return false;
    }
    return true;
}

status_t writeRequestToken(Parcel* data) {
    return data->writeInterfaceToken(String16(kServiceManagerInterface));
}

status_t writeFindRequest(Parcel* data, const String16& name) {
    return inOrder([&] { return writeRequestToken(data); },
                   [&] { return data->writeString16(name); });
}

status_t readFindRequest(const Parcel& data, String16* name) {
    // Any failure to read the name is reported as STATUS_BAD_VALUE, whatever readString16
    // returned.
    return data.readString16(name) == STATUS_OK ? STATUS_OK : STATUS_BAD_VALUE;
}

status_t writeFindRegistration(Parcel* reply, const String16& interfaceName, uint64_t generation) {
    return inOrder([&] { return reply->writeString16(interfaceName); },
                   [&] { return writeGeneration(reply, generation); });
}

status_t writeFindReply(Parcel* reply, UniqueFd connection,
                        const std::optional<String16>& interfaceName) {
    // Whether a connection was given is taken before the fd is moved into the reply.
    const bool found = static_cast<bool>(connection);
    status_t status = reply->writeObjectFd(std::move(connection));
    // The interface name follows only a real connection, so a "not found" reply is the null object
    // alone.
    if (status == STATUS_OK && found && interfaceName)
        status = reply->writeString16(*interfaceName);
    return status;
}

status_t readFindReply(const Parcel& reply, FindReply* out) {
    FindReply found;
    String16 interfaceName;
    // A string as the first item marks the registration form; any other first item must be an
    // object.
    if (reply.peekItem() == ParcelItem::String16) {
        uint64_t generation = 0;
        if (reply.readString16(&interfaceName) != STATUS_OK ||
            !isValidInterfaceName(interfaceName) || !readGeneration(reply, &generation))
            return STATUS_BAD_VALUE;
        found.generation = generation;
        found.interfaceName = std::move(interfaceName);
        *out = std::move(found);
        return STATUS_OK;
    }
    // A null object leaves `connection` empty, so found() is false yet the read succeeds.
    if (reply.takeObjectFd(&found.connection) != STATUS_OK)
        return STATUS_BAD_VALUE;
    // A trailing name that is missing, unreadable or empty is left out instead of failing the
    // reply.
    if (found.connection && reply.peekItem() == ParcelItem::String16 &&
        reply.readString16(&interfaceName) == STATUS_OK && !interfaceName.empty()) {
        found.interfaceName = std::move(interfaceName);
    }
    *out = std::move(found);
    return STATUS_OK;
}

status_t writeConnectRequest(Parcel* data, const String16& name, uint64_t generation) {
    return inOrder([&] { return writeRequestToken(data); },
                   [&] { return data->writeString16(name); },
                   [&] { return writeGeneration(data, generation); });
}

status_t readConnectRequest(const Parcel& data, ConnectRequest* out) {
    ConnectRequest request;
    if (data.readString16(&request.name) != STATUS_OK || !readGeneration(data, &request.generation))
        return STATUS_BAD_VALUE;
    *out = std::move(request);
    return STATUS_OK;
}

status_t writeConnectReply(Parcel* reply, UniqueFd connection) {
    return reply->writeObjectFd(std::move(connection));
}

status_t readConnectReply(const Parcel& reply, UniqueFd* connection) {
    UniqueFd fd;
    // A null object is refused here, so success always hands back an open fd.
    if (reply.takeObjectFd(&fd) != STATUS_OK || !fd)
        return STATUS_BAD_VALUE;
    *connection = std::move(fd);
    return STATUS_OK;
}

status_t writeListRequest(Parcel* data) {
    return writeRequestToken(data);
}

status_t writeListReply(Parcel* reply, const std::vector<String16>& names) {
    status_t status = reply->writeInt32(static_cast<int32_t>(names.size()));
    for (size_t i = 0; status == STATUS_OK && i < names.size(); ++i)
        status = reply->writeString16(names[i]);
    return status;
}

status_t readListReply(const Parcel& reply, Vector<String16>* names) {
    int32_t count = 0;
    if (reply.readInt32(&count) != STATUS_OK || count < 0)
        return STATUS_BAD_VALUE;
    Vector<String16> read;
    // Every string item takes at least 8 bytes, so a count of 2147483647 in a 100-byte reply
    // reserves at most 12 places.
    const size_t most = reply.dataSize() / kMinStringItemBytes;
    const size_t expected = static_cast<size_t>(count);
    read.reserve(expected < most ? expected : most);
    for (size_t i = 0; i < expected; ++i) {
        String16 name;
        // Stops at the first unreadable string but still returns STATUS_OK with the names read so
        // far.
        if (reply.readString16(&name) != STATUS_OK)
            break;
        read.push_back(std::move(name));
    }
    *names = std::move(read);
    return STATUS_OK;
}

status_t writeAddRequest(Parcel* data, const String16& name, UniqueFd registration,
                         const String16& interfaceName, bool replace) {
    // Without `replace` no flags word is written at all, and readAddRequest then reads it as
    // false.
    return inOrder(
        [&] { return writeRequestToken(data); }, [&] { return data->writeString16(name); },
        [&] { return data->writeObjectFd(std::move(registration)); },
        [&] { return data->writeString16(interfaceName); },
        [&]() -> status_t { return replace ? data->writeInt32(kAddReplace) : STATUS_OK; });
}

status_t readAddRequest(const Parcel& data, AddRequest* out) {
    AddRequest request;
    // The checks short-circuit, so nothing is read after the first failure; the service name is
    // not validated here.
    if (data.readString16(&request.name) != STATUS_OK ||
        data.takeObjectFd(&request.registration) != STATUS_OK || !request.registration ||
        data.readString16(&request.interfaceName) != STATUS_OK ||
        !isValidInterfaceName(request.interfaceName)) {
        return STATUS_BAD_VALUE;
    }
    int32_t flags = 0;
    // The flags word is read only if the next item is an Int32, so its absence is allowed; an
    // unknown bit, such as kAddReplace | 2, is refused.
    if (data.peekItem() == ParcelItem::Int32 &&
        (data.readInt32(&flags) != STATUS_OK || (flags & ~kAddReplace) != 0)) {
        return STATUS_BAD_VALUE;
    }
    request.replace = (flags & kAddReplace) != 0;
    *out = std::move(request);
    return STATUS_OK;
}

status_t writeHandOver(Parcel* data, UniqueFd connection, const Credentials& caller) {
    // The uid and gid are written as their 32-bit patterns.
    return inOrder([&] { return data->writeObjectFd(std::move(connection)); },
                   [&] { return data->writeInt32(caller.pid); },
                   [&] { return data->writeInt32(static_cast<int32_t>(caller.uid)); },
                   [&] { return data->writeInt32(static_cast<int32_t>(caller.gid)); });
}

status_t readHandOver(const Parcel& data, HandOver* out) {
    HandOver handOver;
    int32_t uid = 0;
    int32_t gid = 0;
    if (data.takeObjectFd(&handOver.connection) != STATUS_OK || !handOver.connection ||
        data.readInt32(&handOver.caller.pid) != STATUS_OK || data.readInt32(&uid) != STATUS_OK ||
        data.readInt32(&gid) != STATUS_OK) {
        return STATUS_BAD_VALUE;
    }
    // Casting back restores the written bits: a uid of 4294967294 travels as -2 and returns as
    // 4294967294.
    handOver.caller.uid = static_cast<uint32_t>(uid);
    handOver.caller.gid = static_cast<uint32_t>(gid);
    *out = std::move(handOver);
    return STATUS_OK;
}

bool isValidWatchPattern(const String16& pattern) {
    const size_t size = pattern.size();
    // Without a trailing '*', the whole pattern must be a valid service name.
    if (size == 0 || pattern.data()[size - 1] != u'*')
        return isValidServiceName(pattern);
    // "*" alone is allowed; "media.*" needs "media." to be valid, so "**" fails because '*' is not
    // a name unit.
    return size == 1 || isValidServiceName(String16(pattern.data(), size - 1));
}

bool matchesPattern(const String16& pattern, const String16& name) {
    const size_t size = pattern.size();
    if (size == 0 || pattern.data()[size - 1] != u'*')
        return pattern == name;
    const std::u16string_view prefix(pattern.data(), size - 1);
    // substr clamps to the name's length, so a name shorter than the prefix compares unequal; "*"
    // has an empty prefix and matches every name, while "media.*" matches "media.audio".
    return std::u16string_view(name.data(), name.size()).substr(0, prefix.size()) == prefix;
}

status_t writeWatchRequest(Parcel* data, const String16& pattern, UniqueFd watcher) {
    return inOrder([&] { return writeRequestToken(data); },
                   [&] { return data->writeString16(pattern); },
                   [&] { return data->writeObjectFd(std::move(watcher)); });
}

status_t readWatchRequest(const Parcel& data, WatchRequest* out) {
    WatchRequest request;
    // The pattern is checked before the watcher is taken, so a bad pattern fails without reading
    // the object.
    if (data.readString16(&request.pattern) != STATUS_OK || !isValidWatchPattern(request.pattern) ||
        data.takeObjectFd(&request.watcher) != STATUS_OK || !request.watcher) {
        return STATUS_BAD_VALUE;
    }
    *out = std::move(request);
    return STATUS_OK;
}

status_t writeWatchNames(Parcel* data, const std::vector<String16>& names) {
    return writeListReply(data, names);
}

status_t writeWatchChange(Parcel* data, const String16& name) {
    return data->writeString16(name);
}

status_t readWatchNotice(uint32_t code, const Parcel& data, WatchNotice* out) {
    WatchNotice notice;
    notice.code = code;
    switch (code) {
        case kWatchNames:
            if (readListReply(data, &notice.names) != STATUS_OK)
                return STATUS_BAD_VALUE;
            break;
        case kWatchAdded:
        case kWatchRemoved:
            if (data.readString16(&notice.name) != STATUS_OK)
                return STATUS_BAD_VALUE;
            break;
        // A dropped notice has no items; any items that follow are not read.
        case kWatchDropped:
            break;
        default:
            // A code that is no notice leaves `out` untouched.
            return STATUS_UNKNOWN_CODE;
    }
    *out = std::move(notice);
    return STATUS_OK;
}

status_t writeReplaced(Parcel* data) {
    // Clears whatever the parcel already held, so the notice carries no items.
    data->clear();
    return STATUS_OK;
}

status_t readReplaced(const Parcel& data) {
    (void)data;
    return STATUS_OK;
}

}  // namespace platform::manager_codec
