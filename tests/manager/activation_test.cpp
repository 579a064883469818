// Socket activation (a listening socket handed over as fd 3) and READY=1 readiness.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "raw_client.h"
#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

class ManagerActivation : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    void TearDown() override { removeTree(dir); }

    // A socket address; a leading '@' makes it abstract.
    static socklen_t makeAddress(const std::string& name, sockaddr_un* address) {
        *address = sockaddr_un{};
        address->sun_family = AF_UNIX;
        std::memcpy(address->sun_path, name.data(), name.size());
        if (name[0] == '@') {
            address->sun_path[0] = '\0';
            return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        }
        return sizeof(*address);
    }

    static UniqueFd bound(int type, const std::string& name) {
        sockaddr_un address;
        socklen_t length = makeAddress(name, &address);
        UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            return UniqueFd();
        }
        return fd;
    }

    // Waits for one datagram on `fd`; empty when none comes in time.
    static std::string receive(int fd, int timeoutMs = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return {};
        char buffer[256];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    static bool answers(const std::string& path) {
        RawClient client(path);
        Parcel reply;
        return client.connected() &&
               client.call(INTERFACE_QUERY_CODE, Parcel(), &reply, 2000) == STATUS_OK;
    }

    ChildOptions logged() const {
        ChildOptions options;
        options.stderrPath = dir + "/manager.log";
        return options;
    }

    std::string dir = makeTempDir("orvex-activation");
};

TEST_F(ManagerActivation, ServesTheSocketHandedOverAsFdThree) {
    std::string path = dir + "/activated";
    std::string unused = dir + "/unused";
    UniqueFd listener = bound(SOCK_STREAM, path);
    ASSERT_TRUE(listener);
    ASSERT_EQ(0, listen(listener.get(), 16));
    ChildOptions options = logged();
    options.fdAsThree = listener.get();
    options.setListenPid = true;
    Child manager({servicemanagerBinary(), "--socket", unused}, {"LISTEN_FDS=1"}, options);
    ASSERT_TRUE(manager.started());
    listener.reset();  // only the manager holds it now

    ASSERT_TRUE(waitUntil([&] { return answers(path); }));
    RawClient host(path);
    UniqueFd registration;
    ASSERT_EQ(STATUS_OK, host.add("via-activation", &registration));
    RawClient client(path);
    UniqueFd connection;
    ASSERT_EQ(STATUS_OK, client.find("via-activation", &connection));
    EXPECT_TRUE(connection);
    EXPECT_FALSE(fileExists(unused));

    ASSERT_TRUE(manager.signal(SIGTERM));
    EXPECT_EQ(std::optional<int>(0), manager.wait());
    // The socket belongs to whoever handed it over: the manager leaves the file.
    EXPECT_TRUE(fileExists(path));
}

TEST_F(ManagerActivation, IgnoresActivationMeantForAnotherProcess) {
    std::string path = dir + "/own";
    UniqueFd listener = bound(SOCK_STREAM, dir + "/handed");
    ASSERT_TRUE(listener);
    ASSERT_EQ(0, listen(listener.get(), 16));
    ChildOptions options = logged();
    options.fdAsThree = listener.get();
    Child manager({servicemanagerBinary(), "--socket", path}, {"LISTEN_FDS=1", "LISTEN_PID=1"},
                  options);
    EXPECT_TRUE(waitUntil([&] { return answers(path); }));
}

TEST_F(ManagerActivation, RefusesAnFdThreeThatIsNotListening) {
    UniqueFd notListening = bound(SOCK_STREAM, dir + "/idle");
    ASSERT_TRUE(notListening);
    ChildOptions options = logged();
    options.fdAsThree = notListening.get();
    options.setListenPid = true;
    Child manager({servicemanagerBinary(), "--socket", dir + "/unused"}, {"LISTEN_FDS=1"}, options);
    EXPECT_EQ(std::optional<int>(1), manager.wait());
}

TEST_F(ManagerActivation, SendsReadyOnceListening) {
    for (std::string notify : {dir + "/notify", "@orvex-test-notify-" + std::to_string(getpid())}) {
        std::string path = dir + "/sm-" + std::to_string(notify[0] == '@');
        UniqueFd receiver = bound(SOCK_DGRAM, notify);
        ASSERT_TRUE(receiver) << notify;
        Child manager({servicemanagerBinary(), "--socket", path}, {"NOTIFY_SOCKET=" + notify},
                      logged());
        EXPECT_EQ("READY=1", receive(receiver.get())) << notify;
        // Ready means ready: a client is served at once.
        EXPECT_TRUE(answers(path)) << notify;
    }
}

}  // namespace
