// The service manager's calls, for the manager itself and for anything that speaks
// to it or stands in for it.
#pragma once

#include <cstdint>

namespace platform {

// The manager's interface name, answered to INTERFACE_QUERY_CODE.
constexpr const char* kServiceManagerInterface = "orvex.IServiceManager";

// Client -> manager. Every call starts with the manager's interface token.
// FIND: data: s16 name. Reply: an Object item (a fresh connection to the service)
//   or a NullObject item when no service has that name; after an Object item, the
//   s16 interface name the service registered with, when it gave one.
constexpr uint32_t kManagerFind = 1;
// LIST: data: nothing more. Reply: i32 count, then count s16 names in
//   registration order.
constexpr uint32_t kManagerList = 2;
// ADD: data: s16 name, then an Object item: the registration connection, which the
//   manager keeps for as long as the name is registered, then optionally the s16
//   interface name the object answers to INTERFACE_QUERY_CODE (1 to
//   kMaxInterfaceNameUnits units). Reply: nothing; the status says how it went.
constexpr uint32_t kManagerAdd = 3;

// Manager -> host, one-way, on a registration connection, no interface token:
// CONNECT: data: an Object item (the host's end of a new client connection), then
//   i32 pid, i32 uid, i32 gid of the client as the kernel reported them.
constexpr uint32_t kHostConnect = 0x5F434F4E;  // '_' 'C' 'O' 'N'

// Names: 1 to kMaxServiceNameUnits units of ASCII letters, digits, '.', '_', '-', '/'.
constexpr uint32_t kMaxServiceNameUnits = 127;
// Longest interface name a registration may carry.
constexpr uint32_t kMaxInterfaceNameUnits = 255;

}  // namespace platform
