// The key-value store's interface, shared by the service and its client.
#pragma once

#include <cstdint>

constexpr const char* kKeyValueInterface = "example.IKeyValue";
constexpr uint32_t kGet = 1;     // data: s16 key; reply: s16 value, or i32 -1 when absent
constexpr uint32_t kPut = 2;     // data: s16 key, s16 value; reply: nothing
constexpr uint32_t kRemove = 3;  // data: s16 key; reply: nothing; kNoSuchKey when absent

// The store's own errors (writeServiceError), told apart from the platform's.
constexpr int32_t kNoSuchKey = 1;
