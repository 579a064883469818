// The framing of calls and replies over a real socketpair: how messages, their fds
// and hostile byte streams are read.
#include "wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "fd_checks.h"
#include "wire_bytes.h"

using namespace platform;
using namespace platform::wire;
using namespace orvex::test;

namespace {

struct SocketPair {
    UniqueFd a, b;
    SocketPair() {
        int fds[2];
        // A stream socket keeps no message boundaries, so every boundary the reader finds comes
        // from the framing.
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

int openFds() {
    // Counts this process's open fds; tests compare it before and after to see that received fds
    // were closed.
    return openFdCount(::getpid());
}

// A header as a hostile peer writes it (call id 7).
std::string encodeRaw(uint32_t kind, uint32_t code, uint32_t dataSize, uint32_t fdCount) {
    // Only the call id is fixed; kind, sizes and fd count go in unchecked, so they can hold
    // anything.
    return headerBytes(kind, code, 7, dataSize, fdCount);
}

Header callHeader(uint32_t code) {
    Header header;
    header.kind = kKindCall;
    header.code = code;
    header.callId = 42;
    return header;
}

}  // namespace

TEST(Wire, MessageWithItemsAndFdsArrivesWhole) {
    SocketPair pair;
    Parcel data;
    ASSERT_EQ(STATUS_OK, data.writeInt32(5));
    ASSERT_EQ(STATUS_OK, data.writeString16(String16("hello")));
    // The fd travels as an object item, which is what makes the header's fdCount 1 at 287.
    ASSERT_EQ(STATUS_OK, data.writeObjectFd(devNull()));
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(9), data, -1));

    MessageReader reader;
    // The deadline is absolute on the monotonic clock: now plus 2000 ms.
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message message = reader.take();
    EXPECT_EQ(STATUS_OK, message.status);
    EXPECT_EQ(kKindCall, message.header.kind);
    EXPECT_EQ(9u, message.header.code);
    EXPECT_EQ(42u, message.header.callId);
    EXPECT_EQ(1u, message.header.fdCount);
    int32_t value = 0;
    EXPECT_EQ(STATUS_OK, message.data.readInt32(&value));
    EXPECT_EQ(5, value);
    EXPECT_EQ(String16("hello"), message.data.readString16());
    UniqueFd fd;
    ASSERT_EQ(STATUS_OK, message.data.takeObjectFd(&fd));
    EXPECT_TRUE(isOpen(fd.get()));
    // The received copy carries FD_CLOEXEC.
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(Wire, MessagesSplitIntoSingleBytesAreReassembled) {
    SocketPair pair;
    Parcel first, second;
    ASSERT_EQ(STATUS_OK, first.writeInt32(1));
    ASSERT_EQ(STATUS_OK, second.writeString16(String16("two")));
    // Encode both messages through a real socket, then replay them byte by byte.
    SocketPair staging;
    ASSERT_EQ(STATUS_OK, sendMessage(staging.a.get(), callHeader(1), first, -1));
    ASSERT_EQ(STATUS_OK, sendMessage(staging.a.get(), callHeader(2), second, -1));
    // With the writing end closed, the read below takes the bytes of both small messages into its
    // 4096-byte buffer.
    staging.a.reset();
    std::vector<uint8_t> bytes(4096);
    ssize_t total = ::read(staging.b.get(), bytes.data(), bytes.size());
    ASSERT_GT(total, 0);
    // One send per byte, so the reader has to rebuild headers and data across many short reads.
    for (ssize_t i = 0; i < total; ++i)
        ASSERT_TRUE(sendRaw(pair.a.get(),
                            std::string(1, static_cast<char>(bytes[static_cast<size_t>(i)]))));

    MessageReader reader;
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message one = reader.take();
    // The same reader is used again, so any bytes it buffered beyond the first message are kept
    // for the second.
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message two = reader.take();
    EXPECT_EQ(1u, one.header.code);
    EXPECT_EQ(2u, two.header.code);
    EXPECT_EQ(String16("two"), two.data.readString16());
}

// A parcel of one string of `units` units and, optionally, `fds` object items.
Parcel stringParcel(size_t units, int fds = 0) {
    Parcel data;
    // A string of u's; at 2 bytes per UTF-16 unit its payload is 2 * units bytes.
    std::u16string text(units, u's');
    EXPECT_EQ(STATUS_OK, data.writeString16(String16(text.data(), text.size())));
    for (int i = 0; i < fds; ++i)
        EXPECT_EQ(STATUS_OK, data.writeObjectFd(devNull()));
    return data;
}

TEST(Wire, SmallMessagesQueuedTogetherEachKeepTheirOwnFds) {
    // Sent before anything is read, so reads ahead take several messages at once;
    // each message must still get exactly the fds sent with it.
    SocketPair pair;
    const int baseline = openFds();
    // Fds per message; the zeros between messages with fds would catch an fd handed to a
    // neighbour.
    const int fdsOf[] = {0, 1, 0, 2, 0, 0, 3};
    constexpr size_t kMessages = sizeof(fdsOf) / sizeof(fdsOf[0]);
    for (size_t i = 0; i < kMessages; ++i) {
        // A string length of 3 + i marks each message, checked at 353.
        Parcel data = stringParcel(3 + i, fdsOf[i]);
        ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(static_cast<uint32_t>(i)), data,
                                         monotonicMs() + 2000));
    }
    MessageReader reader;
    for (size_t i = 0; i < kMessages; ++i) {
        ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000)) << i;
        Message message = reader.take();
        ASSERT_EQ(STATUS_OK, message.status) << i;
        EXPECT_EQ(i, message.header.code);
        EXPECT_EQ(3 + i, message.data.readString16().size());
        EXPECT_EQ(static_cast<size_t>(fdsOf[i]), message.data.objectFds().size()) << i;
        for (int k = 0; k < fdsOf[i]; ++k) {
            UniqueFd fd;
            ASSERT_EQ(STATUS_OK, message.data.takeObjectFd(&fd)) << i;
            EXPECT_TRUE(isOpen(fd.get()));
        }
    }
    // Each taken fd was closed when its UniqueFd left the loop, and the sender's parcels are gone,
    // so the count is back to where it started.
    EXPECT_EQ(baseline, openFds());
    // Nothing of them was left half-read: the next message frames from its first byte.
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(99), stringParcel(2), -1));
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message next = reader.take();
    EXPECT_EQ(STATUS_OK, next.status);
    EXPECT_EQ(99u, next.header.code);
    EXPECT_EQ(2u, next.data.readString16().size());
}

