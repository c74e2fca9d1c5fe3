#pragma once
// One bidirectional byte stream (a TCP connection, or an already-connected
// Unix-domain stream such as a USB tunnel) with the states the session logic
// relies on: ready, waiting (the peer cannot be reached for now), failed and
// cancelled; exact-length reads; and a FIFO write queue, so that the order in
// which frames are handed over is the order in which they reach the wire.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace sv::net {

enum class ConnectionState { setup, preparing, waiting, ready, failed, cancelled };
const char* toString(ConnectionState state);

// A host (name or literal address) and a TCP port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    // "host:port", with brackets around an IPv6 literal.
    std::string describe() const;
    bool operator==(const Endpoint&) const = default;
};

// The textual description of an error, as log lines print it.
std::string describeError(const std::error_code& error);

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Called on the connection's executor for every state change.
    using StateHandler = std::function<void(ConnectionState, std::error_code)>;
    // `data` holds what was read (possibly less than asked for when `error`
    // is set; nullopt when nothing was read).
    using ReceiveHandler = std::function<void(std::optional<Bytes> data, std::error_code error)>;
    // `error` is empty once the bytes were handed to the system.
    using SendCompletion = std::function<void(std::error_code error)>;

    // A plain TCP connection (no delay set) to `endpoint`; dials at start().
    // A peer that cannot be reached puts it into `waiting` with the error; it
    // does not retry by itself.
    static std::shared_ptr<Connection> tcp(asio::any_io_executor executor, Endpoint endpoint);
    // Streams that are connected already: ready from the start, no dial.
    static std::shared_ptr<Connection> adopt(asio::local::stream_protocol::socket socket, std::string description);
    static std::shared_ptr<Connection> adopt(asio::ip::tcp::socket socket, std::string description);
    // Takes ownership of a connected Unix-domain stream descriptor.
    static std::shared_ptr<Connection> adoptUnixFd(asio::any_io_executor executor, int fd, std::string description);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Install before start(). Delivered asynchronously, never inside a call.
    void setStateHandler(StateHandler handler);
    // Dials (TCP) or reports ready (adopted). Any thread.
    void start();
    // Reads exactly `length` bytes; reads complete in the order they were asked
    // for. Any thread; the handler runs on the executor.
    void receive(std::size_t length, ReceiveHandler handler);
    // Queues `data` behind everything queued before; written once ready.
    // Any thread; the completion runs on the executor.
    void send(Bytes data, SendCompletion completion = nullptr);
    // Closes the stream; pending reads and sends complete with an error and
    // the state becomes cancelled. Any thread; idempotent.
    void cancel();

    ConnectionState state() const;
    const std::string& description() const { return description_; }
    asio::any_io_executor executor() const { return executor_; }

private:
    using Socket = std::variant<asio::ip::tcp::socket, asio::local::stream_protocol::socket>;
    Connection(asio::any_io_executor executor, Socket socket, std::optional<Endpoint> dial, std::string description);

    void setState(ConnectionState state, std::error_code error = {});
    void dial();
    void becomeReady();
    void fail(std::error_code error);
    void pumpReads();
    void pumpWrites();
    void closeSocket();

    struct PendingRead {
        std::size_t length;
        ReceiveHandler handler;
    };
    struct PendingWrite {
        Bytes data;
        SendCompletion completion;
    };

    asio::any_io_executor executor_;
    Socket socket_;
    std::optional<Endpoint> dial_;
    std::string description_;

    // Guarded by mutex_: touched by callers on any thread and by the executor.
    mutable std::mutex mutex_;
    ConnectionState state_ = ConnectionState::setup;
    StateHandler stateHandler_;
    std::deque<PendingRead> reads_;
    std::deque<PendingWrite> writes_;
    bool reading_ = false;
    bool writing_ = false;
    bool started_ = false;

    std::unique_ptr<asio::ip::tcp::resolver> resolver_;
    Bytes readBuffer_;
};

}  // namespace sv::net
