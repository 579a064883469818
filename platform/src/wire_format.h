// The framing of every call and reply on a connection: a fixed header, then data.
//
// A message is a 24-byte header followed by `dataSize` bytes of parcel data; the
// parcel's fds travel as SCM_RIGHTS with the message's first byte. A stream socket
// (rather than a datagram one) lets a 1 MiB parcel through without raising socket
// buffer limits. The kernel hands fds over with the read that takes the first byte
// of the segment they were sent with, and ends that read right after the segment,
// so a read never brings the fds of a message whose first byte it does not hold:
// the reader (message_reader.h) uses that to tell which message fds belong to, and
// fds arriving at any other moment are a peer's fault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "clock.h"  // the deadlines of the framing are on its clock
#include "platform/ipc.h"

namespace platform::wire {

enum : uint32_t {
    kKindCall = 0x4C4C4143,   // "CALL" in little-endian bytes
    kKindReply = 0x594C5052,  // "RPLY"
};

struct Header {
    uint32_t kind = 0;      // kKindCall or kKindReply
    uint32_t code = 0;      // a call's code; a reply's status (a status_t)
    uint32_t flags = 0;     // a call's flags (FLAG_ONEWAY); 0 in a reply
    uint32_t callId = 0;    // chosen by the caller, echoed by the reply
    uint32_t dataSize = 0;  // bytes of parcel data after the header
    uint32_t fdCount = 0;   // fds sent with the header
};
constexpr size_t kHeaderSize = 24;

// The kernel passes at most 253 fds in one message (SCM_MAX_FD).
constexpr size_t kMaxFds = 253;
// A declared size above the reader's limit is read and discarded so the connection
// survives (the message fails with STATUS_TOO_LARGE); above this bound no
// well-behaved peer could have sent it, and the connection is dropped instead.
constexpr size_t kMaxDrainBytes = 64u << 20;

inline void encodeHeader(const Header& header, uint8_t* out) {
    storeWord(out + 0, header.kind);
    storeWord(out + 4, header.code);
    storeWord(out + 8, header.flags);
    storeWord(out + 12, header.callId);
    storeWord(out + 16, header.dataSize);
    storeWord(out + 20, header.fdCount);
}

inline Header decodeHeader(const uint8_t* in) {
    Header header;
    header.kind = loadWord(in + 0);
    header.code = loadWord(in + 4);
    header.flags = loadWord(in + 8);
    header.callId = loadWord(in + 12);
    header.dataSize = loadWord(in + 16);
    header.fdCount = loadWord(in + 20);
    return header;
}

// The header of a reply to `callId` with `status`.
inline Header replyHeader(uint32_t callId, status_t status) {
    Header header;
    header.kind = kKindReply;
    header.code = static_cast<uint32_t>(status);
    header.callId = callId;
    return header;
}

// The header of a call with `code` and `flags`.
inline Header callHeader(uint32_t code, uint32_t flags, uint32_t callId) {
    Header header;
    header.kind = kKindCall;
    header.code = code;
    header.flags = flags;
    header.callId = callId;
    return header;
}

}  // namespace platform::wire
