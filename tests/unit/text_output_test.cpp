// TextOutput: the stream operators through emit(), and the process streams, whose
// text must reach the file by the time the process ends.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "capture_output.h"
#include "platform/text.h"

namespace platform {
namespace {

using testing::CaptureOutput;

TEST(TextOutputOperators, NumbersInDecimal) {
    CaptureOutput out;
    out << 0u << " " << 7u << " " << UINT_MAX << " " << 0 << " " << -1 << " " << INT_MIN << " "
        << INT_MAX;
    EXPECT_EQ(out.text(), "0 7 4294967295 0 -1 -2147483648 2147483647");
}

TEST(TextOutputOperators, TextAndString8Bytes) {
    CaptureOutput out;
    out << "a" << static_cast<const char*>(nullptr) << "" << String8("bc", 2)
        << String8(std::string("x\0y", 3).c_str(), 3) << "\n";
    EXPECT_EQ(out.text(), std::string("abcx\0y\n", 7));
}

TEST(TextOutputOperators, EachPieceIsOneEmit) {
    CaptureOutput out;
    out << "abc" << -12345 << 99u << String8("zz");
    EXPECT_EQ(out.emits(), 4u);
}

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;
};

// Reads both pipes to the end (stdout first, then stderr: the child's output is small
// enough for the stderr pipe buffer).
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // A read cut short by a signal is retried; end of file (0) or any other error ends the
        // text read so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

ChildResult runChild(const char* mode) {
    ChildResult result;
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the executed program; the dup2 copies on stdout and
    // stderr do not carry the flag, so only they survive execl.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execl(TEXT_EXIT_CHILD, TEXT_EXIT_CHILD, mode, static_cast<char*>(nullptr));
        // Reached only when execl fails; 127 then becomes the child's exit status.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed above, so each read ends at the child's exit instead of
    // waiting on a writer that is still open here.
    result.out = readAll(out[0]);
    result.err = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Stays -1 for a child killed by a signal; the pipe failure above also leaves -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(ProcessStreams, TextOutIsFlushedOnReturnFromMain) {
    const ChildResult child = runChild("return");
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "one 1\ntwo -2\n");
    EXPECT_EQ(child.err, "");
}

TEST(ProcessStreams, TextOutIsFlushedOnExit) {
    const ChildResult child = runChild("exit");
    EXPECT_EQ(child.status, 3);
    EXPECT_EQ(child.out, "by exit\n");
}

TEST(ProcessStreams, FlushPushesBufferedText) {
    // _exit skips the exit handlers: only what flush() pushed arrives.
    const ChildResult child = runChild("flush");
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "flushed");
}

TEST(ProcessStreams, TextErrWritesThroughAtOnce) {
    const ChildResult child = runChild("stderr");
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "at once");
}

TEST(ProcessStreams, LongOutputKeepsItsOrderAcrossBufferFills) {
    std::string expected;
    // Numbers 0 to 19999, each followed by a newline when divisible by 7 and a comma otherwise
    // ("0\n1,2,3,4,5,6,7\n8,"), then 50000 'h' bytes: enough to fill the buffer many times.
    for (unsigned i = 0; i < 20000; ++i) {
        expected += std::to_string(i);
        expected += i % 7 == 0 ? "\n" : ",";
    }
    expected += std::string(50000, 'h') + "\n";
    const ChildResult child = runChild("big");
    EXPECT_EQ(child.status, 0);
    ASSERT_EQ(child.out.size(), expected.size());
    // Compared under EXPECT_TRUE, so a failure reports only false and not two strings of more than
    // 150000 bytes each.
    EXPECT_TRUE(child.out == expected);
}

TEST(ProcessStreams, TextWrittenAfterTheExitFlushStillArrives) {
    const ChildResult child = runChild("late");
    EXPECT_EQ(child.status, 0);
    // "late" is written after the flush that runs at exit, and both lines must still arrive in
    // order.
    EXPECT_EQ(child.out, "early\nlate\n");
}

}  // namespace
}  // namespace platform
