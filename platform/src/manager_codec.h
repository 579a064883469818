// The service manager's messages, each written and read in one place.
//
// manager_protocol.h says what each call carries; this is the one encoder and the
// one decoder of each, used by the manager, the client library, the host (for the
// hand-over), the fuzzers and the tests' stand-in managers and raw peers. Readers
// trust nothing: they fail with STATUS_BAD_VALUE on anything a well-behaved peer
// would not send, and write their output only on success.
#pragma once

#include <optional>
#include <vector>

#include "credentials.h"
#include "platform/ipc.h"
#include "platform/manager_protocol.h"

namespace platform::manager_codec {

// 1 to kMaxServiceNameUnits units, each an ASCII letter, digit, '.', '_', '-' or '/'.
// Anything else (an empty name, a 0 unit, a control or non-ASCII unit, a space) is
// refused, so a valid name is always safe to print in a log line.
[[nodiscard]] bool isValidServiceName(const String16& name);
// 1 to kMaxInterfaceNameUnits units, each an ASCII letter, digit, '.', '_', '-' or
// '$': safe to print anywhere, a terminal included.
[[nodiscard]] bool isValidInterfaceName(const String16& name);

// The start of every client request: the manager's interface token.
[[nodiscard]] status_t writeRequestToken(Parcel* data);

// FIND. Request: token, s16 name. Reply: NullObject (no such name), the
// registration (s16 interface name, i32 generation low word, i32 high word), or
// Object (a connection to the service) then the interface name, if any.
[[nodiscard]] status_t writeFindRequest(Parcel* data, const String16& name);
// Reads the name (the token was read by the dispatcher).
[[nodiscard]] status_t readFindRequest(const Parcel& data, String16* name);
// The registration form: the name is found, and no connection is made yet.
[[nodiscard]] status_t writeFindRegistration(Parcel* reply, const String16& interfaceName,
                                             uint64_t generation);
// The connection form. `connection` is consumed; an invalid fd answers "not found".
[[nodiscard]] status_t writeFindReply(Parcel* reply, UniqueFd connection,
                                      const std::optional<String16>& interfaceName);
struct FindReply {
    UniqueFd connection;                    // the connection form
    std::optional<uint64_t> generation;     // the registration form
    std::optional<String16> interfaceName;  // never empty; always there with a generation
    bool found() const { return connection || generation; }
};
// STATUS_BAD_VALUE when the first item is none of the three, or a registration's
// interface name is not valid or its generation is cut short.
[[nodiscard]] status_t readFindReply(const Parcel& reply, FindReply* out);

// CONNECT. Request: token, s16 name, i32 generation low word, i32 high word. Reply:
// Object, a fresh connection to the service.
struct ConnectRequest {
    String16 name;
    uint64_t generation = 0;
};
[[nodiscard]] status_t writeConnectRequest(Parcel* data, const String16& name, uint64_t generation);
// Reads what follows the token; STATUS_BAD_VALUE when an item is missing.
[[nodiscard]] status_t readConnectRequest(const Parcel& data, ConnectRequest* out);
// `connection` is consumed.
[[nodiscard]] status_t writeConnectReply(Parcel* reply, UniqueFd connection);
// STATUS_BAD_VALUE unless the reply is an Object with its connection.
[[nodiscard]] status_t readConnectReply(const Parcel& reply, UniqueFd* connection);

// LIST. Request: token. Reply: i32 count, then count names in registration order.
[[nodiscard]] status_t writeListRequest(Parcel* data);
[[nodiscard]] status_t writeListReply(Parcel* reply, const std::vector<String16>& names);
// The count only bounds the loop, never an allocation; a reply that ends early gives
// the names it holds.
[[nodiscard]] status_t readListReply(const Parcel& reply, Vector<String16>* names);

// ADD. Request: token, s16 name, Object (the registration connection), s16
// interface name, then i32 flags when any is set.
struct AddRequest {
    String16 name;
    UniqueFd registration;
    String16 interfaceName;
    bool replace = false;
};
// `registration` is consumed.
[[nodiscard]] status_t writeAddRequest(Parcel* data, const String16& name, UniqueFd registration,
                                       const String16& interfaceName, bool replace = false);
// Reads what follows the token. STATUS_BAD_VALUE when the name, the connection or a
// valid interface name is missing, or flags other than kAddReplace are set. The
// service name itself is checked by the registry, which says why it refuses.
[[nodiscard]] status_t readAddRequest(const Parcel& data, AddRequest* out);

// CONNECT (manager -> host, one-way, no token): Object (the host's end of a new
// client connection), then i32 pid, i32 uid, i32 gid of the client.
struct HandOver {
    UniqueFd connection;
    Credentials caller;
};
[[nodiscard]] status_t writeHandOver(Parcel* data, UniqueFd connection, const Credentials& caller);
// STATUS_BAD_VALUE when an item is missing or the connection is null.
[[nodiscard]] status_t readHandOver(const Parcel& data, HandOver* out);

// WATCH. Request: token, s16 pattern, Object (the watcher connection).
// A pattern is a valid name, a valid name followed by '*', or "*" alone.
[[nodiscard]] bool isValidWatchPattern(const String16& pattern);
// Whether `name` matches a valid `pattern`.
[[nodiscard]] bool matchesPattern(const String16& pattern, const String16& name);
struct WatchRequest {
    String16 pattern;
    UniqueFd watcher;
};
// `watcher` is consumed.
[[nodiscard]] status_t writeWatchRequest(Parcel* data, const String16& pattern, UniqueFd watcher);
// STATUS_BAD_VALUE when the pattern is not valid or the connection is missing.
[[nodiscard]] status_t readWatchRequest(const Parcel& data, WatchRequest* out);

// The notices on a watcher connection (manager -> watcher, one-way calls, no
// token): kWatchNames carries a listing (the LIST reply's form), kWatchAdded and
// kWatchRemoved one s16 name, kWatchDropped nothing.
[[nodiscard]] status_t writeWatchNames(Parcel* data, const std::vector<String16>& names);
[[nodiscard]] status_t writeWatchChange(Parcel* data, const String16& name);
struct WatchNotice {
    uint32_t code = 0;
    Vector<String16> names;  // kWatchNames
    String16 name;           // kWatchAdded, kWatchRemoved
};
// STATUS_UNKNOWN_CODE for a code that is no notice; STATUS_BAD_VALUE when its items
// are missing.
[[nodiscard]] status_t readWatchNotice(uint32_t code, const Parcel& data, WatchNotice* out);

// REPLACED (manager -> host, one-way, no token, on a registration connection): the
// registration's name was taken over by another. No items; any a later manager adds
// are ignored.
[[nodiscard]] status_t writeReplaced(Parcel* data);
[[nodiscard]] status_t readReplaced(const Parcel& data);

}  // namespace platform::manager_codec
