/*
 * Builds a two-host network on one machine by running ip, dbus-daemon and avahi-daemon as child
 * processes. The constructor goes from namespaces to the veth pair, its addresses, the buses and
 * last the daemons, as each stage uses what the earlier ones made. A failed stage leaves its
 * reason in error_ and ends the construction, and the destructor takes down what had been set up.
 * Child pids are kept in the two sides and in published_, so that they can be stopped and reaped
 * later.
 */
#include "support/avahi/AvahiLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace sv::testing {

namespace {

using Clock = std::chrono::steady_clock;

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// A file that cannot be opened reads as empty text, so a log can be polled before anything is in
// it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SpawnOptions {
    std::string netns;             // path under /run/netns, or empty
    bool privateRun = false;       // a private mount namespace with its own /run
    std::string logFile;           // stdout and stderr; empty: /dev/null
    std::vector<std::string> env;  // NAME=value added to the environment
};

// fork and exec of an absolute program path with an argument vector (no shell). Everything the child
// needs is prepared before the fork; the child makes only system calls.
int spawn(const std::vector<std::string>& argv, const SpawnOptions& o) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Added variables go ahead of the inherited ones, so a lookup that scans from the front finds
    // the added value when a name occurs twice.
    std::vector<std::string> envStrings = o.env;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    // Pointers are taken once envStrings has stopped growing, because a reallocation would move
    // the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int nsFd = o.netns.empty() ? -1 : ::open(o.netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (!o.netns.empty() && nsFd < 0) return -1;
    // These descriptors close on exec, but the copies dup2 makes do not, so the program keeps them
    // just as its standard input, output and error.
    int logFd = ::open(o.logFile.empty() ? "/dev/null" : o.logFile.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Each setup step has its own exit code, which tells where the child stopped; run() treats
        // any of them as failure.
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) ::_exit(120);
        if (o.privateRun) {
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(121);
            // Mounts are made private first. On a system where / is shared, the tmpfs mounted next
            // would otherwise spread to the host's /run.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(122);
            // An empty /run lets two daemons run side by side without meeting each other's runtime
            // files, or those of a daemon on the host.
            if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) ::_exit(123);
            if (::mkdir("/run/avahi-daemon", 0755) != 0) ::_exit(124);
        }
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::setsid();
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    if (nsFd >= 0) ::close(nsFd);
    ::close(logFd);
    ::close(nullFd);
    return pid;
}

