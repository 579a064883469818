// The manager codec's readers facing replies a well-behaved manager would not send.
#include "manager_codec.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(ManagerCodec, AListingThatOverstatesItsCountGivesTheNamesItHolds) {
    Parcel reply;
    ASSERT_EQ(STATUS_OK, reply.writeInt32(1002));
    ASSERT_EQ(STATUS_OK, reply.writeString16(String16("svc.one")));
    ASSERT_EQ(STATUS_OK, reply.writeString16(String16("svc.two")));
    Vector<String16> names;
    ASSERT_EQ(STATUS_OK, manager_codec::readListReply(reply, &names));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(String16("svc.one"), names[0]);
    EXPECT_EQ(String16("svc.two"), names[1]);
}

}  // namespace
