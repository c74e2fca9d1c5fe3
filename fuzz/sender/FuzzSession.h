#pragma once
// What the session fuzz targets share: a session's environment on a simulated
// clock that never moves (so no timer fires and nothing redials), an input
// sink that does nothing, a connection whose other end the target plays as
// the device, and the session's private operations run on its queue.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Executor.h"
#include "core/Settings.h"
#include "core/TaskPool.h"
#include "core/Time.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/net/Connection.h"
#include "sender/MacSender.h"
#include "support/log/RecordingLog.h"

namespace sv::sender {

class NullInput final : public InputSink {
  public:
    void declareUserActivity() override {}
    void touch(const std::string&, double, double) override {}
    void scroll(double, double) override {}
    void movePointer(double, double) override {}
    void click(const std::string&, const std::string&, std::int64_t) override {}
    void typeText(const std::string&) override {}
    void pressKey(std::uint16_t, const std::vector<std::string>&) override {}
    void performSystemGesture(const std::string&) override {}
    void postMediaKey(std::int32_t) override {}
    void releaseHeldInput() override {}
};

class MacSenderTestAccess {
  public:
    static void onQueue(MacSender& s, const std::function<void()>& fn) { s.queue().sync(fn); }
    static void control(MacSender& s, const Bytes& plaintext) {
        s.queue().sync([&] { s.handleControlMessage(plaintext); });
    }
    // One link frame's payload, as the reader hands it over.
    static void frame(MacSender& s, const Bytes& payload, const std::shared_ptr<net::Connection>& c) {
        s.queue().sync([&] {
            if (s.connection == c && !s.isStopped()) s.handleFrame(payload, c);
        });
    }
    // As a USB tunnel is adopted: the connection is the session's, its
    // reader runs and the handshake begins.
    static void adopt(MacSender& s, const std::shared_ptr<net::Connection>& c) {
        s.queue().sync([&] {
            s.connection = c;
            c->start();
            s.transportConnected(c);
        });
    }
    // Whether the session has let go of this connection (or stopped).
    static bool ended(MacSender& s, const std::shared_ptr<net::Connection>& c) {
        bool ended = false;
        s.queue().sync([&] { ended = s.connection != c || s.isStopped(); });
        return ended;
    }
};

// Sessions on one clock that never moves; the main executor is run by the
// fuzzing thread between inputs.
struct FuzzEnvironment {
    Settings settings;
    testing::NullLog log;
    std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor main{time};
    TaskPool tasks{1};

    SenderEnvironment make() {
        return SenderEnvironment{log, settings, main, tasks, *time, secrets, nullptr, nullptr, {}};
    }

    std::shared_ptr<MacSender> session(SenderTransport transport, std::string code = "") {
        return MacSender::create(make(), std::move(transport), "Fuzzed device", CaptureMode::extend,
                                 StreamQuality::best, std::move(code));
    }
    // Stops the session and waits until it is gone, so that no queue of an
    // earlier input still runs.
    void release(std::shared_ptr<MacSender>& s) {
        s->stop();
        std::weak_ptr<MacSender> weak = s;
        s.reset();
        while (!weak.expired()) {
            main.runUntilIdle();
            std::this_thread::yield();
        }
        main.runUntilIdle();
    }
};

// A connected stream pair: the session's end as a Connection on its queue,
// the device's end a plain descriptor the target writes and reads.
struct FuzzLink {
    std::shared_ptr<net::Connection> mac;
    int device = -1;

    explicit FuzzLink(MacSender& s) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        device = fds[1];
        mac = net::Connection::adoptUnixFd(s.queue().executor(), fds[0], "fuzzed link");
    }
    ~FuzzLink() {
        if (mac) mac->cancel();
        if (device >= 0) ::close(device);
    }
    FuzzLink(const FuzzLink&) = delete;
    FuzzLink& operator=(const FuzzLink&) = delete;

    // False once the session closed its end.
    bool write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            auto n = ::send(device, data, size, MSG_NOSIGNAL);
            if (n < 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void endWrites() { ::shutdown(device, SHUT_WR); }
    // Exactly `size` bytes from the session, or nothing when it closed or
    // sent nothing for `patience`.
    std::optional<Bytes> read(std::size_t size,
                              std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        Bytes out(size);
        std::size_t got = 0;
        while (got < size) {
            pollfd p{device, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return std::nullopt;
            auto n = ::recv(device, out.data() + got, size - got, 0);
            if (n <= 0) return std::nullopt;
            got += static_cast<std::size_t>(n);
        }
        return out;
    }
    // One link frame's payload from the session.
    std::optional<Bytes> readFrame() {
        auto header = read(4);
        if (!header) return std::nullopt;
        auto& h = *header;
        std::size_t length =
            (std::size_t(h[0]) << 24) | (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | h[3];
        return read(length);
    }
    // Reads and drops what the session still sends, until it closes.
    void drain() {
        while (read(4096, std::chrono::milliseconds(2000))) {
        }
    }
};

inline Bytes linkFrame(const Bytes& payload) {
    auto n = static_cast<std::uint32_t>(payload.size());
    Bytes out{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace sv::sender
