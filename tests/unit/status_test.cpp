// Status texts: every named status has its own short text, unknown values one too.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/status.h"

namespace platform {
namespace {

TEST(StatusText, EveryNamedStatusHasItsOwnText) {
    EXPECT_STREQ(statusText(STATUS_OK), "ok");
    EXPECT_STREQ(statusText(STATUS_DEAD_OBJECT), "dead object");
    EXPECT_STREQ(statusText(STATUS_TIMED_OUT), "timed out");
    EXPECT_STREQ(statusText(STATUS_UNKNOWN_CODE), "unknown call code");
    EXPECT_STREQ(statusText(STATUS_WOULD_BLOCK), "would block");
    EXPECT_STREQ(statusText(STATUS_BUSY), "busy");
    std::set<std::string> texts;
    // Walks every value from STATUS_WRONG_STATE up to STATUS_OK; none may fall back to the unknown
    // text.
    for (status_t status = STATUS_WRONG_STATE; status <= STATUS_OK; ++status) {
        const std::string text = statusText(status);
        EXPECT_NE(text, "unknown status") << status;
        // Texts are lowercase only.
        for (char c : text)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << text;
        texts.insert(text);
    }
    // Distinct texts are counted against -STATUS_WRONG_STATE + 1, the number of values in the
    // range when STATUS_OK is zero, so any two statuses sharing a text fail here.
    EXPECT_EQ(texts.size(), static_cast<size_t>(-STATUS_WRONG_STATE + 1));
}

TEST(StatusText, UnknownValues) {
    // Values outside the named range, including both int32 extremes, all share the one unknown
    // text.
    for (status_t status : {1, -19, -1000, INT32_MIN, INT32_MAX}) {
        EXPECT_STREQ(statusText(status), "unknown status") << status;
    }
}

}  // namespace
}  // namespace platform
