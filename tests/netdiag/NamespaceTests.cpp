// The monitor on a real kernel: two network namespaces made by the test, the
// computer's and the phone's, joined by a veth pair, addresses from
// 192.0.2.0/24. The computer's end stands for the phone's tethering
// interface: its link state, addresses and routes are the kernel's, read
// from /sys and asked over rtnetlink inside the namespace; only the USB
// identity that no namespace can give (the driver, the USB product) comes from
// a fixture folder. Nothing is sent: no traffic leaves the namespaces.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "netconfig/NetFixtureTree.h"

extern char** environ;

namespace sv::netdiag {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a command found on PATH, waits for it and returns its exit code. A failed spawn and a death
// by signal both give -1, so comparing with 0 accepts nothing but a normal, successful exit.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The spawn call wants non-const pointers but does not write through them; the strings belong
    // to the caller and outlive the call.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output of the command is discarded, so an expected failure, such as a missing right to make
    // namespaces, leaves no noise in the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would stay unreaped and status
    // would be meaningless.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One namespace, deleted with everything in it when the test ends.
struct Namespace {
    std::string name;
    bool made = false;
    // The result is kept instead of thrown, so the test can skip itself where namespaces cannot be
    // made, and the destructor deletes only what was really added.
    explicit Namespace(std::string n) : name(std::move(n)) { made = run({"ip", "netns", "add", name}) == 0; }
    ~Namespace() {
        if (made) run({"ip", "netns", "delete", name});
    }
    // Puts the namespace in front of the arguments: {"link", "set", "svphone0", "up"} runs as ip
    // -n NAME link set svphone0 up.
    int ip(std::vector<std::string> args) const {
        args.insert(args.begin(), {"ip", "-n", name});
        return run(args);
    }
};

// The probe's state as it last printed it.
struct Snapshot {
    std::map<std::string, std::string> inputs;
    std::map<std::string, std::vector<std::string>> rows;  // id -> title, detail, severity
    // Usable on a const snapshot, where operator[] is not, and an absent key reads as an empty
    // string that equals neither "0" nor "1".
    std::string input(const std::string& key) const {
        auto it = inputs.find(key);
        return it == inputs.end() ? std::string() : it->second;
    }
};

// Owns the probe process and the two pipes to it. Closing its input asks it to end, and its output
// is parsed into snapshots as waitFor needs them.
class Probe {
  public:
    Probe(const std::string& namespaceName, const fs::path& root) {
        int in[2], out[2];
        // Close-on-exec keeps the pipe ends out of the child, except for the copies made on
        // descriptors 0 and 1. If the child inherited the write end of its own input, closing ours
        // would never give it end of file.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {
            "ip", "netns", "exec", namespaceName, NETDIAG_NAMESPACE_PROBE, root.string()};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawnp(&pid_, "ip", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends, so that reading reports end of file once the probe is
        // gone.
        close(in[0]);
        close(out[1]);
        toProbe_ = in[1];
        fromProbe_ = out[0];
    }
    ~Probe() {
        if (toProbe_ >= 0) close(toProbe_);  // the probe ends when its input closes
        if (pid_ > 0) {
            int status = 0;
            auto deadline = std::chrono::steady_clock::now() + 60s;
            // Polls without blocking for up to a minute, then kills the process and reaps it, so a
            // stuck probe can neither hang the test nor remain as a zombie.
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                usleep(10000);
            }
        }
        if (fromProbe_ >= 0) close(fromProbe_);
    }
    // True says only that the ip command was spawned; whether the probe runs inside the namespace
    // shows with its first printed state.
    bool started() const { return pid_ > 0; }

