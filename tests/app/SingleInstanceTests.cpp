/*
 * Tests that one instance per X display holds a lock, and that a later launch reaches it through a
 * Unix socket to ask for a reopen. The fixture points XDG_RUNTIME_DIR at a fresh private folder,
 * so the lock and socket paths of a test stay clear of a real session. Requests are answered by
 * the Qt event loop on the test's own thread, so a blocking ask has to run on another thread while
 * the loop is pumped. The remaining cases cover how display names become keys and when a runtime
 * folder is refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <vector>

#include "app/QtMainExecutor.h"
#include "app/SingleInstance.h"
#include "qt/QtTest.h"

using namespace sv;
using namespace sv::app;
using sv::testing::processUntil;
namespace fs = std::filesystem;

namespace {

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id plus test name keeps test programs running in parallel out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("sv-instance-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        // Owner-only access is a precondition for the other tests: forDisplay refuses a folder
        // that group and others can write to.
        fs::permissions(dir_, fs::perms::owner_all);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) oldRuntime_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (oldRuntime_)
            setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir_);
    }
    // Reads XDG_RUNTIME_DIR through forDisplay, so it is only meaningful between SetUp and
    // TearDown. On failure it records the error and returns empty paths, which lets the test go on
    // without dereferencing an empty optional.
    InstancePaths paths(const std::string& display = ":7") {
        std::string error;
        auto p = InstancePaths::forDisplay(display, error);
        EXPECT_TRUE(p) << error;
        return p.value_or(InstancePaths{});
    }
    // Asks off the GUI thread, as a second process would, while the loop runs.
    bool askWhileRunning(const InstancePaths& p, std::chrono::milliseconds timeout, std::string& error,
                         bool atLogin = false) {
        auto asked = std::async(std::launch::async,
                                [&] { return SingleInstance::askToReopen(p, atLogin, timeout, error); });
        // A zero wait only polls the future, so the loop keeps turning and can serve the request.
        // The references captured by the thread stay valid because get() waits for it to end
        // before this method returns.
        processUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return asked.get();
    }

    fs::path dir_;
    // Empty means the variable was not set at all, which TearDown restores with unsetenv; a
    // variable set to an empty string is kept as such.
    std::optional<std::string> oldRuntime_;
    // Built before SetUp and destroyed after TearDown, so it outlives the instances, which are
    // locals of the test bodies.
    QtMainExecutor main_;
};

TEST_F(SingleInstanceTest, ASecondLaunchAsksTheFirstToReopen) {
    auto p = paths();
    EXPECT_EQ(p.socket.parent_path(), dir_);
    std::string error;
    auto first = SingleInstance::acquire(main_, p, error);
    ASSERT_TRUE(first) << error;
    std::vector<bool> reopenedAtLogin;
    bool onMain = false;
    first->onReopen([&](bool atLogin) {
        reopenedAtLogin.push_back(atLogin);
        onMain = main_.isCurrent();
    });
    struct stat st {};
    ASSERT_EQ(::stat(p.socket.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second launch does not get the lock, without an error.
    EXPECT_FALSE(SingleInstance::acquire(main_, p, error));
    // An empty error is how a caller tells "another instance has the lock" from a real failure.
    EXPECT_TRUE(error.empty()) << error;

    // Each request says whether the asker was launched at login.
    EXPECT_TRUE(askWhileRunning(p, std::chrono::seconds(10), error)) << error;
    EXPECT_TRUE(askWhileRunning(p, std::chrono::seconds(10), error, true)) << error;
    EXPECT_TRUE(askWhileRunning(p, std::chrono::seconds(10), error)) << error;
    EXPECT_EQ(reopenedAtLogin, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(onMain);
}

TEST_F(SingleInstanceTest, DisplaysAreSeparateAndTheLockEndsWithTheInstance) {
    std::string error;
    auto a = SingleInstance::acquire(main_, paths(":7"), error);
    auto b = SingleInstance::acquire(main_, paths("otherhost:7.0"), error);
    EXPECT_TRUE(a && b) << error;
    // Ending the instance removes its socket file and frees the lock, so the same display can be
    // acquired again within the same process.
    a.reset();
    EXPECT_FALSE(fs::exists(paths(":7").socket));
    EXPECT_TRUE(SingleInstance::acquire(main_, paths(":7"), error)) << error;
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced) {
    auto p = paths();
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, p.socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // the path stays, nobody listens
    }
    std::string error;
    // Nobody holds the lock, so nobody answers either.
    EXPECT_FALSE(SingleInstance::askToReopen(p, false, std::chrono::milliseconds(100), error));
    EXPECT_FALSE(error.empty());
    auto instance = SingleInstance::acquire(main_, p, error);
    ASSERT_TRUE(instance) << error;
    bool reopened = false;
    instance->onReopen([&](bool) { reopened = true; });
    EXPECT_TRUE(askWhileRunning(p, std::chrono::seconds(10), error)) << error;
    EXPECT_TRUE(reopened);
}

TEST_F(SingleInstanceTest, AnythingButTheRequestIsIgnored) {
    auto p = paths();
    std::string error;
    auto instance = SingleInstance::acquire(main_, p, error);
    ASSERT_TRUE(instance) << error;
    int reopened = 0;
    instance->onReopen([&](bool) { ++reopened; });
    for (const std::string& text :
         std::vector<std::string>{"quit\n", std::string(200, 'x'), "reopen now\n", "reopen at-login now\n"}) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, p.socket.c_str(), sizeof address.sun_path - 1);
        // No second thread is needed here: the kernel completes a connect to a listening Unix
        // socket before the other side accepts it.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_GT(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), 0);
        // The instance closes the connection without answering.
        char buf[8];
        // Starts above zero so that a wait that times out before any recv result fails the check
        // below.
        ssize_t n = 1;
        processUntil([&] {
            // Must not block, since the loop that closes the other end runs on this same thread.
            // EAGAIN means still open; 0 or another error, such as a reset, counts as closed.
            n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN);
        });
        EXPECT_LE(n, 0) << text;
        ::close(fd);
    }
    // Still serving after them.
    EXPECT_TRUE(askWhileRunning(p, std::chrono::seconds(10), error)) << error;
    // Exactly one: the final valid request counted and none of the four malformed ones did.
    EXPECT_EQ(reopened, 1);
}

TEST(InstanceDisplayKey, OneKeyPerServerWhateverTheScreenAndSpelling) {
    struct Case {
        const char* display;
        const char* key;  // null: refused
    };
    // A key is the lower-case host, a colon and the display number without leading zeros or
    // screen. Local names have an empty host, so they cannot clash with a TCP host. The last colon
    // splits off the number: "::1:1" is host "::1", display 1, and the host's own colons are
    // escaped as %3A.
    const Case cases[] = {
        // The local server, however the name reaches its socket.
        {":1", ":1"},
        {":1.0", ":1"},
        {":1.3", ":1"},
        {":01", ":1"},
        {"unix:1", ":1"},
        {"unix:1.0", ":1"},
        {"unix/:1", ":1"},
        {"unix/anyhost:1.2", ":1"},
        {":12", ":12"},
        // Over TCP: a host of its own, letters in any case, screen ignored.
        {"localhost:1", "localhost:1"},
        {"localhost:10.0", "localhost:10"},
        {"Desk.Example:1.1", "desk.example:1"},
        {"tcp/desk:1", "desk:1"},
        {"inet6/[::1]:1", "%3A%3A1:1"},
        {"::1:1", "%3A%3A1:1"},
        {"Unix:1", "unix:1"},  // a host called Unix: only "unix" names the socket
        {"a_b:1", "a%5Fb:1"},
        {"../x:1", nullptr},
        // Not display names.
        {"", nullptr},
        {"1", nullptr},
        {":", nullptr},
        {":x", nullptr},
        {": 1", nullptr},
        {":+1", nullptr},
        {":-1", nullptr},
        {":1.", nullptr},
        {":1.x", nullptr},
        {":1.0.0", nullptr},
        {":99999999999", nullptr},
        {"/tmp/.X11-unix/X1", nullptr},
        {"tcp/:1", nullptr},
        {"decnet/host:1", nullptr},
        {"/:1", nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        auto key = InstancePaths::displayKey(c.display, error);
        if (c.key) {
            EXPECT_EQ(key, std::optional<std::string>(c.key)) << c.display << ": " << error;
        } else {
            EXPECT_FALSE(key) << c.display << " gave " << key.value_or("");
            // A refusal has to quote the offending name in its message, even when that name is
            // empty.
            EXPECT_NE(error.find(std::string("\"") + c.display + "\""), std::string::npos) << error;
        }
    }
}

TEST_F(SingleInstanceTest, OneLockForEveryScreenOfADisplay) {
    std::string error;
    auto first = SingleInstance::acquire(main_, paths(":7"), error);
    ASSERT_TRUE(first) << error;
    for (auto other : {":7.0", ":7.1", "unix:7"}) {
        // Equal lock paths show the names share a key; the refused acquire shows that the lock
        // held by first really covers them.
        EXPECT_EQ(paths(other).lock, paths(":7").lock) << other;
        EXPECT_FALSE(SingleInstance::acquire(main_, paths(other), error)) << other;
    }
    EXPECT_FALSE(InstancePaths::forDisplay("7", error));
    EXPECT_NE(error.find("not an X display name"), std::string::npos) << error;
}

TEST_F(SingleInstanceTest, ARuntimeFolderOthersCanWriteIsRefused) {
    // Adds to the owner's bits, giving 0722, so this user can still use and later delete the
    // folder; only the extra write bits can cause the refusal.
    fs::permissions(dir_, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    std::string error;
    EXPECT_FALSE(InstancePaths::forDisplay(":0", error));
    EXPECT_NE(error.find("only this user"), std::string::npos) << error;
}

}  // namespace
