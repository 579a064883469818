// The "echo" sample service, generated from echo.ovi: answers a call with the
// items it was sent.
#pragma once

#include "platform/host.h"

namespace demo {

constexpr const char* kEchoInterface = "orvex.demo.IEcho";
constexpr uint32_t kEchoCode = 1;
// Replies with one item of each type orvex has no argument word for, so that
// `orvex call echo 10` shows how they print.
constexpr uint32_t kEchoSamplesCode = 10;

// Code 1 replies with the call's items after the interface token, in order and
// type: values as they came, null as null, an object reference as the same
// connection handed back, an fd as the same open file, a shared byte array as the
// same sealed memory file, lists and records item by item. A tail that does not
// decode gives STATUS_BAD_VALUE. Code 10: see kEchoSamplesCode; it takes no
// arguments (STATUS_BAD_VALUE for any). Other codes: STATUS_UNKNOWN_CODE.
platform::sp<platform::LocalObject> makeEchoService();

}  // namespace demo