TEST(Wire, FdsOfAMessageWhoseHeaderIsCutByTheReadAheadFollowIt) {
    // The first message fills all but 12 bytes of a read-ahead, so the second one's
    // header is split between two reads while its fd comes with the first of them.
    SocketPair pair;
    // Sized so that kHeaderSize + 8 + 2 * units equals kAheadBytes - 12; the 8 is the string
    // item's bytes beyond its units, which 377 checks.
    const size_t units = (MessageReader::kAheadBytes - 12 - kHeaderSize - 8) / 2;
    Parcel first = stringParcel(units);
    // Also fails if the halving dropped a unit because the difference was odd.
    ASSERT_EQ(MessageReader::kAheadBytes - 12, kHeaderSize + first.dataSize());
    Parcel second = stringParcel(1, 1);
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(1), first, -1));
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(2), second, -1));
    MessageReader reader;
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message one = reader.take();
    EXPECT_EQ(STATUS_OK, one.status);
    EXPECT_EQ(0u, one.data.objectFds().size());
    // The reader holds the first 12 bytes of the second header and the fd that came with them.
    EXPECT_FALSE(reader.hasMessage());  // the second is torn: its header is not all there
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message two = reader.take();
    ASSERT_EQ(STATUS_OK, two.status);
    EXPECT_EQ(2u, two.header.code);
    UniqueFd fd;
    EXPECT_EQ(1u, two.data.readString16().size());
    // The fd that arrived with the earlier read belongs to the second message, not to the first.
    ASSERT_EQ(STATUS_OK, two.data.takeObjectFd(&fd));
    EXPECT_TRUE(isOpen(fd.get()));
}

