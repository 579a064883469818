// The service manager's calls, for the manager itself and for anything that speaks
// to it or stands in for it.
#pragma once

#include <cstdint>

namespace platform {

// The manager's interface name, answered to INTERFACE_QUERY_CODE.
constexpr const char* kServiceManagerInterface = "orvex.IServiceManager";

// Client -> manager. Every call starts with the manager's interface token.
// FIND: data: s16 name. Reply, told apart by its first item:
//   NullObject  no service has that name;
//   String16    the registration: the s16 interface name the service registered
//               with, then its generation as i32 low word, i32 high word. No
//               connection is made; CONNECT makes one when it is needed;
//   Object      a fresh connection to the service, then optionally the s16
//               interface name (the form of managers that connect at once).
constexpr uint32_t kManagerFind = 1;
// LIST: data: nothing more. Reply: i32 count, then count s16 names in
//   registration order.
constexpr uint32_t kManagerList = 2;
// ADD: data: s16 name, then an Object item: the registration connection, one end
//   of a connected stream socket pair the registering process made, which the
//   manager keeps for as long as the name is registered; then the s16 interface name
//   the object answers to INTERFACE_QUERY_CODE (see kMaxInterfaceNameUnits); then
//   optionally i32 flags (kAddReplace). Reply: nothing; the status says how it went.
constexpr uint32_t kManagerAdd = 3;
// WATCH: data: s16 pattern (a name, a prefix followed by '*', or "*" for all), then
//   an Object item: the watcher connection, one end of a connected stream socket pair
//   the watching process made and serves. Reply: nothing; the status says how it went.
//   The manager then sends the kWatch* notices below on the watcher connection, in
//   order, until the watching process hangs it up.
constexpr uint32_t kManagerWatch = 5;
// ADD flag: take the name over when it is registered already (allowed to the uid
// that holds it, and to root). Without it a registered name is STATUS_ALREADY_EXISTS.
constexpr int32_t kAddReplace = 0x1;
// CONNECT: data: s16 name, then the generation a FIND gave, as i32 low word, i32
//   high word. Reply: an Object item, a fresh connection to the service (handed to
//   its host as kHostConnect). STATUS_DEAD_OBJECT when the name is no longer
//   registered under that generation (its host died, or the name was registered
//   again), STATUS_BUSY when the host is not taking the connections already
//   handed to it.
constexpr uint32_t kManagerConnect = 4;

// Manager -> host, one-way, on a registration connection, no interface token:
// the codes are reserved ones, kHostConnect and kHostReplaced (platform/ipc.h).
// CONNECT: data: an Object item (the host's end of a new client connection), then
//   i32 pid, i32 uid, i32 gid of the client as the kernel reported them.
// REPLACED: data: nothing. The name registered on this connection was taken over by
//   a registration that asked to replace it; the manager closes the connection next.

// Manager -> watcher, one-way, on a watcher connection, no interface token (the
// watcher is an ordinary object of the watching process, so the codes are ordinary):
// NAMES: i32 count, then count s16 names: those registered when the watch began that
//   match its pattern, in registration order. Always the first notice; sent again,
//   with the names registered then, to a watcher that fell too far behind, once it
//   has read everything it was sent before (the notices in between are not sent).
constexpr uint32_t kWatchNames = 1;
// ADDED, REMOVED: s16 name. A name taken over by another registration is REMOVED
//   then ADDED.
constexpr uint32_t kWatchAdded = 2;
constexpr uint32_t kWatchRemoved = 3;
// DROPPED: nothing. The watcher is dropped; nothing more follows. (This manager
//   sends NAMES again to a watcher that fell behind instead; it is still understood.)
constexpr uint32_t kWatchDropped = 4;

// Names: 1 to kMaxServiceNameUnits units of ASCII letters, digits, '.', '_', '-', '/'.
constexpr uint32_t kMaxServiceNameUnits = 127;
// Interface names: 1 to kMaxInterfaceNameUnits units of ASCII letters, digits, '.',
// '_', '-' and '$'.
constexpr uint32_t kMaxInterfaceNameUnits = 255;

}  // namespace platform