    // Reads printed states until one satisfies `want`, within a generous deadline.
    template <class Want>
    std::optional<Snapshot> waitFor(Want want) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = readLine(deadline);
            if (!line) break;
            if (line->rfind("inputs ", 0) == 0) {
                // A line of inputs opens a new state, so rows of the previous one must not carry
                // over.
                current_ = Snapshot{};
                std::string rest = line->substr(7);
                for (std::size_t i = 0; i < rest.size();) {
                    auto space = rest.find(' ', i);
                    auto field = rest.substr(i, space == std::string::npos ? std::string::npos : space - i);
                    auto eq = field.find('=');
                    // From "present=1 default=0" the first field, "present=1", is stored as key
                    // "present" with value "1".
                    if (eq != std::string::npos) current_.inputs[field.substr(0, eq)] = field.substr(eq + 1);
                    if (space == std::string::npos) break;
                    i = space + 1;
                }
            } else if (line->rfind("row ", 0) == 0) {
                // Titles and details contain spaces, so rows are split at tabs: id, title, detail
                // and severity. A line with another number of parts is ignored.
                std::vector<std::string> parts;
                std::string rest = line->substr(4);
                for (std::size_t i = 0;;) {
                    auto tab = rest.find('\t', i);
                    parts.push_back(rest.substr(i, tab == std::string::npos ? std::string::npos : tab - i));
                    if (tab == std::string::npos) break;
                    i = tab + 1;
                }
                if (parts.size() == 4) current_.rows[parts[0]] = {parts[1], parts[2], parts[3]};
            } else if (*line == "end" && want(current_)) {
                // States are judged only at their end line, when all rows are in. Lines already
                // read beyond it stay in buffer_, so the next call continues with later states and
                // skips none.
                return current_;
            }
        }
        return std::nullopt;
    }

  private:
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            // Complete lines left from an earlier read are served before the pipe is touched, even
            // when the deadline has passed.
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                auto line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fromProbe_, POLLIN, 0};
            // A timeout and a poll error both end the wait, as do end of file and a read error
            // below.
            if (poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            auto n = read(fromProbe_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            // A chunk may end in the middle of a line or hold several, so the loop goes back to
            // look for a newline.
            buffer_.append(chunk, std::size_t(n));
        }
    }

    // A value of -1 means not started or not opened, which the destructor checks before it waits
    // or closes.
    pid_t pid_ = -1;
    int toProbe_ = -1;
    int fromProbe_ = -1;
    std::string buffer_;
    Snapshot current_;
};

std::string title(const Snapshot& s, const std::string& id) {
    auto it = s.rows.find(id);
    return it == s.rows.end() ? std::string() : it->second.at(0);
}

// The computer's namespace with the phone's end of the veth pair, svphone0,
// standing for the tethering interface, and the fixture folder the probe
// reads below.
class NetworkNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; the namespace test was not run";
        auto tag = std::to_string(getpid());
        computer.emplace("sv-netdiag-mac-" + tag);
        phone.emplace("sv-netdiag-phone-" + tag);
        if (!computer->made || !phone->made)
            GTEST_SKIP()
                << "network namespaces cannot be made here (ip netns add failed); the namespace test "
                   "was not run";

        ASSERT_EQ(computer->ip({"link", "add", "svphone0", "type", "veth", "peer", "name", "svpeer0", "netns",
                                phone->name}),
                  0);
        ASSERT_EQ(computer->ip({"address", "add", "192.0.2.1/24", "dev", "svphone0"}), 0);
        ASSERT_EQ(phone->ip({"address", "add", "192.0.2.2/24", "dev", "svpeer0"}), 0);
        ASSERT_EQ(phone->ip({"link", "set", "svpeer0", "up"}), 0);

        // The tethering interface's identity from a fixture, its state from the
        // kernel: `ip netns exec` shows the probe the namespace's own /sys, and
        // routes are asked of the namespace's kernel.
        tree.addInterface("svphone0", testing::FixtureInterfaceKind::phoneDriver);
        for (const char* file : {"flags", "operstate"}) {
            auto path = fs::canonical(tree.root() / "sys/class/net/svphone0") / file;
            fs::remove(path);
            fs::create_symlink(fs::path("/sys/class/net/svphone0") / file, path);
        }
        tree.setResolvConf("nameserver 192.0.2.2\n");
    }

    std::optional<Namespace> computer, phone;
    testing::NetFixtureTree tree;
};