TEST(Wire, AFramingErrorInBufferedBytesIsReported) {
    // A good message and, in the same read, a header of an unknown kind: the first is
    // delivered, then the stream is reported as broken without another read.
    SocketPair pair;
    ASSERT_TRUE(
        sendRaw(pair.a.get(), encodeRaw(kKindCall, 1, 0, 0) + encodeRaw(0x0BADF00D, 2, 0, 0)));
    MessageReader reader;
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    EXPECT_EQ(1u, reader.take().header.code);
    // The error is known from buffered bytes alone, with no further read.
    EXPECT_EQ(STATUS_BAD_VALUE, reader.error());
    // Only 50 ms: a broken stream answers at once and does not wait for the deadline.
    EXPECT_EQ(STATUS_BAD_VALUE, readMessage(pair.b.get(), &reader, monotonicMs() + 50));
}

TEST(Wire, OneMebibyteTravelsOnABlockingSocket) {
    SocketPair pair;
    Parcel data;
    // 512 Ki units at 2 bytes each make 1 MiB of string data.
    std::u16string units(512 * 1024, u'x');
    ASSERT_EQ(STATUS_OK, data.writeString16(String16(units.data(), units.size())));
    // On its own thread, because a blocking send of this size can only finish while the reader
    // below frees room in the socket.
    std::thread sender(
        [&] { EXPECT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(3), data, -1)); });
    MessageReader reader;
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 10000));
    sender.join();
    Message message = reader.take();
    ASSERT_EQ(STATUS_OK, message.status);
    EXPECT_EQ(units.size(), message.data.readString16().size());
}

TEST(Wire, OverLimitMessageIsDrainedAndTheNextOneRead) {
    SocketPair pair;
    Parcel big;
    // 3000 units come to 6000 bytes, over the 1024 bytes the reader below allows.
    std::u16string units(3000, u'y');
    ASSERT_EQ(STATUS_OK, big.writeString16(String16(units.data(), units.size())));
    Parcel small;
    ASSERT_EQ(STATUS_OK, small.writeInt32(77));
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(1), big, -1));
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), callHeader(2), small, -1));

    // 1024 bytes is the most data a message may carry for this reader.
    MessageReader reader(1024);
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message rejected = reader.take();
    EXPECT_EQ(STATUS_TOO_LARGE, rejected.status);
    // The oversized message is still handed out, with its status and no data.
    EXPECT_EQ(0u, rejected.data.dataSize());
    // Its bytes were drained, so the next read frames the small message from its header.
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message next = reader.take();
    EXPECT_EQ(STATUS_OK, next.status);
    EXPECT_EQ(2u, next.header.code);
}

TEST(Wire, FdCountThatDiffersFromTheFdsReceivedDropsTheMessage) {
    SocketPair pair;
    UniqueFd passed = devNull();
    const int baseline = openFds();
    // The header declares no fds but one comes with it.
    ASSERT_TRUE(sendRaw(pair.a.get(), encodeRaw(kKindCall, 1, 0, 0), {passed.get()}));
    MessageReader reader;
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message message = reader.take();
    EXPECT_EQ(STATUS_BAD_VALUE, message.status);
    EXPECT_EQ(baseline, openFds());  // the received copy was closed

    // Declares two, sends one.
    ASSERT_TRUE(sendRaw(pair.a.get(), encodeRaw(kKindCall, 2, 0, 2), {passed.get()}));
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    EXPECT_EQ(STATUS_BAD_VALUE, reader.take().status);
    EXPECT_EQ(baseline, openFds());
}

TEST(Wire, FdsArrivingWithTheDataAreRefused) {
    SocketPair pair;
    UniqueFd passed = devNull();
    // The header announces 8 data bytes and no fds; the data then comes in a second send with an
    // fd attached.
    ASSERT_TRUE(sendRaw(pair.a.get(), encodeRaw(kKindCall, 1, 8, 0)));
    // 8 bytes: the int32 tag word and the value 5.
    const std::string item = RawBytes().words({kTagInt32, 5}).str();
    ASSERT_TRUE(sendRaw(pair.a.get(), item, {passed.get()}));
    MessageReader reader;
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message message = reader.take();
    EXPECT_EQ(STATUS_BAD_VALUE, message.status);
    // The message is refused and none of its data is kept.
    EXPECT_EQ(0u, message.data.dataSize());
}

