// The `list` command and the two helpers it shares with `call`.
#pragma once

#include "platform/ipc.h"

namespace orvex {

// Writes "Found N services:" and one numbered line per registered name, in the
// manager's order, each with the interface name its object reports.
void listCommand(platform::ServiceManager& manager);

// The interface name `object` reports to INTERFACE_QUERY_CODE; empty when the object
// is null or the query fails. Sends an empty data parcel (no interface token).
platform::String16 queryInterfaceName(const platform::sp<platform::IObject>& object);

// The 8-bit display form of a UTF-16 text: printable ASCII (0x20..0x7E) as one
// byte each, 0x0000 dropped, anything else (control units, 0x7F, anything above
// 0x7F) as '?'. Never more bytes than units, and nothing a terminal acts on.
platform::String8 toDisplayString(const platform::String16& text);

}  // namespace orvex