TEST_F(NetworkNamespace, RowsForAPhoneTetheredOverUsbFromTheRealKernel) {
    auto& computer = *this->computer;
    Probe probe(computer.name, tree.root());
    ASSERT_TRUE(probe.started());
    auto before = probe.waitFor([](const Snapshot& s) { return s.inputs.count("present"); });
    ASSERT_TRUE(before) << "the probe printed nothing";
    EXPECT_EQ(before->inputs["present"], "1");
    EXPECT_EQ(before->inputs["default"], "0");
    EXPECT_EQ(before->inputs["satisfied"], "0");
    EXPECT_EQ(title(*before, "default-route"), "This computer is not using the iPhone network");

    // The path flags change only through path updates, which come from the
    // kernel's rtnetlink notifications (the 3-second refresh does not rate
    // the path).
    ASSERT_EQ(computer.ip({"link", "set", "svphone0", "up"}), 0);
    ASSERT_EQ(computer.ip({"route", "add", "default", "via", "192.0.2.2", "dev", "svphone0"}), 0);
    auto tethered = probe.waitFor(
        [](const Snapshot& s) { return s.input("satisfied") == "1" && s.input("default") == "1"; });
    ASSERT_TRUE(tethered) << "the default route through the phone was never seen";
    EXPECT_EQ(tethered->inputs["expensive"], "1");
    EXPECT_EQ(tethered->inputs["dns"], "1");
    EXPECT_EQ(title(*tethered, "usb-control"), "USB control connected");
    EXPECT_EQ(title(*tethered, "iphone-internet"), "Ready to test iPhone Internet");
    EXPECT_EQ(title(*tethered, "iphone-network"), "iPhone USB network detected");
    EXPECT_EQ(title(*tethered, "default-route"), "This computer is using the iPhone network");
    EXPECT_EQ(title(*tethered, "dns"), "DNS configured");
    EXPECT_EQ(title(*tethered, "internet"), "Internet not tested");
    EXPECT_EQ(title(*tethered, "network-cost"), "High-cost network");
    for (auto& [id, row] : tethered->rows)
        std::printf("  %-16s %s (%s)\n", id.c_str(), row[0].c_str(), row[2].c_str());

    ASSERT_EQ(computer.ip({"link", "set", "svphone0", "down"}), 0);
    auto down = probe.waitFor([](const Snapshot& s) { return s.input("satisfied") == "0"; });
    ASSERT_TRUE(down) << "the link going down was never seen";
    EXPECT_EQ(down->inputs["default"], "0") << "the kernel drops the route with the link";
    EXPECT_EQ(title(*down, "iphone-internet"), "This computer is not using the iPhone network");
}

