// Helper program for the text stream tests: writes to textOut/textErr and ends in
// the way its first argument names, so the test can check what reached the pipes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

using platform::textErr;
using platform::textOut;

namespace {
void writeLate() {
    textOut << "late\n";
}
}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "return") == 0) {
        textOut << "one " << 1u << "\n"
                << "two " << -2 << "\n";
        return 0;
    }
    if (std::strcmp(mode, "exit") == 0) {
        textOut << "by exit\n";
        std::exit(3);
    }
    if (std::strcmp(mode, "flush") == 0) {
        textOut << "flushed";
        textOut.flush();
        textOut << " but not this";
        _exit(0);
    }
    if (std::strcmp(mode, "stderr") == 0) {
        textErr << "at once";
        _exit(0);
    }
    if (std::strcmp(mode, "big") == 0) {
        // Many pieces of varying length, across many buffer fills, plus one piece
        // larger than the buffer.
        for (unsigned i = 0; i < 20000; ++i)
            textOut << i << (i % 7 == 0 ? "\n" : ",");
        std::string huge(50000, 'h');
        textOut << huge.c_str() << "\n";
        return 0;
    }
    if (std::strcmp(mode, "late") == 0) {
        // Registered before textOut's own exit handler, so it runs after it.
        std::atexit(writeLate);
        textOut << "early\n";
        return 0;
    }
    return 99;
}
