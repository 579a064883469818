// A stand-in service manager served with the ordinary hosting library, for what a
// real manager would not do: hand clients over with an identity of its choosing,
// and list names that are not registered, answering a lookup of each as scripted.
#pragma once

#include <string>
#include <vector>

#include "credentials.h"
#include "platform/host.h"

namespace orvex::test {

// The identity the stand-in writes into every hand-over: a service must not take
// it (a call names its sender through the kernel), as a test checks.
constexpr platform::Credentials kHandOverIdentity{4242, 7, 8};

// A listed name and what a lookup of it answers, by kind:
//   live       a connection to an object ("orvex.test.IScripted") that answers
//              every call with one int32, the call's code, and takes no token
//   unnamed    the same, with an empty interface name
//   missing    a null reference (listed, but not found)
//   dead       a connection whose other end is already closed
//   failquery  a raw peer that fails every call with STATUS_UNKNOWN_CODE
//   intquery   a raw peer that answers every call with the int32 7 (no string)
struct ScriptedName {
    std::string kind;
    platform::String16 name;
};

// Serves the stand-in at `path` until the host loop stops; 0 after a clean stop.
// LIST names the scripted names, then those registered with ADD; FIND answers a
// scripted name as scripted and a registered one with a hand-over (CONNECT) on its
// registration connection.
int serveStandInManager(const std::string& path, std::vector<ScriptedName> scripted = {});

}  // namespace orvex::test
