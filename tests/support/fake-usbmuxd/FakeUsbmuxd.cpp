/*
 * Plays the USB multiplexing daemon on a Unix socket, with one background thread running an asio
 * context. Each accepted client gets a serve() coroutine that reads requests and answers through
 * the connection's write queue; a Connect can turn the connection into a lockdown peer or a TCP
 * relay, which then owns it until it closes. Settings and recorded requests are shared under a
 * mutex, while sockets, the acceptor and held answers belong to the io thread, which public
 * methods reach through onIo(). stop() closes the sockets but leaves the context running, so
 * start() can listen again.
 */
#include "fake-usbmuxd/FakeUsbmuxd.h"

#include "usb/Usbmux.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace sv::testing {

using usb::Plist;
using usb::Usbmux;
using Socket = asio::local::stream_protocol::socket;
using asio::use_awaitable;

namespace {

// One client connection with a write queue, so that replies and events
// pushed from several places never interleave on the wire.
struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(Socket s) : socket(std::move(s)) {}
    Socket socket;
    std::deque<std::string> outbox;
    // True while a writer() coroutine is draining outbox; it keeps a second one from starting.
    bool writing = false;
    bool listening = false;
};

}  // namespace

struct FakeUsbmuxd::Impl : std::enable_shared_from_this<Impl> {
    // Its flows hold the Impl, so the context is destroyed by hand (which
    // destroys those flows) rather than by the Impl's own destructor.
    std::unique_ptr<asio::io_context> owned = std::make_unique<asio::io_context>();
    // Refers into owned, so it must not be used once the destructor has reset that pointer.
    asio::io_context& io = *owned;
    // Keeps run() from returning when there is nothing to wait for, as between stop() and start().
    asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
    std::thread thread;
    std::filesystem::path folder;
    std::string path;
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor;  // io thread only
    std::set<std::shared_ptr<Conn>> conns;                              // io thread only
    // Tunnels whose name answer waits for releaseLockdown(), each with the bytes to send.
    std::vector<std::pair<std::shared_ptr<Conn>, std::string>> heldLockdown;  // io thread only

    mutable std::mutex mutex;  // guards everything below
    std::vector<Device> devices;
    bool announce = false;
    std::optional<std::string> listReply;
    ConnectHandler connectHandler;
    std::map<std::uint16_t, std::uint16_t> bridges;
    std::map<std::int64_t, std::string> lockdownReplies;
    bool holdLockdown = false;
    bool silent = false;
    // 0 means that each message goes out in one write.
    std::size_t chunk = 0;
    std::vector<Request> received;
    std::vector<std::string> lockdownReceived;
    std::size_t lockdownClosed = 0;
    // Mirrors the number of connections with listening set, so that other threads can read it
    // without touching conns.
    std::size_t listeners = 0;

    // Runs fn on the io thread and blocks until it is done; its result or exception comes back
    // through the future. Blocking is what lets callers capture locals by reference. Called from
    // the io thread, for example inside a connect handler, it would wait for itself forever. The
    // caller must not hold the mutex either, since work on the io thread may need it.
    template <class F>
    auto onIo(F fn) {
        using R = decltype(fn());
        std::packaged_task<R()> task(std::move(fn));
        auto future = task.get_future();
        asio::post(io, [&task] { task(); });
        return future.get();
    }

    void listen() {
        // Binding fails if the path exists, so a leftover socket file has to go first.
        std::filesystem::remove(path);
        acceptor = std::make_unique<asio::local::stream_protocol::acceptor>(io);
        asio::local::stream_protocol::endpoint endpoint(path);
        acceptor->open(endpoint.protocol());
        acceptor->bind(endpoint);
        acceptor->listen();
        asio::co_spawn(io, acceptLoop(shared_from_this(), acceptor.get()), asio::detached);
    }

