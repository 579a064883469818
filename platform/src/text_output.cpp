// The text stream operators and the two process streams, textOut and textErr.
//
// Both streams are constant-initialised objects (constexpr constructors, a union
// that never runs their destructor), so the process does no work for them before
// main and they stay usable while other objects are torn down at exit. textOut
// keeps a fixed buffer inside the object and flushes it when full, on flush() and
// at exit: an atexit handler is registered the first time it holds bytes; after
// that handler has run, textOut writes through. textErr always writes through.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

// Writes all `length` bytes to `fd`, over partial writes and EINTR. An error (a
// closed pipe, a full disk) drops the rest and is kept in *error, the first one
// only, for the program to report. `gone` (not 0) is the error of a destination
// known to be gone: nothing is written and a non-empty write fails with it.
void writeAll(int fd, const char* text, size_t length, int* error, int gone = 0) {
    if (gone != 0 && length > 0 && *error == 0)
        *error = gone;
    if (gone != 0)
        return;
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (*error == 0)
                *error = errno;
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

class DirectOutput final : public TextOutput {
  public:
    constexpr explicit DirectOutput(int fd) : mFd(fd) {}
    void emit(const char* text, size_t length) override {
        writeAll(mFd, text, length, &mError, mGone);
    }
    int error() const override { return mError; }
    void setError(int error) override { mGone = error; }

  private:
    int mFd;
    int mError = 0;
    int mGone = 0;
};

class BufferedOutput final : public TextOutput {
  public:
    constexpr explicit BufferedOutput(int fd) : mFd(fd) {}

    void emit(const char* text, size_t length) override {
        if (mWriteThrough) {
            writeAll(mFd, text, length, &mError, mGone);
            return;
        }
        if (length > sizeof(mBuffer) - mUsed) {
            flush();
            if (length >= sizeof(mBuffer)) {
                writeAll(mFd, text, length, &mError, mGone);
                return;
            }
        }
        if (length == 0)
            return;
        if (!mExitHandlerRegistered) {
            mExitHandlerRegistered = true;
            // If registration fails, write through rather than risk losing text.
            if (std::atexit(flushAtExit) != 0)
                mWriteThrough = true;
        }
        std::memcpy(mBuffer + mUsed, text, length);
        mUsed += length;
        if (mWriteThrough)
            flush();
    }

    void flush() override {
        const size_t used = mUsed;
        mUsed = 0;
        writeAll(mFd, mBuffer, used, &mError, mGone);
    }

    int error() const override { return mError; }
    void setError(int error) override { mGone = error; }

    static void flushAtExit();

  private:
    int mFd;
    int mError = 0;
    int mGone = 0;
    bool mExitHandlerRegistered = false;
    bool mWriteThrough = false;
    size_t mUsed = 0;
    char mBuffer[8192] = {};
};

// Holds a stream without ever destroying it. The empty destructor still gets
// registered for exit with most compilers; clang can be told not to.
#if defined(__clang__)
#define ORVEX_NO_DESTROY [[clang::no_destroy]]
#else
#define ORVEX_NO_DESTROY
#endif

template <typename T>
union Forever {
    constexpr explicit Forever(int fd) : value(fd) {}
    ~Forever() {}
    T value;
};

ORVEX_NO_DESTROY constinit Forever<BufferedOutput> gStdout(STDOUT_FILENO);
ORVEX_NO_DESTROY constinit Forever<DirectOutput> gStderr(STDERR_FILENO);

void BufferedOutput::flushAtExit() {
    BufferedOutput& out = gStdout.value;
    out.flush();
    out.mWriteThrough = true;
}

}  // namespace

TextOutput& textOut = gStdout.value;
TextOutput& textErr = gStderr.value;

TextOutput& operator<<(TextOutput& out, const char* text) {
    if (text != nullptr)
        out.emit(text, std::strlen(text));
    return out;
}

namespace {

// Emits `magnitude` in decimal digits, after a '-' when `negative`, in one piece.
void emitDecimal(TextOutput& out, unsigned int magnitude, bool negative) {
    char digits[16];
    size_t at = sizeof(digits);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits[--at] = '-';
    out.emit(digits + at, sizeof(digits) - at);
}

}  // namespace

TextOutput& operator<<(TextOutput& out, unsigned int value) {
    emitDecimal(out, value, false);
    return out;
}

TextOutput& operator<<(TextOutput& out, int value) {
    // Negate in unsigned arithmetic so that INT_MIN works.
    const unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    emitDecimal(out, magnitude, value < 0);
    return out;
}

TextOutput& operator<<(TextOutput& out, const String8& text) {
    out.emit(text.c_str(), text.size());
    return out;
}

}  // namespace platform
