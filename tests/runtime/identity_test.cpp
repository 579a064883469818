// Who a service sees as its caller: the kernel's word for the process that sent
// each call, whatever path the connection took.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "remote_object.h"
#include "test_service.h"
#include "test_support.h"

namespace runtime_test {
namespace {

using namespace platform;
using namespace orvex::test;

// The pid, uid and gid `object` reports for its caller; pid -2 on failure.
CallerIdentity identitySeenBy(IObject& object) {
    Parcel data;
    Parcel reply;
    (void)data.writeInterfaceToken(String16(kTestInterface));
    CallerIdentity seen{-2};
    int32_t uid = 0;
    int32_t gid = 0;
    if (object.invoke(kIdentity, data, &reply) != STATUS_OK ||
        reply.readInt32(&seen.pid) != STATUS_OK || reply.readInt32(&uid) != STATUS_OK ||
        reply.readInt32(&gid) != STATUS_OK) {
        return CallerIdentity{-2};
    }
    seen.uid = static_cast<uint32_t>(uid);
    seen.gid = static_cast<uint32_t>(gid);
    return seen;
}

bool isMe(const CallerIdentity& seen) {
    return seen.pid == ::getpid() && seen.uid == ::getuid() && seen.gid == ::getgid();
}

class CallerIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mService = std::make_unique<Child>([this] { return serveTestService(mPath); });
        mObject = connectObject(mPath);
        ASSERT_NE(mObject, nullptr);
    }
    TempDir mDir;
    const std::string mPath = mDir.path("service");
    std::unique_ptr<Child> mService;
    sp<IObject> mObject;
};

TEST_F(CallerIdentityTest, AReferenceHandedToAnotherUidShowsThatUid) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to hand a reference to another uid";
    EXPECT_TRUE(isMe(identitySeenBy(*mObject)));
    // Root makes a connection to the service and hands it to a process of nobody's.
    UniqueFd handed;
    ASSERT_EQ(STATUS_OK, mObject->openConnection(&handed));
    Child nobody([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 ||
            setresuid(kNobodyId, kNobodyId, kNobodyId) != 0)
            return 3;
        sp<IObject> reference = adoptRemoteObject(std::move(handed));
        // So does a connection that process asks for in its turn.
        UniqueFd cloned;
        if (reference->openConnection(&cloned) != STATUS_OK)
            return 4;
        sp<IObject> clone = adoptRemoteObject(std::move(cloned));
        return isMe(identitySeenBy(*reference)) && isMe(identitySeenBy(*clone)) ? 0 : 1;
    });
    EXPECT_EQ(std::optional<int>(0), nobody.wait());
}

TEST_F(CallerIdentityTest, ACallbackSeesTheServiceAsItsCaller) {
    // The client runs in a child, since serving a callback starts a host loop there.
    const pid_t service = mService->pid();
    Child client([&] {
        sp<IObject> object = connectObject(mPath);
        Parcel data;
        Parcel reply;
        (void)data.writeInterfaceToken(String16(kTestInterface));
        (void)data.writeStrongObject(sp<IObject>(new TestService));
        int32_t pid = 0;
        if (object->invoke(kCallBack, data, &reply) != STATUS_OK ||
            reply.readInt32(&pid) != STATUS_OK)
            return 2;
        return pid == service ? 0 : 1;
    });
    EXPECT_EQ(std::optional<int>(0), client.wait());
}

TEST_F(CallerIdentityTest, ObjectsHandedOutAreChargedToTheCallerThatAskedForThem) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to ask as another uid";
    // nobody takes every object the service will hand out to it, and holds them.
    UniqueFd handed;
    ASSERT_EQ(STATUS_OK, mObject->openConnection(&handed));
    int done[2];
    ASSERT_EQ(0, ::pipe(done));
    UniqueFd doneRead(done[0]), doneWrite(done[1]);
    Child nobody([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 ||
            setresuid(kNobodyId, kNobodyId, kNobodyId) != 0)
            return 3;
        sp<IObject> object = adoptRemoteObject(std::move(handed));
        std::vector<sp<IObject>> held;
        char refused = 'n';
        for (int i = 0; i < 1500 && refused == 'n'; ++i) {
            Parcel data;
            Parcel reply;
            sp<IObject> other;
            (void)data.writeInterfaceToken(String16(kTestInterface));
            if (object->invoke(kServeOther, data, &reply) != STATUS_OK)
                refused = 'y';  // its uid has what it may
            else if (reply.takeStrongObject(&other) == STATUS_OK)
                held.push_back(other);
        }
        (void)!::write(doneWrite.get(), &refused, 1);
        ::pause();  // holding them
        return 0;
    });
    doneWrite.reset();  // a child that ends without a word reads as end of file
    char refused = 0;
    ASSERT_EQ(1, ::read(doneRead.get(), &refused, 1));
    EXPECT_EQ('y', refused);
    // Root still gets one: what nobody took was not charged to everybody.
    Parcel data;
    Parcel reply;
    sp<IObject> other;
    (void)data.writeInterfaceToken(String16(kTestInterface));
    ASSERT_EQ(STATUS_OK, mObject->invoke(kServeOther, data, &reply));
    EXPECT_EQ(STATUS_OK, reply.takeStrongObject(&other));
    EXPECT_NE(other, nullptr);
}

}  // namespace
}  // namespace runtime_test