    static asio::awaitable<void> acceptLoop(std::shared_ptr<Impl> self, asio::local::stream_protocol::acceptor* acceptor) {
        for (;;) {
            // as_tuple delivers the error as a value, so closing the acceptor ends the loop with a
            // plain return.
            auto [ec, socket] = co_await acceptor->async_accept(asio::experimental::as_tuple(use_awaitable));
            if (ec) co_return;  // closed by stop()
            auto conn = std::make_shared<Conn>(std::move(socket));
            self->conns.insert(conn);
            asio::co_spawn(self->io, serve(self, conn), asio::detached);
        }
    }

    // May run more than once for a connection, since both relay directions, serve() and closeAll()
    // can all reach it. Clearing listening before the decrement keeps the count right, and closing
    // or erasing again does nothing. Closing also aborts pending reads and writes, which is how
    // the other coroutines on this socket learn to finish. It takes the mutex, so callers must not
    // hold it.
    void drop(const std::shared_ptr<Conn>& conn) {
        std::error_code ignored;
        conn->socket.close(ignored);
        if (conn->listening) {
            conn->listening = false;
            std::lock_guard lock(mutex);
            --listeners;
        }
        conns.erase(conn);
    }

    // Io thread only. Bytes for a closed connection are discarded. The flag is set before the
    // writer starts, so a second call in between just adds to the queue and order is kept.
    void enqueue(const std::shared_ptr<Conn>& conn, std::string bytes) {
        if (bytes.empty() || !conn->socket.is_open()) return;
        conn->outbox.push_back(std::move(bytes));
        if (!conn->writing) {
            conn->writing = true;
            asio::co_spawn(io, writer(shared_from_this(), conn), asio::detached);
        }
    }

    static asio::awaitable<void> writer(std::shared_ptr<Impl> self, std::shared_ptr<Conn> conn) {
        // The chunk size is read once per writer, so a change made while it drains the queue
        // applies from the next writer on.
        std::size_t chunk;
        {
            std::lock_guard lock(self->mutex);
            chunk = self->chunk;
        }
        // Tested again after each message, so anything queued during a wait is sent by this same
        // writer.
        while (!conn->outbox.empty()) {
            std::string bytes = std::move(conn->outbox.front());
            conn->outbox.pop_front();
            // With chunk 4, a 10-byte message goes out as 4, 4 and 2 bytes. With chunk 0 the step
            // is 10 and there is a single write.
            std::size_t step = chunk == 0 ? bytes.size() : chunk;
            for (std::size_t at = 0; at < bytes.size(); at += step) {
                auto [ec, n] = co_await asio::async_write(conn->socket, asio::buffer(bytes.data() + at, std::min(step, bytes.size() - at)),
                                                          asio::experimental::as_tuple(use_awaitable));
                // The rest of the queue is useless after a failed write. Dropping the connection
                // is left to the coroutine that reads from it.
                if (ec) {
                    conn->outbox.clear();
                    conn->writing = false;
                    co_return;
                }
                if (chunk != 0) {
                    asio::steady_timer pause(self->io, std::chrono::microseconds(300));
                    co_await pause.async_wait(asio::experimental::as_tuple(use_awaitable));
                }
            }
        }
        conn->writing = false;
    }

