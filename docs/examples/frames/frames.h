// The frames interface, shared by the service and its clients.
#pragma once

#include <cstdint>

constexpr const char* kFramesInterface = "example.IFrames";
// data: the frame record, a byte array of width * height pixels, and an fd the
// service writes one line of report to; reply: i64 the sum of the pixels.
constexpr uint32_t kShow = 1;

// The frame record, field by field. New fields go at the end only: a reader skips
// the ones it does not know, and a newer reader finds the record's end where an
// older writer stopped.
//   i32 width
//   i32 height
//   s16 label   (added in version 2)