// The primary interface is the one the kernel would send traffic to the
// Internet by, whichever table holds its route; a route that drops the
// traffic is no network at all.
TEST_F(NetworkNamespace, TheRouteTheKernelWouldTakeNotOnlyTheMainTable) {
    auto& computer = *this->computer;
    // No IPv6 address of its own on the link: it would arrive by itself a
    // moment after the link is up, and its notifications could hide one missed.
    ASSERT_EQ(computer.ip({"link", "set", "svphone0", "addrgenmode", "none"}), 0);
    ASSERT_EQ(computer.ip({"link", "set", "svphone0", "up"}), 0);
    Probe probe(computer.name, tree.root());
    ASSERT_TRUE(probe.started());
    auto before = probe.waitFor([](const Snapshot& s) { return s.inputs.count("present"); });
    ASSERT_TRUE(before) << "the probe printed nothing";
    EXPECT_EQ(before->inputs["satisfied"], "0");
    EXPECT_EQ(before->inputs["primary"], "");

    // As WireGuard's wg-quick routes everything: the default route in a table
    // of its own, chosen by a rule for every packet without the tunnel's mark,
    // and the main table's default routes suppressed.
    ASSERT_EQ(
        computer.ip({"route", "add", "default", "via", "192.0.2.2", "dev", "svphone0", "table", "51820"}), 0);
    ASSERT_EQ(computer.ip({"rule", "add", "table", "main", "suppress_prefixlength", "0"}), 0);
    ASSERT_EQ(computer.ip({"rule", "add", "not", "fwmark", "51820", "table", "51820"}), 0);
    auto policy = probe.waitFor([](const Snapshot& s) {
        return s.input("satisfied") == "1" && s.input("default") == "1" && s.input("primary") == "svphone0";
    });
    ASSERT_TRUE(policy) << "the default route in table 51820 was never seen";
    EXPECT_EQ(title(*policy, "default-route"), "This computer is using the iPhone network");
    EXPECT_EQ(title(*policy, "iphone-internet"), "Ready to test iPhone Internet");

    // Without the rule the table is not used; only the rule's own
    // notification tells of that.
    ASSERT_EQ(computer.ip({"rule", "delete", "not", "fwmark", "51820", "table", "51820"}), 0);
    auto noRule = probe.waitFor([](const Snapshot& s) {
        return s.input("satisfied") == "0" && s.input("default") == "0" && s.input("primary").empty();
    });
    ASSERT_TRUE(noRule) << "the rule's removal was never seen";
    EXPECT_EQ(title(*noRule, "default-route"), "This computer is not using the iPhone network");

    // A blackhole (unreachable, prohibit) default ahead of the phone's route:
    // the kernel drops the traffic, so there is neither a primary interface
    // nor a path.
    ASSERT_EQ(
        computer.ip({"route", "add", "default", "via", "192.0.2.2", "dev", "svphone0", "metric", "100"}), 0);
    auto onlyThePhone = [](const Snapshot& s) {
        return s.input("satisfied") == "1" && s.input("default") == "1" && s.input("primary") == "svphone0";
    };
    ASSERT_TRUE(probe.waitFor(onlyThePhone)) << "the phone's default route in the main table was never seen";
    for (const char* type : {"blackhole", "unreachable", "prohibit"}) {
        ASSERT_EQ(computer.ip({"route", "add", type, "default", "metric", "10"}), 0) << type;
        auto rejected = probe.waitFor([](const Snapshot& s) {
            return s.input("satisfied") == "0" && s.input("default") == "0" && s.input("primary").empty();
        });
        ASSERT_TRUE(rejected) << "a " << type << " default was taken for a network";
        EXPECT_EQ(title(*rejected, "default-route"), "This computer is not using the iPhone network") << type;
        ASSERT_EQ(computer.ip({"route", "delete", type, "default", "metric", "10"}), 0) << type;
        ASSERT_TRUE(probe.waitFor(onlyThePhone)) << "the phone's route was not taken again after " << type;
    }

    // IPv6 alone, when IPv4 has no way out.
    ASSERT_EQ(computer.ip({"address", "add", "2001:db8::1/64", "dev", "svphone0", "nodad"}), 0);
    ASSERT_EQ(computer.ip({"route", "delete", "default", "metric", "100"}), 0);
    ASSERT_TRUE(probe.waitFor([](const Snapshot& s) { return s.input("satisfied") == "0"; }));
    ASSERT_EQ(computer.ip({"-6", "route", "add", "default", "via", "2001:db8::2", "dev", "svphone0"}), 0);
    EXPECT_TRUE(probe.waitFor(onlyThePhone)) << "the IPv6 default route was never seen";
    ASSERT_EQ(computer.ip({"-6", "route", "add", "blackhole", "default", "metric", "1"}), 0);
    EXPECT_TRUE(probe.waitFor([](const Snapshot& s) {
        return s.input("satisfied") == "0" && s.input("primary").empty();
    })) << "an IPv6 blackhole default was taken for a network";
}

}  // namespace
}  // namespace sv::netdiag