    // The loop ends in two ways: an exception, which leads to drop() below, or a Connect that
    // handed the connection over. Messages of other types are recorded and get no answer.
    static asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Conn> conn) {
        try {
            for (;;) {
                Plist request = co_await Usbmux::readMessage(conn->socket);
                std::string type = request["MessageType"].string().value_or("");
                bool quiet;
                {
                    // Recorded before any answer is queued, so a client that has its reply can
                    // rely on the request being counted. Silent mode is checked afterwards and
                    // still records.
                    std::lock_guard lock(self->mutex);
                    self->received.push_back(Request{type, request.clone()});
                    quiet = self->silent;
                }
                if (quiet) continue;
                if (type == "ListDevices") {
                    self->enqueue(conn, self->listAnswer());
                } else if (type == "Listen") {
                    self->startListening(conn);
                } else if (type == "Connect") {
                    // Returns without drop(), because connect() has already dropped the connection
                    // on each path that gives true.
                    if (co_await self->connect(conn, request)) co_return;
                }
            }
        } catch (...) {
        }
        self->drop(conn);
    }

    std::string listAnswer() {
        std::lock_guard lock(mutex);
        return listReply ? *listReply : deviceListMessage(devices);
    }

    void startListening(const std::shared_ptr<Conn>& conn) {
        std::string answer = resultMessage(0);
        {
            std::lock_guard lock(mutex);
            // The Result and the Attached messages are joined in one string, so they form a single
            // queue entry and no other event can fall between them.
            conn->listening = true;
            ++listeners;
            if (announce)
                for (const auto& d : devices) answer += attachedMessage(d);
        }
        enqueue(conn, std::move(answer));
    }

    void toListeners(const std::string& bytes) {
        for (const auto& conn : conns)
            if (conn->listening) enqueue(conn, bytes);
    }

    // Answers one Connect; true when the connection now belongs to a tunnel.
    asio::awaitable<bool> connect(std::shared_ptr<Conn> conn, const Plist& request) {
        // Missing fields become device -1 and port 0, which then go through the usual decision
        // instead of failing.
        auto deviceID = request["DeviceID"].integer().value_or(-1);
        // The port travels with its two bytes swapped: a request carrying 32498 (0x7EF2) means
        // port 62078 (0xF27E).
        auto port = usb::swapPortBytes(static_cast<std::uint16_t>(request["PortNumber"].integer().value_or(0)));
        ConnectReply reply = decide(deviceID, port);
        switch (reply.kind) {
            case ConnectReply::Kind::result:
                enqueue(conn, resultMessage(reply.number));
                co_return false;
            case ConnectReply::Kind::raw:
                // Empty raw bytes mean closing without an answer. Returning true stops serve()
                // from reading the closed socket.
                if (reply.raw.empty()) {
                    drop(conn);
                    co_return true;
                }
                enqueue(conn, reply.raw);
                co_return false;
            case ConnectReply::Kind::silent:
                // No answer, but serve() goes on reading, so the client can send further requests
                // on this connection.
                co_return false;
            case ConnectReply::Kind::lockdown:
                // Queued before the peer starts, so the Result precedes any lockdown bytes.
                // serve() stays suspended in this call, which leaves the peer as the socket's sole
                // reader.
                enqueue(conn, resultMessage(0));
                co_await lockdownPeer(conn, deviceID);
                co_return true;
            case ConnectReply::Kind::bridge:
                enqueue(conn, resultMessage(0));
                co_await relay(conn, reply.tcpPort);
                co_return true;
        }
        co_return false;
    }

    // The handler is copied and called without the lock, so it may itself call methods that take
    // the mutex, such as devices(). It runs on the io thread, so it must not call those that use
    // onIo(), such as attach().
    ConnectReply decide(std::int64_t deviceID, std::uint16_t port) {
        ConnectHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = connectHandler;
        }
        if (handler)
            if (auto chosen = handler(deviceID, port)) return *chosen;
        std::lock_guard lock(mutex);
        bool known = false;
        for (const auto& d : devices) known = known || d.deviceID == deviceID;
        // The order decides overlaps: an unknown device gets 2 even on a bridged port, and the
        // lockdown port goes to the peer even if bridge() was given that number.
        if (!known) return ConnectReply::result(2);
        if (port == Usbmux::lockdownPort) return ConnectReply::lockdown();
        if (auto it = bridges.find(port); it != bridges.end()) return ConnectReply::bridgeTo(it->second);
        return ConnectReply::result(3);
    }

    // Answers the first request on a tunnel, then reads and discards whatever follows. Errors are
    // thrown so that each ending passes through the same count and drop at the bottom.
    asio::awaitable<void> lockdownPeer(std::shared_ptr<Conn> conn, std::int64_t deviceID) {
        try {
            std::string lengthBytes = co_await Usbmux::receive(conn->socket, 4);
            std::uint32_t n = 0;
            // The length is big-endian: bytes 00 00 01 2C give 300. The cast prevents a signed
            // char of 0x80 or more from setting the upper bits.
            for (char c : lengthBytes) n = (n << 8) | static_cast<std::uint8_t>(c);
            // Bounds the body before it is read, so a garbled length can't make the peer wait for
            // gigabytes.
            if (n > 1'000'000) throw std::runtime_error("oversized lockdown request");
            std::string body = co_await Usbmux::receive(conn->socket, n);
            std::optional<std::string> reply;
            bool hold;
            {
                std::lock_guard lock(mutex);
                lockdownReceived.push_back(body);
                hold = holdLockdown;
                // A scripted reply wins over the device's name. With neither, reply stays empty
                // and the throw below closes the tunnel unanswered.
                if (auto it = lockdownReplies.find(deviceID); it != lockdownReplies.end()) {
                    reply = it->second;
                } else {
                    for (const auto& d : devices)
                        if (d.deviceID == deviceID && d.name) reply = nameReply(*d.name);
                }
            }
            if (!reply) throw std::runtime_error("no name");
            // A held answer doesn't suspend this coroutine. It goes on to the read loop, so a
            // client that gives up while waiting is still noticed and counted.
            if (hold)
                heldLockdown.emplace_back(conn, *reply);
            else
                enqueue(conn, *reply);
            // Stay until the client closes its tunnel.
            char sink[256];
            // Without as_tuple, end of file and errors arrive as exceptions, and these are the way
            // out of this loop.
            for (;;) co_await conn->socket.async_read_some(asio::buffer(sink), use_awaitable);
        } catch (...) {
        }
        {
            // The scope must end before drop(), which may lock the same non-recursive mutex.
            std::lock_guard lock(mutex);
            ++lockdownClosed;
        }
        drop(conn);
    }

    // Result 0 is already queued when the TCP connection is attempted, so a refused port shows up
    // as a closed tunnel, not as an error Result.
    asio::awaitable<void> relay(std::shared_ptr<Conn> conn, std::uint16_t tcpPort) {
        // Shared because two coroutines use it and either may finish last.
        auto tcp = std::make_shared<asio::ip::tcp::socket>(io);
        auto [ec] = co_await tcp->async_connect({asio::ip::address_v4::loopback(), tcpPort}, asio::experimental::as_tuple(use_awaitable));
        if (ec) {
            drop(conn);
            co_return;
        }
        // Device to client through the write queue (which keeps the Result first).
        asio::co_spawn(io, [](std::shared_ptr<Impl> self, std::shared_ptr<Conn> conn, std::shared_ptr<asio::ip::tcp::socket> tcp) -> asio::awaitable<void> {
            char buf[16384];
            for (;;) {
                auto [e, n] = co_await tcp->async_read_some(asio::buffer(buf), asio::experimental::as_tuple(use_awaitable));
                if (e) break;
                self->enqueue(conn, std::string(buf, n));
            }
            // Closing the client side ends the loop below, which then closes the TCP socket. In
            // the other direction, closing TCP ends this coroutine's read.
            self->drop(conn);
        }(shared_from_this(), conn, tcp), asio::detached);
        char buf[16384];
        for (;;) {
            auto [e, n] = co_await conn->socket.async_read_some(asio::buffer(buf), asio::experimental::as_tuple(use_awaitable));
            if (e) break;
            auto [we, wn] = co_await asio::async_write(*tcp, asio::buffer(buf, n), asio::experimental::as_tuple(use_awaitable));
            if (we) break;
        }
        std::error_code ignored;
        tcp->close(ignored);
        drop(conn);
    }

    void closeAll(bool listenersOnly) {
        // Collected first, because drop() erases from conns and would invalidate the iterator. The
        // copies also keep each connection alive during its drop.
        std::vector<std::shared_ptr<Conn>> victims;
        for (const auto& c : conns)
            if (!listenersOnly || c->listening) victims.push_back(c);
        for (const auto& c : victims) drop(c);
    }
};

