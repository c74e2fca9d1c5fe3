/*
 * Lets one process hold a lock file and serve a Unix socket beside it, while a later launch sends
 * that process one line and waits for its answer. A display name is first reduced to a key that
 * names both files, so ":1" and "unix:1.0" meet at the same lock. The lock decides who owns the
 * socket path: acquire takes it before touching the socket, and the destructor removes the socket
 * while still holding it. Accept and read callbacks run on the main executor and hold the shared
 * state weakly. askToReopen uses plain blocking calls under one deadline.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/FileUtil.h"

namespace sv::app {

namespace fs = std::filesystem;
using Local = asio::local::stream_protocol;

namespace {

constexpr std::string_view reopenRequest = "reopen\n";
constexpr std::string_view reopenAtLoginRequest = "reopen at-login\n";
constexpr std::string_view reopenAnswer = "ok\n";
// Cap on a line in both directions. The longest request, "reopen at-login\n", takes 16 bytes; a
// peer that sends 64 without a newline gets a read error.
constexpr std::size_t maxLine = 64;
constexpr auto peerTimeout = std::chrono::seconds(2);

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so no descriptor is
// closed twice, and declaring the moves rules out copies.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder this user owns and nobody else may write: the lock and the socket
// in it cannot be planted or replaced by another user.
bool privateFolder(const fs::path& dir, std::string& error) {
    struct stat st {};
    // lstat judges the entry itself, so a symbolic link fails the folder test below even when it
    // points to a good folder.
    if (::lstat(dir.c_str(), &st) != 0) {
        error = errnoText(dir.string());
        return false;
    }
    // 0022 covers the write bits of group and others: mode 0755 passes, 0775 does not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0022) != 0) {
        error = dir.string() + " is not a folder that only this user can write";
        return false;
    }
    return true;
}

// A host name as a file name: letters lowered (host names do not tell case
// apart), anything but letters, digits, '.' and '-' spelled %XX.
std::string hostForFile(std::string_view host) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken unsigned so that c >> 4 stays within 0 to 15. "Fe80::1" becomes
    // "fe80%3A%3A1", and since '%' itself becomes %25, hosts that differ in more than case keep
    // different names.
    for (unsigned char c : host) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kernel reports the user at the other end, so the peer has no say in it. A failed query
// counts as a different user.
bool samePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

// Cuts the name into protocol, host, number and screen. "unix/:1.0" loses "unix" at the slash, has
// an empty host before the colon, drops ".0" and gives ":1". "tcp/Host:1" gives "host:1", the same
// as "Host:1".
std::optional<std::string> InstancePaths::displayKey(const std::string& display, std::string& error) {
    auto malformed = [&](const std::string& why) {
        error = "DISPLAY \"" + display +
                "\" is not an X display name ([protocol/][host]:display[.screen]): " + why;
        return std::nullopt;
    };
    // Split where libxcb does: the protocol ends at the last '/', the host at
    // the last ':' after it.
    std::string_view rest = display;
    std::optional<std::string_view> protocol;
    if (auto slash = rest.rfind('/'); slash != std::string_view::npos) {
        protocol = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
        static constexpr std::string_view known[] = {"unix", "tcp", "inet", "inet6"};
        if (std::find(std::begin(known), std::end(known), *protocol) == std::end(known))
            return malformed("unknown protocol \"" + std::string(*protocol) + "\"");
    }
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return malformed("no display number");
    std::string_view host = rest.substr(0, colon);
    std::string_view number = rest.substr(colon + 1);
    if (auto dot = number.find('.'); dot != std::string_view::npos) {
        if (!allDigits(number.substr(dot + 1))) return malformed("the screen is not a number");
        number = number.substr(0, dot);  // one server whichever screen is named
    }
    int displayNumber = 0;
    // from_chars accepts a minus sign, so allDigits is what refuses ":-1"; from_chars in turn
    // refuses a number too large for int. Going through int also makes ":01" and ":1" one key.
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), displayNumber);
    if (!allDigits(number) || ec != std::errc() || end != number.data() + number.size())
        return malformed("the display is not a number");

    // The local socket: the "unix" protocol whatever the host says, or no
    // protocol and no host (or the host "unix").
    if (protocol == "unix" || (!protocol && (host.empty() || host == "unix")))
        return ":" + std::to_string(displayNumber);
    // protocol is set here: without one, an empty host has already returned as the local socket.
    if (host.empty()) return malformed("no host to reach over " + std::string(*protocol));
    // Over TCP the host as written, but for letter case and an IPv6 address's
    // brackets: "localhost:10" is usually an ssh forwarding, not the local
    // server 10, so no two names are merged that could reach different servers.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return hostForFile(host) + ":" + std::to_string(displayNumber);
}

std::optional<InstancePaths> InstancePaths::forDisplay(const std::string& display, std::string& error) {
    auto key = displayKey(display, error);
    if (!key) return std::nullopt;
    fs::path dir;
    // A relative or empty value is passed over like an unset one; a relative path would name
    // different folders for launches from different places.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        dir = runtime;
    } else {
        dir = fs::path("/tmp") / ("sundervale-" + std::to_string(::getuid()));
        // A folder that exists already is accepted here because privateFolder checks its owner and
        // mode next.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errnoText(dir.string());
            return std::nullopt;
        }
    }
    if (!privateFolder(dir, error)) return std::nullopt;
    auto base = "sundervale-" + *key;
    InstancePaths paths{dir / (base + ".lock"), dir / (base + ".sock")};
    // sun_path must also hold the ending zero, hence >= and not >. askToReopen relies on this when
    // it copies the path into its fixed array.
    if (paths.socket.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
        error = paths.socket.string() + " is too long for a socket path";
        return std::nullopt;
    }
    return paths;
}

// What the running instance shares with its callbacks. acceptNext and serve take weak_from_this,
// so a shared_ptr has to own the State before either is called.
struct SingleInstance::State : std::enable_shared_from_this<State> {
    State(Executor& main, Fd lock) : main(main), lock(std::move(lock)), acceptor(main.executor()) {}

    Executor& main;
    Fd lock;
    Local::acceptor acceptor;
    fs::path socketPath;
    std::function<void(bool)> handler;

    void acceptNext() {
        // Takes one connection, starts serving it and asks for the next, so a slow peer does not
        // hold up others. The chain ends when the acceptor is closed or the State is gone.
        acceptor.async_accept([weak = weak_from_this()](std::error_code ec, Local::socket socket) {
            auto self = weak.lock();
            if (!self || ec == asio::error::operation_aborted) return;
            if (!ec) self->serve(std::move(socket));
            self->acceptNext();
        });
    }

    void serve(Local::socket socket) {
        if (!samePeerUser(socket.native_handle())) return;  // dropped unheard
        struct Peer {
            Peer(Local::socket s, asio::any_io_executor ex) : socket(std::move(s)), timer(ex) {}
            Local::socket socket;
            asio::steady_timer timer;
            std::string line;
        };
        // The pending callbacks share the peer, and its socket closes when the last of them lets
        // go. Cancelling the timer therefore frees the peer at once instead of after the full
        // timeout.
        auto peer = std::make_shared<Peer>(std::move(socket), main.executor());
        // A peer that never finishes its line is cut off.
        peer->timer.expires_after(peerTimeout);
        // A cancelled wait arrives with an error and leaves the socket alone; a real expiry closes
        // it, which fails the pending read or write.
        peer->timer.async_wait([peer](std::error_code ec) {
            if (!ec) peer->socket.close();
        });
        asio::async_read_until(peer->socket, asio::dynamic_buffer(peer->line, maxLine), '\n',
                               [weak = weak_from_this(), peer](std::error_code ec, std::size_t n) {
                                   auto self = weak.lock();
                                   // n counts up to and including the newline; the buffer may hold
                                   // more after it. On an error n is 0 and request is empty.
                                   auto request = peer->line.substr(0, n);
                                   bool atLogin = request == reopenAtLoginRequest;
                                   if (ec || !self || (request != reopenRequest && !atLogin)) {
                                       peer->timer.cancel();
                                       return;
                                   }
                                   // Runs before the answer is written, so by the time the asker
                                   // has its confirmation a handler that was set has returned.
                                   if (self->handler) self->handler(atLogin);
                                   asio::async_write(
                                       peer->socket, asio::buffer(reopenAnswer),
                                       [peer](std::error_code, std::size_t) { peer->timer.cancel(); });
                               });
    }
};

std::unique_ptr<SingleInstance> SingleInstance::acquire(Executor& main, const InstancePaths& paths,
                                                        std::string& error) {
    error.clear();
    // O_NOFOLLOW refuses a symbolic link in the lock's place, and O_CLOEXEC keeps a started
    // program from inheriting the descriptor and the lock with it. The file stays on disk at exit:
    // if it were removed, two launches could each lock a different file of the same name.
    Fd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        error = errnoText(paths.lock.string());
        return nullptr;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means the lock is held elsewhere; error stays empty so that the caller can
        // tell this from a real failure.
        if (errno != EWOULDBLOCK) error = errnoText(paths.lock.string());
        return nullptr;
    }
    // Whoever holds the lock owns the socket path: what is there is left from
    // an instance that ended without removing it.
    ::unlink(paths.socket.c_str());
    auto state = std::make_shared<State>(main, std::move(lock));
    std::error_code ec;
    state->acceptor.open(Local(), ec);
    if (!ec) state->acceptor.bind(Local::endpoint(paths.socket.string()), ec);
    // Nobody can connect between bind and listen, so the mode is narrowed before the first peer
    // can arrive.
    if (!ec) ::chmod(paths.socket.c_str(), 0600);
    if (!ec) state->acceptor.listen(4, ec);
    if (ec) {
        error = paths.socket.string() + ": " + ec.message();
        return nullptr;
    }
    state->socketPath = paths.socket;
    state->acceptNext();
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Closing the acceptor ends the accept chain. state_ is destroyed after this body, so the lock is
// still held during the unlink and a new instance cannot have put its own socket there yet.
SingleInstance::~SingleInstance() {
    std::error_code ec;
    state_->acceptor.close(ec);
    ::unlink(state_->socketPath.c_str());
}

// The handler is read on the main executor without a lock, so it has to be set from there.
void SingleInstance::onReopen(std::function<void(bool launchedAtLogin)> handler) {
    state_->handler = std::move(handler);
}

bool SingleInstance::askToReopen(const InstancePaths& paths, bool launchedAtLogin,
                                 std::chrono::milliseconds timeout, std::string& error) {
    const auto request = launchedAtLogin ? reopenAtLoginRequest : reopenRequest;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
        // Clamped to 0 because poll takes a negative time as no limit.
        return int(std::max<std::int64_t>(ms.count(), 0));
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths.socket.c_str(), sizeof address.sun_path - 1);
    // The instance holding the lock may still be on its way to listening.
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            error = errnoText("socket");
            return false;
        }
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!samePeerUser(fd.get())) {
                error = paths.socket.string() + " belongs to another user";
                return false;
            }
            // MSG_NOSIGNAL turns a peer that has hung up into an error return; the default action
            // of SIGPIPE would end this process.
            if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                error = errnoText("sending the reopen request");
                return false;
            }
            std::string answer;
            // A stream may deliver "ok\n" in pieces, so bytes are gathered until a newline, the
            // cap or the end of the stream. Each poll gets only the time still left, so a slow
            // peer cannot stretch the total.
            while (answer.find('\n') == std::string::npos && answer.size() < maxLine) {
                pollfd p{fd.get(), POLLIN, 0};
                int r = ::poll(&p, 1, left());
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    error = "the running instance did not answer";
                    return false;
                }
                char buf[maxLine];
                auto n = ::recv(fd.get(), buf, sizeof buf, 0);
                if (n <= 0) break;
                answer.append(buf, std::size_t(n));
            }
            if (answer == reopenAnswer) return true;
            error = "the running instance did not confirm";
            return false;
        }
        // Reached when connect failed. The first try comes before this check, so a timeout of 0
        // still gets one attempt; otherwise a new socket is tried after 50 ms.
        if (left() == 0) {
            error = errnoText("no running instance answered on " + paths.socket.string());
            return false;
        }
        ::poll(nullptr, 0, 50);
    }
}

}  // namespace sv::app