// Polls every 20 ms and checks once more after the deadline, so a condition that comes true during
// the last sleep still counts.
template <class F>
bool waitFor(F done, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A true result also reaps the child, so it can be had once per pid; a later waitpid on that pid
// fails and gives false.
bool exited(int pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

AvahiLink::AvahiLink() {
    if (::geteuid() != 0) {
        error_ = "needs root for network namespaces";
        return;
    }
    for (const char* tool :
         {"/usr/sbin/ip", "/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-publish"})
        if (!executable(tool)) {
            error_ = std::string(tool) + " is not installed";
            return;
        }
    char tmpl[] = "/tmp/sv-avahi-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        error_ = "no temporary folder";
        return;
    }
    dir_ = tmpl;
    // Five digits at most keep the interface names within Linux's limit of 15 characters: pid
    // 1234567 gives "svc34567c", which has nine.
    auto tag = std::to_string(::getpid() % 100000);
    computer_ = Side{"svc-c-" + tag, "svc" + tag + "c", "169.254.77.1", dir_ + "/computer", "", -1, -1};
    device_ = Side{"svc-d-" + tag, "svc" + tag + "d", "169.254.77.2", dir_ + "/device", "", -1, -1};
    computerIf_ = computer_.iface;
    deviceAddress_ = device_.address;

    if (!run({"/usr/sbin/ip", "netns", "add", computer_.ns})) {
        error_ = "network namespaces cannot be made here";
        // An empty name tells the destructor that there is no namespace of ours to delete. When
        // the second one fails, the first keeps its name because it does exist.
        computer_.ns.clear();
        device_.ns.clear();
        return;
    }
    if (!run({"/usr/sbin/ip", "netns", "add", device_.ns})) {
        error_ = "network namespaces cannot be made here";
        device_.ns.clear();
        return;
    }
    // The pair is made here and its ends are then moved. Addresses come after the move, since
    // changing namespace takes a link down and drops its addresses.
    bool linked = run({"/usr/sbin/ip", "link", "add", computer_.iface, "type", "veth", "peer", "name",
                       device_.iface}) &&
                  run({"/usr/sbin/ip", "link", "set", computer_.iface, "netns", computer_.ns}) &&
                  run({"/usr/sbin/ip", "link", "set", device_.iface, "netns", device_.ns});
    for (Side* s : {&computer_, &device_}) {
        linked = linked &&
                 run({"/usr/sbin/ip", "-n", s->ns, "addr", "add", s->address + "/24", "dev", s->iface}) &&
                 run({"/usr/sbin/ip", "-n", s->ns, "link", "set", "lo", "up"}) &&
                 run({"/usr/sbin/ip", "-n", s->ns, "link", "set", s->iface, "up"});
    }
    if (!linked) {
        error_ = "the veth pair between the namespaces cannot be made";
        return;
    }
    for (Side* s : {&computer_, &device_}) {
        ::mkdir(s->dir.c_str(), 0700);
        if (!startBus(*s)) return;
    }
    if (!startDaemon(computer_, "sv-computer-" + tag) || !startDaemon(device_, "sv-device-" + tag)) return;
}

// Blocks until the program ends. A death by signal counts as failure, just like a nonzero exit.
bool AvahiLink::run(const std::vector<std::string>& argv) {
    int pid = spawn(argv, SpawnOptions{});
    if (pid < 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bus stays in the caller's network namespace: its socket is a path in the file system, which
// processes in either namespace can reach.
bool AvahiLink::startBus(Side& side) {
    auto socket = side.dir + "/bus";
    side.bus = "unix:path=" + socket;
    auto config = side.dir + "/bus.conf";
    // The default policy refuses name ownership and method calls to other services; Avahi's own
    // policy files, included last, grant what its daemon needs. A missing one is ignored.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>"
        << side.bus
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <deny own=\"*\"/>\n"
           "    <deny send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
           "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow send_destination=\"org.freedesktop.DBus\"/>\n"
           "  </policy>\n"
           "  <include ignore_missing=\"yes\">/usr/share/dbus-1/system.d/avahi-dbus.conf</include>\n"
           "  <include ignore_missing=\"yes\">/etc/dbus-1/system.d/avahi-dbus.conf</include>\n"
           "</busconfig>\n";
    side.busPid = spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config},
                        SpawnOptions{"", false, side.dir + "/bus.log", {}});
    // Waiting also ends when the process dies, so an early failure does not use up the 30 seconds.
    // The last check tells the two outcomes apart.
    if (side.busPid < 0 ||
        !waitFor([&] { return ::access(socket.c_str(), F_OK) == 0 || exited(side.busPid); },
                 std::chrono::seconds(30)) ||
        ::access(socket.c_str(), F_OK) != 0) {
        error_ = "the private system bus did not start: " + readFile(side.dir + "/bus.log");
        return false;
    }
    return true;
}

bool AvahiLink::startDaemon(Side& side, const std::string& hostName) {
    auto config = side.dir + "/avahi-daemon.conf";
    std::ofstream(config) << "[server]\n"
                             "host-name="
                          << hostName
                          << "\n"
                             "use-ipv4=yes\n"
                             "use-ipv6=yes\n"
                             "allow-interfaces="
                          << side.iface
                          << "\n"
                             "enable-dbus=yes\n"
                             "[wide-area]\n"
                             "enable-wide-area=no\n"
                             "[publish]\n"
                             "publish-hinfo=no\n"
                             "publish-workstation=no\n";
    auto log = side.dir + "/avahi-daemon.log";
    side.daemonPid =
        spawn({"/usr/sbin/avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title",
               "--file=" + config},
              SpawnOptions{"/run/netns/" + side.ns, true, log, {"DBUS_SYSTEM_BUS_ADDRESS=" + side.bus}});
    // The log line is the sign of readiness. spawn() truncates the log before it forks, so a
    // restart cannot match the line left by the previous run.
    if (side.daemonPid < 0 ||
        !waitFor(
            [&] {
                return readFile(log).find("Server startup complete") != std::string::npos ||
                       exited(side.daemonPid);
            },
            std::chrono::seconds(60)) ||
        readFile(log).find("Server startup complete") == std::string::npos) {
        error_ = "avahi-daemon did not start: " + readFile(log);
        return false;
    }
    return true;
}

// Resets the caller's pid to -1, which makes a second stop do nothing. The guard also matters
// because kill() with 0 or -1 would signal a whole group of processes.
void AvahiLink::stop(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!waitFor([&] { return exited(pid); }, std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

bool AvahiLink::enterComputer() {
    if (!error_.empty()) return false;
    // The descriptor stays open until the destructor, which needs it to go back.
    savedNetns_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/run/netns/" + computer_.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || savedNetns_ < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    // hadBus_ tells an unset variable from an empty one, so the destructor knows whether to
    // restore or to remove it.
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        hadBus_ = true;
        savedBus_ = old;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", computer_.bus.c_str(), 1);
    entered_ = true;
    return true;
}

// The client needs no namespace change, as it talks to the device's bus by path and the device's
// daemon does the announcing. It has to keep running, because Avahi withdraws a service when its
// client leaves. A returned pid means that the process was started, not that the service is
// registered yet.
int AvahiLink::publish(const std::string& name, const std::string& type, int port) {
    int pid = spawn({"/usr/bin/avahi-publish", "-s", name, type, std::to_string(port)},
                    SpawnOptions{"",
                                 false,
                                 device_.dir + "/publish-" + std::to_string(port) + ".log",
                                 {"DBUS_SYSTEM_BUS_ADDRESS=" + device_.bus}});
    if (pid > 0) published_.push_back(pid);
    return pid;
}

// Stopping through the reference turns the list entry into -1, so the destructor passes over it. A
// pid that publish() did not return is ignored.
void AvahiLink::unpublish(int pid) {
    for (auto& p : published_)
        if (p == pid) stop(p);
}

// A socket belongs to the namespace it was created in, so the thread visits the device side just
// long enough to make it, and the descriptor keeps working after the return.
int AvahiLink::listenOnDevice(int port) {
    int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int there = ::open(("/run/netns/" + device_.ns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (here >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int off = 0, on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            fd = -1;
        }
        ::setns(here, CLONE_NEWNET);
    }
    if (here >= 0) ::close(here);
    if (there >= 0) ::close(there);
    return fd;
}

void AvahiLink::stopComputerDaemon() {
    stop(computer_.daemonPid);
}

// The name must be formed as in the constructor for the daemon to come back under the same host
// name.
bool AvahiLink::startComputerDaemon() {
    return startDaemon(computer_, "sv-computer-" + std::to_string(::getpid() % 100000));
}

// Clients stop before the daemons, and each daemon before the bus it is connected to.
AvahiLink::~AvahiLink() {
    for (auto& p : published_) stop(p);
    for (Side* s : {&computer_, &device_}) {
        stop(s->daemonPid);
        stop(s->busPid);
    }
    // setns() acts on the calling thread alone, so the destructor has to run on the thread that
    // called enterComputer().
    if (entered_) {
        ::setns(savedNetns_, CLONE_NEWNET);
        if (hadBus_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus_.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (savedNetns_ >= 0) ::close(savedNetns_);
    // Deleting the namespaces removes the veth pair with them.
    if (!computer_.ns.empty()) run({"/usr/sbin/ip", "netns", "del", computer_.ns});
    if (!device_.ns.empty()) run({"/usr/sbin/ip", "netns", "del", device_.ns});
    if (!dir_.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

}  // namespace sv::testing