FakeUsbmuxd::FakeUsbmuxd() : impl_(std::make_shared<Impl>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "sv-usbmuxd-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    impl_->folder = pattern;
    impl_->path = (impl_->folder / "usbmuxd").string();
    // The thread holds a raw pointer, so it doesn't keep the Impl alive; the destructor joins it
    // before letting go. It must be running before start(), which waits for work on it.
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
    start();
}

FakeUsbmuxd::~FakeUsbmuxd() {
    stop();
    // Held connections own sockets that belong to the context, so they must be released before it
    // is destroyed.
    impl_->onIo([&] { impl_->heldLockdown.clear(); });
    // The guard is released while its context still exists. stop() then makes run() return even if
    // coroutines are waiting, and the join ensures that nobody uses the context when it is
    // destroyed.
    impl_->guard.reset();
    impl_->io.stop();
    impl_->thread.join();
    // Frees suspended coroutines and their references to the Impl. impl_ still holds one, so the
    // Impl outlives this call.
    impl_->owned.reset();
    std::error_code ignored;
    std::filesystem::remove_all(impl_->folder, ignored);
}

const std::string& FakeUsbmuxd::socketPath() const { return impl_->path; }

void FakeUsbmuxd::setDevices(std::vector<Device> devices) {
    std::lock_guard lock(impl_->mutex);
    impl_->devices = std::move(devices);
}

