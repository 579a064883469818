// Socket activation (a listening socket handed over as fd 3) and READY=1 readiness.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "test_support.h"

using namespace platform;
using namespace orvex::test;

namespace {

// Each test gets its own temporary directory, and every socket and log path below is built from
// it; SetUp stops the test at once if that path came back empty.
class ManagerActivation : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // Waits for one datagram on `fd`; empty when none comes in time.
    static std::string receive(int fd, int timeoutMs = 5000) {
        // poll returns 1 only when this fd is readable, so a timeout (0) and an error (-1) both
        // give the empty string.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return {};
        char buffer[256];
        // A single recv takes one datagram of at most 256 bytes; on a datagram socket, anything
        // longer is cut off. A zero or negative count also gives the empty string.
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // A fresh RawPeer is made on each call, so every probe opens a new connection and waits up to
    // 2000 ms for its query to be answered.
    static bool answers(const std::string& path) { return RawPeer(path).answersQuery(2000); }

    ChildOptions logged() const {
        ChildOptions options;
        // The child's stderr goes to the test directory, so a failing test can read what the
        // manager logged.
        options.stderrPath = dir + "/manager.log";
        return options;
    }

    TempDir temp{"orvex-activation"};
    // This is declared after temp so that temp is built before this reference is bound to its
    // path.
    const std::string& dir = temp.path();
};

TEST_F(ManagerActivation, ServesTheSocketHandedOverAsFdThree) {
    std::string path = dir + "/activated";
    std::string unused = dir + "/unused";
    // The test binds and listens itself, then hands the socket over as fd 3. LISTEN_FDS=1 goes in
    // the environment, and setListenPid makes LISTEN_PID name the child.
    UniqueFd listener = bindUnix(path);
    ASSERT_TRUE(listener);
    ASSERT_EQ(0, listen(listener.get(), 16));
    ChildOptions options = logged();
    options.fdAsThree = listener.get();
    options.setListenPid = true;
    Child manager({servicemanagerBinary(), "--socket", unused}, {"LISTEN_FDS=1"}, options);
    ASSERT_TRUE(manager.started());
    // Once this copy is closed, a successful query can only come from the manager accepting on the
    // inherited fd.
    listener.reset();  // only the manager holds it now

    ASSERT_TRUE(waitUntil([&] { return answers(path); }));
    RawPeer host(path);
    UniqueFd registration;
    ASSERT_EQ(STATUS_OK, host.add("via-activation", &registration));
    RawPeer client(path);
    UniqueFd connection;
    ASSERT_EQ(STATUS_OK, client.find("via-activation", &connection));
    EXPECT_TRUE(connection);
    // The --socket path given on the command line is never bound when an activated socket is in
    // use.
    EXPECT_FALSE(fileExists(unused));

    ASSERT_TRUE(manager.signal(SIGTERM));
    EXPECT_EQ(std::optional<int>(0), manager.wait());
    // The socket belongs to whoever handed it over: the manager leaves the file.
    EXPECT_TRUE(fileExists(path));
}

// LISTEN_PID=1 names another process, so the manager must ignore fd 3 and bind its own --socket
// path instead; that path answering proves it.
TEST_F(ManagerActivation, IgnoresActivationMeantForAnotherProcess) {
    std::string path = dir + "/own";
    UniqueFd listener = bindUnix(dir + "/handed");
    ASSERT_TRUE(listener);
    ASSERT_EQ(0, listen(listener.get(), 16));
    ChildOptions options = logged();
    options.fdAsThree = listener.get();
    Child manager({servicemanagerBinary(), "--socket", path}, {"LISTEN_FDS=1", "LISTEN_PID=1"},
                  options);
    EXPECT_TRUE(waitUntil([&] { return answers(path); }));
}

// The socket is bound but listen() is never called, and the manager must exit with status 1 rather
// than serve on it.
TEST_F(ManagerActivation, RefusesAnFdThreeThatIsNotListening) {
    UniqueFd notListening = bindUnix(dir + "/idle");
    ASSERT_TRUE(notListening);
    ChildOptions options = logged();
    options.fdAsThree = notListening.get();
    options.setListenPid = true;
    Child manager({servicemanagerBinary(), "--socket", dir + "/unused"}, {"LISTEN_FDS=1"}, options);
    EXPECT_EQ(std::optional<int>(1), manager.wait());
}

TEST_F(ManagerActivation, SendsReadyOnceListening) {
    // Both a filesystem path and an abstract name (leading '@') are tried. The pid keeps the
    // abstract name apart from other test runs at the same time.
    for (std::string notify : {dir + "/notify", "@orvex-test-notify-" + std::to_string(getpid())}) {
        // The suffix is "0" for the path and "1" for the abstract name, so each round starts its
        // manager on its own socket.
        std::string path = dir + "/sm-" + std::to_string(notify[0] == '@');
        UniqueFd receiver = bindUnix(notify, SOCK_DGRAM);
        ASSERT_TRUE(receiver) << notify;
        Child manager({servicemanagerBinary(), "--socket", path}, {"NOTIFY_SOCKET=" + notify},
                      logged());
        // A missing notification shows up as the empty string from receive, so this fails instead
        // of hanging.
        EXPECT_EQ("READY=1", receive(receiver.get())) << notify;
        // Ready means ready: a client is served at once.
        EXPECT_TRUE(answers(path)) << notify;
    }
}

}  // namespace