TEST(Wire, UnframeableStreamsAreReportedAsBroken) {
    struct Case {
        uint32_t kind, dataSize, fdCount;
    } cases[] = {
        {0x12345678, 0, 0},                  // unknown kind
        {kKindCall, kMaxDrainBytes + 1, 0},  // a size no peer could mean
        {kKindReply, 0, kMaxFds + 1},        // more fds than the kernel passes
    };
    // A fresh pair for each case; the header alone makes readMessage fail with STATUS_BAD_VALUE,
    // before any data is read.
    for (const Case& c : cases) {
        SocketPair pair;
        ASSERT_TRUE(sendRaw(pair.a.get(), encodeRaw(c.kind, 0, c.dataSize, c.fdCount)));
        MessageReader reader;
        EXPECT_EQ(STATUS_BAD_VALUE, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    }
}

TEST(Wire, EndOfStreamMidMessageIsADeadPeer) {
    SocketPair pair;
    // 64 data bytes are announced, and none follow before the close.
    ASSERT_TRUE(sendRaw(pair.a.get(), encodeRaw(kKindReply, 0, 64, 0)));
    pair.a.reset();
    MessageReader reader;
    // An end of stream with a message half read means a dead peer, not a malformed one.
    EXPECT_EQ(STATUS_DEAD_OBJECT, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    EXPECT_FALSE(reader.hasMessage());  // the torn message is not handed out
}

TEST(Wire, ReplySentJustBeforeCloseIsStillRead) {
    SocketPair pair;
    Parcel data;
    ASSERT_EQ(STATUS_OK, data.writeInt32(11));
    Header reply;
    reply.kind = kKindReply;
    reply.callId = 5;
    ASSERT_EQ(STATUS_OK, sendMessage(pair.a.get(), reply, data, -1));
    pair.a.reset();
    MessageReader reader;
    // A message completed before the close is delivered first; only the read after it reports the
    // dead peer.
    ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
    Message message = reader.take();
    int32_t value = 0;
    EXPECT_EQ(STATUS_OK, message.data.readInt32(&value));
    EXPECT_EQ(11, value);
    EXPECT_EQ(STATUS_DEAD_OBJECT, readMessage(pair.b.get(), &reader, monotonicMs() + 2000));
}

TEST(Wire, ReadTimesOutWhenNothingComes) {
    SocketPair pair;
    MessageReader reader;
    // Nothing is sent and the peer stays open, so the 50 ms deadline passes and gives
    // STATUS_TIMED_OUT.
    EXPECT_EQ(STATUS_TIMED_OUT, readMessage(pair.b.get(), &reader, monotonicMs() + 50));
}

TEST(Wire, WriterQueueIsBoundedAndDrainsInOrder) {
    SocketPair pair;
    // Non-blocking, so a full socket makes writes return STATUS_WOULD_BLOCK instead of waiting for
    // a reader.
    ASSERT_EQ(0, ::fcntl(pair.a.get(), F_SETFL, O_NONBLOCK));
    // The queue may hold at most 64 KiB.
    MessageWriter writer(64 * 1024);
    size_t queued = 0;
    for (;;) {
        Parcel data;
        // Each message carries its index, so the reader can check the order.
        ASSERT_EQ(STATUS_OK, data.writeInt32(static_cast<int32_t>(queued)));
        // About 2000 bytes of padding per message, so the 64 KiB bound is met after a few dozen
        // messages.
        std::u16string pad(1000, u'p');
        ASSERT_EQ(STATUS_OK, data.writeString16(String16(pad.data(), pad.size())));
        status_t status = writer.queue(callHeader(1), std::move(data));
        // The message that would cross the bound is refused and not counted in queued.
        if (status == STATUS_LIMIT_REACHED)
            break;
        ASSERT_EQ(STATUS_OK, status);
        ++queued;
    }
    EXPECT_GT(queued, 10u);
    EXPECT_LE(writer.queuedBytes(), 64u * 1024);

    // Nobody reads yet: the socket fills and the rest waits in the queue.
    std::thread reader([&] {
        MessageReader in;
        for (size_t i = 0; i < queued; ++i) {
            ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &in, monotonicMs() + 5000));
            Message message = in.take();
            int32_t value = -1;
            ASSERT_EQ(STATUS_OK, message.data.readInt32(&value));
            EXPECT_EQ(static_cast<int32_t>(i), value);
        }
    });
    for (;;) {
        // STATUS_WOULD_BLOCK while the socket is full, STATUS_OK once the queue is empty; any
        // other status fails the test.
        status_t status = writer.flush(pair.a.get());
        if (status == STATUS_OK)
            break;
        ASSERT_EQ(STATUS_WOULD_BLOCK, status);
        ::usleep(1000);
    }
    reader.join();
    EXPECT_TRUE(writer.empty());
    EXPECT_EQ(0u, writer.queuedBytes());
}