std::vector<FakeUsbmuxd::Device> FakeUsbmuxd::devices() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->devices;
}

void FakeUsbmuxd::attach(Device device) {
    {
        std::lock_guard lock(impl_->mutex);
        auto& list = impl_->devices;
        // A replaced device moves to the end of the list, so the device order can change.
        std::erase_if(list, [&](const Device& d) { return d.deviceID == device.deviceID; });
        list.push_back(device);
    }
    // Sent after the list is updated, so a client that reacts with ListDevices finds the device.
    // The lock is released first, because this call waits for the io thread, which may itself be
    // waiting for the mutex.
    sendToListeners(attachedMessage(device));
}

void FakeUsbmuxd::detach(std::int64_t deviceID) {
    {
        std::lock_guard lock(impl_->mutex);
        std::erase_if(impl_->devices, [&](const Device& d) { return d.deviceID == deviceID; });
    }
    sendToListeners(detachedMessage(deviceID));
}

void FakeUsbmuxd::setAnnounceOnListen(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->announce = on;
}

// nullopt brings back the list built from the devices.
void FakeUsbmuxd::setListReply(std::optional<std::string> rawMessage) {
    std::lock_guard lock(impl_->mutex);
    impl_->listReply = std::move(rawMessage);
}

void FakeUsbmuxd::setConnectHandler(ConnectHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->connectHandler = std::move(handler);
}

void FakeUsbmuxd::bridge(std::uint16_t devicePort, std::uint16_t tcpPort) {
    std::lock_guard lock(impl_->mutex);
    impl_->bridges[devicePort] = tcpPort;
}

// nullopt removes the scripted bytes, so the device's own name is answered again.
void FakeUsbmuxd::setLockdownReply(std::int64_t deviceID, std::optional<std::string> rawReply) {
    std::lock_guard lock(impl_->mutex);
    if (rawReply)
        impl_->lockdownReplies[deviceID] = std::move(*rawReply);
    else
        impl_->lockdownReplies.erase(deviceID);
}

void FakeUsbmuxd::setHoldLockdown(bool hold) {
    std::lock_guard lock(impl_->mutex);
    impl_->holdLockdown = hold;
}

void FakeUsbmuxd::releaseLockdown() {
    // Turned off first: otherwise a request arriving after the flush would be held with nothing
    // left to release it.
    setHoldLockdown(false);
    impl_->onIo([&] {
        // enqueue() ignores tunnels that have closed in the meantime.
        for (auto& [conn, reply] : impl_->heldLockdown) impl_->enqueue(conn, reply);
        impl_->heldLockdown.clear();
    });
}

void FakeUsbmuxd::setSilent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

void FakeUsbmuxd::setWriteChunk(std::size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->chunk = bytes;
}

void FakeUsbmuxd::sendToListeners(std::string raw) {
    impl_->onIo([&] { impl_->toListeners(raw); });
}

void FakeUsbmuxd::closeListeners() {
    impl_->onIo([&] { impl_->closeAll(true); });
}

