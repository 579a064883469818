// The counter's interface, shared by the service and its clients.
#pragma once

#include <cstdint>

constexpr const char* kCounterInterface = "example.ICounter";
constexpr uint32_t kAdd = 1;     // data: i32 amount; reply: i32 the new count
constexpr uint32_t kListen = 2;  // data: a listener object; reply: nothing

// What the counter calls on a listener, one-way: i32 the new count.
constexpr const char* kListenerInterface = "example.ICounterListener";
constexpr uint32_t kChanged = 1;