TEST(Wire, WriterSendsStraightOutAndQueuesOnlyWhatTheSocketDidNotTake) {
    SocketPair pair;
    ASSERT_EQ(0, ::fcntl(pair.a.get(), F_SETFL, O_NONBLOCK));
    // 8 MiB is far above what this test queues, so the bound plays no part here.
    MessageWriter writer(8u << 20);
    // Nothing waits: a small message goes at once and nothing is queued.
    ASSERT_EQ(STATUS_OK, writer.send(pair.a.get(), callHeader(0), stringParcel(10)));
    EXPECT_TRUE(writer.empty());
    // Messages of 100 KiB until the socket is full: the one it cuts is queued from
    // where it stopped, and the ones after it queue behind it whole.
    uint32_t sent = 1;
    status_t status = STATUS_OK;
    while (status == STATUS_OK && sent < 200)
        status = writer.send(pair.a.get(), callHeader(sent++), stringParcel(50 * 1024));
    ASSERT_EQ(STATUS_WOULD_BLOCK, status);
    const size_t messageBytes = kHeaderSize + stringParcel(50 * 1024).dataSize();
    EXPECT_GT(writer.queuedBytes(), 0u);
    // Only the cut message is queued, so at most one message's bytes wait.
    EXPECT_LE(writer.queuedBytes(), messageBytes);
    // With bytes already queued, even a small message waits behind them, and send reports
    // STATUS_WOULD_BLOCK.
    ASSERT_EQ(STATUS_WOULD_BLOCK, writer.send(pair.a.get(), callHeader(sent++), stringParcel(7)));
    EXPECT_GT(writer.queuedBytes(), kHeaderSize);

    std::thread reader([&] {
        MessageReader in;
        for (uint32_t code = 0; code < sent; ++code) {
            ASSERT_EQ(STATUS_OK, readMessage(pair.b.get(), &in, monotonicMs() + 5000)) << code;
            Message message = in.take();
            ASSERT_EQ(STATUS_OK, message.status) << code;
            ASSERT_EQ(code, message.header.code);
            // 10 units for code 0, 7 for the last message, 50 Ki for every one between.
            const size_t units = code == 0 ? 10 : code + 1 == sent ? 7 : 50 * 1024;
            EXPECT_EQ(units, message.data.readString16().size()) << code;
        }
    });
    while ((status = writer.flush(pair.a.get())) == STATUS_WOULD_BLOCK)
        ::usleep(1000);
    EXPECT_EQ(STATUS_OK, status);
    reader.join();
    EXPECT_TRUE(writer.empty());
}

TEST(Wire, SendingToAClosedPeerIsADeadObjectNotASignal) {
    SocketPair pair;
    pair.b.reset();
    Parcel data;
    ASSERT_EQ(STATUS_OK, data.writeInt32(1));
    // Writing to a closed peer returns STATUS_DEAD_OBJECT, and the test process is not ended by
    // SIGPIPE.
    EXPECT_EQ(STATUS_DEAD_OBJECT, sendMessage(pair.a.get(), callHeader(1), data, -1));
}