// Calling it twice is harmless. Devices, settings and recorded requests survive, so a later
// start() continues with them.
void FakeUsbmuxd::stop() {
    impl_->onIo([&] {
        if (impl_->acceptor) {
            std::error_code ignored;
            impl_->acceptor->close(ignored);
            impl_->acceptor.reset();
        }
        impl_->closeAll(false);
        std::error_code ignored;
        std::filesystem::remove(impl_->path, ignored);
    });
}

// Does nothing while already listening. An error from binding or listening reaches the caller
// through onIo().
void FakeUsbmuxd::start() {
    impl_->onIo([&] {
        if (!impl_->acceptor) impl_->listen();
    });
}

// Bodies are duplicated with clone(), so the result is a snapshot that later requests don't
// change.
std::vector<FakeUsbmuxd::Request> FakeUsbmuxd::requests() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Request> copy;
    for (const auto& r : impl_->received) copy.push_back(Request{r.messageType, r.body.clone()});
    return copy;
}

std::size_t FakeUsbmuxd::count(std::string_view messageType) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (const auto& r : impl_->received) n += r.messageType == messageType;
    return n;
}

std::size_t FakeUsbmuxd::closedLockdownTunnels() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lockdownClosed;
}

std::vector<std::string> FakeUsbmuxd::lockdownRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lockdownReceived;
}

std::size_t FakeUsbmuxd::listenerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->listeners;
}

// The condition runs on the calling thread without the lock, so it may use count() and similar
// methods. It is tested before the clock, so even a zero timeout checks it once.
bool FakeUsbmuxd::waitFor(const std::function<bool()>& condition, Duration timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string FakeUsbmuxd::message(const Plist& body, usb::UsbmuxHeader header) {
    return usb::encodeUsbmuxMessage(body, header);
}

std::string FakeUsbmuxd::resultMessage(std::int64_t number) {
    Plist body = Plist::dict();
    body.set("MessageType", Plist::string("Result"));
    body.set("Number", Plist::integer(number));
    return message(body);
}

// Used for both Attached events and list entries, so a device looks the same in each.
Plist FakeUsbmuxd::properties(const Device& device) {
    Plist p = Plist::dict();
    p.set("ConnectionType", Plist::string(device.connectionType));
    p.set("DeviceID", Plist::integer(device.deviceID));
    p.set("SerialNumber", Plist::string(device.udid));
    p.set("ProductID", Plist::integer(0x12a8));
    return p;
}

std::string FakeUsbmuxd::attachedMessage(const Device& device) {
    Plist body = Plist::dict();
    body.set("MessageType", Plist::string("Attached"));
    body.set("DeviceID", Plist::integer(device.deviceID));
    body.set("Properties", properties(device));
    return message(body);
}

std::string FakeUsbmuxd::detachedMessage(std::int64_t deviceID) {
    Plist body = Plist::dict();
    body.set("MessageType", Plist::string("Detached"));
    body.set("DeviceID", Plist::integer(deviceID));
    return message(body);
}

// Each entry has the same fields as an Attached event. No devices gives an empty DeviceList, not a
// missing one.
std::string FakeUsbmuxd::deviceListMessage(const std::vector<Device>& devices) {
    Plist list = Plist::array();
    for (const auto& d : devices) {
        Plist entry = Plist::dict();
        entry.set("DeviceID", Plist::integer(d.deviceID));
        entry.set("MessageType", Plist::string("Attached"));
        entry.set("Properties", properties(d));
        list.append(std::move(entry));
    }
    Plist body = Plist::dict();
    body.set("DeviceList", std::move(list));
    return message(body);
}

std::string FakeUsbmuxd::lockdownFrame(const Plist& body) { return usb::encodeLockdownFrame(body); }

// Uses lockdown framing, not the header that message() adds, because it travels inside a tunnel
// after Result 0.
std::string FakeUsbmuxd::nameReply(std::string_view name) {
    Plist body = Plist::dict();
    body.set("Key", Plist::string("DeviceName"));
    body.set("Request", Plist::string("GetValue"));
    body.set("Value", Plist::string(name));
    return lockdownFrame(body);
}

}  // namespace sv::testing
