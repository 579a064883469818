// Reading framed messages off a stream socket, however the bytes are split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "credentials.h"
#include "platform/ipc.h"
#include "platform/status.h"
#include "platform/unique_fd.h"
#include "wire_format.h"

namespace platform::wire {

struct Message {
    Header header;
    // Who sent it, as the kernel reported it for the bytes of this message, when the
    // socket passes credentials (SO_PASSCRED); a pid the kernel could not name is -1.
    std::optional<Credentials> sender;
    // STATUS_OK; STATUS_TOO_LARGE: the data was over the reader's limit and was
    // discarded; STATUS_BAD_VALUE: the fds did not match the header (or control data
    // was truncated): they were closed and the data discarded. Only with STATUS_OK
    // does `data` hold anything (checked with Parcel::finishReceive).
    status_t status = STATUS_OK;
    Parcel data;
};

// Decodes one direction of a connection.
//
// At a message boundary the reader offers kAheadBytes at once, so a small message
// (a header and its parcel, sent with one sendmsg) comes in one read; whatever of
// the following messages came with it stays buffered for the next take(). Past the
// read-ahead it asks for exactly the rest of the current header or payload, so a
// large payload goes straight into its parcel and no read but a read-ahead one can
// cross into the next message. Fds: the kernel ends a read right after the segment
// that carried fds, and a sender's fds ride with the first byte of its message, so
// the fds of a read-ahead read belong to the last message whose header starts in it;
// fds arriving with any other read are a peer's fault and spoil the current message.
class MessageReader {
  public:
    // Messages with more than `maxDataBytes` of data are refused (STATUS_TOO_LARGE),
    // and with more than `maxFds` fds refused (STATUS_BAD_VALUE) with their fds
    // closed as they come, so a torn message never holds more than `maxFds`.
    explicit MessageReader(size_t maxDataBytes = kParcelMaxBytes, size_t maxFds = kMaxFds);

    // Where the next bytes go and at most how many (*length > 0).
    uint8_t* buffer(size_t* length);
    // `n` bytes were written at buffer(); `fds` arrived with them; `truncated`
    // means the kernel reported MSG_CTRUNC; `sender` is who sent them, when the
    // kernel said (a message whose bytes come from two senders is refused).
    // Returns STATUS_OK, or STATUS_BAD_VALUE when the stream cannot be framed any
    // more (unknown kind, a size past kMaxDrainBytes, an fd count past kMaxFds): the
    // connection must be dropped.
    [[nodiscard]] status_t commit(size_t n, std::vector<UniqueFd> fds, bool truncated,
                                  const std::optional<Credentials>& sender = std::nullopt);

    bool hasMessage() const { return mPhase == Phase::Complete; }
    // Takes the complete message; the reader goes on with the next one, which may
    // already be complete from buffered bytes (check hasMessage() and error() again).
    Message take();
    // STATUS_BAD_VALUE once buffered bytes turned out not to frame (found by take());
    // the connection must be dropped. STATUS_OK otherwise.
    status_t error() const { return mError; }
    // Some bytes (or fds) of a message have arrived, not all of it.
    bool partial() const;
    // Fds held for a message that is not complete yet, and the bytes of the
    // buffer it is read into.
    size_t heldFds() const;
    size_t heldBytes() const { return mPhase == Phase::Data ? mMessage.header.dataSize : 0; }

    // Bytes read ahead at a message boundary.
    static constexpr size_t kAheadBytes = 256;

  private:
    // Where the reader is in the current message.
    enum class Phase {
        Header,    // reading a header (from the read-ahead buffer)
        Data,      // reading the data into the message's parcel
        Drain,     // reading the data of a refused message and throwing it away
        Complete,  // a whole message waits for take()
    };
    // Fds of a read-ahead read, waiting for the header that starts at `at`.
    struct AheadFds {
        std::vector<UniqueFd> fds;
        size_t at = 0;
        bool bad = false;  // that read's control data was truncated
    };

    size_t buffered() const { return mAheadEnd - mAheadStart; }
    // Consumes buffered bytes until a message is complete or the buffer is empty.
    status_t parse();
    size_t lastHeaderStart() const;
    status_t finishHeader(const uint8_t* bytes);
    void finishMessage();

    size_t mMaxData;
    size_t mMaxFds;
    Phase mPhase = Phase::Header;
    status_t mError = STATUS_OK;
    // Read-ahead bytes not yet consumed are [mAheadStart, mAheadEnd). A buffer()
    // at a boundary empties it, so a read in the Header phase that finds it empty
    // was a read-ahead one.
    uint8_t mAhead[kAheadBytes];
    size_t mAheadStart = 0;
    size_t mAheadEnd = 0;
    std::optional<AheadFds> mAheadFds;
    // Who sent the read-ahead bytes.
    std::optional<Credentials> mAheadSender;
    // The current message: its fds, whether it is spoiled (fds out of place or
    // truncated, or bytes from another sender), the data so far.
    std::vector<UniqueFd> mFds;
    bool mSpoiled = false;
    size_t mDataFill = 0;
    uint8_t* mDataStart = nullptr;  // the parcel's receive buffer
    Message mMessage;
    // Made only when a message has to be thrown away: most connections never need it,
    // and the manager holds one reader per registered name.
    std::unique_ptr<uint8_t[]> mScratch;
    static constexpr size_t kScratchBytes = 4096;
};

// One recvmsg into `reader` (MSG_CMSG_CLOEXEC, room for kMaxFds). STATUS_OK when
// bytes came (then look at hasMessage()), STATUS_WOULD_BLOCK on EAGAIN,
// STATUS_DEAD_OBJECT at end of stream, the socket's failure, or commit()'s
// STATUS_BAD_VALUE. `*drained` (optional) is set when fewer bytes came than there
// was room for: the socket had no more just then, so the caller may wait for it
// to become readable instead of asking again only to get EAGAIN. With
// EmptySocket::Wait an empty blocking socket is waited on, for as long as its
// receive timeout (SO_RCVTIMEO) allows: STATUS_WOULD_BLOCK once that passed.
enum class EmptySocket { Return, Wait };
[[nodiscard]] status_t readOnce(int fd, MessageReader* reader, bool* drained = nullptr,
                                EmptySocket empty = EmptySocket::Return);

// Whether to try a read before waiting for the socket to become readable. A caller
// that has just sent a call knows the reply cannot be there yet.
enum class FirstStep { Read, Wait };

// Reads until a whole message is there. `deadlineMs` is on monotonicMs()'s clock,
// -1 for none. STATUS_OK, STATUS_TIMED_OUT, STATUS_DEAD_OBJECT, STATUS_BAD_VALUE.
// Reads and drops what is waiting on `fd`, closing the fds it carried, up to about
// `maxBytes`: a connection given up this way holds nothing sent to it in flight
// (which could be the far end of the connection itself).
void discardInput(int fd, size_t maxBytes);

[[nodiscard]] status_t readMessage(int fd, MessageReader* reader, int64_t deadlineMs,
                                   FirstStep first = FirstStep::Read);

}  // namespace platform::wire
