// String8: appending bytes, and the display conversion from String16.
#include <gtest/gtest.h>

#include "platform/text.h"

namespace platform {
namespace {

TEST(String8, AppendStopsAtTheFirstZeroByte) {
    String8 text;
    EXPECT_TRUE(text.empty());
    text.append("ab\0cd");
    text.append(static_cast<const char*>(nullptr));
    text.append("");
    text.append('!');
    text.append("x\0y", 3);
    EXPECT_EQ(text.size(), 6u);
    EXPECT_EQ(std::string(text.c_str(), text.size()), std::string("ab!x\0y", 6));
    EXPECT_EQ(String8("ab"), String8("abc", 2));
    EXPECT_NE(String8("ab"), String8("abc"));
}

}  // namespace
}  // namespace platform
