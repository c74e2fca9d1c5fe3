/*
 * Runs a TCP or Unix-domain byte stream as a state machine with a queue of reads and a queue of
 * writes. Public calls post their work to the executor; start() dials or goes straight to ready,
 * and each pump then runs one operation at a time and starts the next when it completes. Once
 * failed or cancelled, the pumps complete what is queued with operation_aborted. The mutex guards
 * the state and the queues, but not the socket, the resolver or the read buffer, so the executor
 * must not run two handlers at once.
 */
#include "platform/net/Connection.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <unistd.h>

namespace sv::net {

const char* toString(ConnectionState state) {
    switch (state) {
        case ConnectionState::setup: return "setup";
        case ConnectionState::preparing: return "preparing";
        case ConnectionState::waiting: return "waiting";
        case ConnectionState::ready: return "ready";
        case ConnectionState::failed: return "failed";
        case ConnectionState::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

std::string Endpoint::describe() const {
    // Only an IPv6 literal has a colon in the host, and brackets keep it apart from the port:
    // "::1" with port 80 gives "[::1]:80".
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::string describeError(const std::error_code& error) {
    // The category is needed with the number, since different categories reuse the same values.
    // The end of a stream reads "End of file (asio.misc 2)".
    return error.message() + " (" + error.category().name() + " " + std::to_string(error.value()) + ")";
}

namespace {
// The two final states: setState() refuses to leave them.
bool isTerminal(ConnectionState s) { return s == ConnectionState::failed || s == ConnectionState::cancelled; }
}  // namespace

Connection::Connection(asio::any_io_executor executor, Socket socket, std::optional<Endpoint> dial,
                       std::string description)
    : executor_(std::move(executor)),
      socket_(std::move(socket)),
      dial_(std::move(dial)),
      description_(std::move(description)) {}

// Pending operations and posted calls hold a shared pointer to the connection, so none is
// outstanding here.
Connection::~Connection() {
    std::error_code ignored;
    std::visit([&](auto& s) { s.close(ignored); }, socket_);
}

std::shared_ptr<Connection> Connection::tcp(asio::any_io_executor executor, Endpoint endpoint) {
    // Made before the endpoint is moved into the connection.
    auto description = endpoint.describe();
    asio::ip::tcp::socket socket(executor);
    return std::shared_ptr<Connection>(
        new Connection(executor, Socket(std::move(socket)), std::move(endpoint), std::move(description)));
}

std::shared_ptr<Connection> Connection::adopt(asio::local::stream_protocol::socket socket, std::string description) {
    // Read before the socket is moved from. Having no endpoint to dial is what makes start() go
    // straight to ready.
    auto executor = socket.get_executor();
    return std::shared_ptr<Connection>(
        new Connection(executor, Socket(std::move(socket)), std::nullopt, std::move(description)));
}

std::shared_ptr<Connection> Connection::adopt(asio::ip::tcp::socket socket, std::string description) {
    auto executor = socket.get_executor();
    return std::shared_ptr<Connection>(
        new Connection(executor, Socket(std::move(socket)), std::nullopt, std::move(description)));
}

std::shared_ptr<Connection> Connection::adoptUnixFd(asio::any_io_executor executor, int fd, std::string description) {
    asio::local::stream_protocol::socket socket(executor);
    std::error_code error;
    socket.assign(asio::local::stream_protocol(), fd, error);
    // The descriptor belongs to this function from the call on, so it is closed here if the socket
    // does not take it. The caller still gets a connection, which fails through its state.
    if (error) {
        ::close(fd);
        auto connection = adopt(std::move(socket), std::move(description));
        // Report the broken descriptor through the usual path once started.
        asio::post(executor, [connection, error] { connection->fail(error); });
        return connection;
    }
    return adopt(std::move(socket), std::move(description));
}

// The handler is kept as long as the connection. One that captures a shared pointer to the
// connection keeps it alive until it is replaced.
void Connection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

ConnectionState Connection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Connection::start() {
    asio::post(executor_, [self = shared_from_this()] {
        {
            std::lock_guard lock(self->mutex_);
            // A second start() does nothing, nor does one after cancel(). Since started_ is not
            // reset, a connection that ended up waiting cannot be dialled again; that takes a new
            // one.
            if (self->started_ || isTerminal(self->state_)) return;
            self->started_ = true;
        }
        if (self->dial_) {
            self->setState(ConnectionState::preparing);
            self->dial();
        } else {
            self->becomeReady();
        }
    });
}

// Runs on the executor. Repeated states are not reported. The handler is copied and called outside
// the lock, because the mutex is not recursive and a handler that asks for state() would otherwise
// deadlock.
void Connection::setState(ConnectionState state, std::error_code error) {
    StateHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (isTerminal(state_)) return;
        if (state_ == state) return;
        state_ = state;
        handler = stateHandler_;
    }
    if (handler) handler(state, error);
}

void Connection::dial() {
    resolver_ = std::make_unique<asio::ip::tcp::resolver>(executor_);
    auto self = shared_from_this();
    resolver_->async_resolve(
        dial_->host, std::to_string(dial_->port), asio::ip::tcp::resolver::numeric_service,
        [self](std::error_code error, asio::ip::tcp::resolver::results_type results) {
            // A cancel() may have come in while the lookup ran; its state must stand and the
            // closed socket must not be opened again.
            if (self->state() != ConnectionState::preparing) return;
            if (error) {
                self->setState(ConnectionState::waiting, error);
                return;
            }
            auto& socket = std::get<asio::ip::tcp::socket>(self->socket_);
            // Tries the resolved addresses in turn until one accepts; the error is that of the
            // last attempt.
            asio::async_connect(socket, results, [self](std::error_code error, const asio::ip::tcp::endpoint&) {
                if (self->state() != ConnectionState::preparing) return;
                if (error) {
                    self->closeSocket();
                    self->setState(ConnectionState::waiting, error);
                    return;
                }
                std::error_code ignored;
                // Sends small frames at once instead of holding them back to be merged. The stream
                // also works without the option, so an error is ignored.
                std::get<asio::ip::tcp::socket>(self->socket_).set_option(asio::ip::tcp::no_delay(true), ignored);
                self->becomeReady();
            });
        });
}

// Reports ready first, then starts whatever was queued while the connection was not ready yet.
void Connection::becomeReady() {
    setState(ConnectionState::ready);
    pumpReads();
    pumpWrites();
}

// Does not pump the queues itself. Closing the socket aborts the operation in flight in the other
// direction, and its completion drains that queue.
void Connection::fail(std::error_code error) {
    if (isTerminal(state())) return;
    closeSocket();
    setState(ConnectionState::failed, error);
}

void Connection::closeSocket() {
    std::error_code ignored;
    std::visit(
        [&](auto& s) {
            // Fails harmlessly on a socket that is not connected. Closing then makes operations in
            // flight complete with operation_aborted.
            s.shutdown(asio::socket_base::shutdown_both, ignored);
            s.close(ignored);
        },
        socket_);
    if (resolver_) resolver_->cancel();
}

void Connection::receive(std::size_t length, ReceiveHandler handler) {
    asio::post(executor_, [self = shared_from_this(), length, handler = std::move(handler)]() mutable {
        {
            std::lock_guard lock(self->mutex_);
            self->reads_.push_back({length, std::move(handler)});
        }
        self->pumpReads();
    });
}

void Connection::pumpReads() {
    PendingRead* next = nullptr;
    ConnectionState state;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        // One read at a time: all reads share readBuffer_, and their order is the order of the
        // bytes.
        if (reading_ || reads_.empty()) return;
        if (state != ConnectionState::ready && !isTerminal(state)) return;
        reading_ = true;
        next = &reads_.front();
    }
    auto self = shared_from_this();
    // Takes the read off the queue before calling its handler, without the lock, so the handler
    // may ask for more. The next read starts after the handler returns.
    auto finish = [self](std::optional<Bytes> data, std::error_code error) {
        ReceiveHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = std::move(self->reads_.front().handler);
            self->reads_.pop_front();
            self->reading_ = false;
        }
        if (handler) handler(std::move(data), error);
        self->pumpReads();
    };
    // Posted, not called directly, so a long queue is emptied step by step and not by nested
    // calls.
    if (isTerminal(state)) {
        // A stream that is gone completes every read asked of it with an error.
        asio::post(executor_, [finish] { finish(std::nullopt, asio::error::operation_aborted); });
        return;
    }
    readBuffer_.assign(next->length, 0);
    std::visit(
        [&](auto& socket) {
            asio::async_read(socket, asio::buffer(readBuffer_),
                             [self, finish](std::error_code error, std::size_t count) {
                                 std::optional<Bytes> data;
                                 // A stream that ends after 3 of 8 bytes gives those 3 together
                                 // with eof. A read of length 0 gives no data and no error.
                                 if (count > 0) data = Bytes(self->readBuffer_.begin(), self->readBuffer_.begin() + count);
                                 // The read may have succeeded just before cancel() ran; its
                                 // caller is still told that the stream was cancelled.
                                 if (self->state() == ConnectionState::cancelled) error = asio::error::operation_aborted;
                                 // The end of the peer's data does not fail the connection, as
                                 // sending may still work. An aborted read results from our own
                                 // close.
                                 if (error && error != asio::error::eof && error != asio::error::operation_aborted)
                                     self->fail(error);
                                 finish(std::move(data), error);
                             });
        },
        socket_);
}

void Connection::send(Bytes data, SendCompletion completion) {
    {
        std::lock_guard lock(mutex_);
        // Queued in the caller's thread, unlike reads, so the order of send() calls is fixed
        // before anything is posted.
        writes_.push_back({std::move(data), std::move(completion)});
    }
    asio::post(executor_, [self = shared_from_this()] { self->pumpWrites(); });
}

void Connection::pumpWrites() {
    ConnectionState state;
    PendingWrite* front = nullptr;
    {
        std::lock_guard lock(mutex_);
        state = state_;
        if (writing_ || writes_.empty()) return;
        if (state != ConnectionState::ready && !isTerminal(state)) return;
        // A large write may take several steps, and a second one started meanwhile could mix its
        // bytes in between.
        writing_ = true;
        // Stays in place (and its buffer valid) until the write completes:
        // other threads only append.
        front = &writes_.front();
    }
    auto self = shared_from_this();
    auto finish = [self](std::error_code error) {
        SendCompletion completion;
        {
            std::lock_guard lock(self->mutex_);
            completion = std::move(self->writes_.front().completion);
            self->writes_.pop_front();
            self->writing_ = false;
        }
        if (completion) completion(error);
        self->pumpWrites();
    };
    if (isTerminal(state)) {
        asio::post(executor_, [finish] { finish(asio::error::operation_aborted); });
        return;
    }
    std::visit(
        [&](auto& socket) {
            asio::async_write(socket, asio::buffer(front->data), [self, finish](std::error_code error, std::size_t) {
                if (self->state() == ConnectionState::cancelled) error = asio::error::operation_aborted;
                // Unlike a read, a write has no harmless end of stream: each error except our own
                // abort fails the connection.
                if (error && error != asio::error::operation_aborted) self->fail(error);
                finish(error);
            });
        },
        socket_);
}

void Connection::cancel() {
    asio::post(executor_, [self = shared_from_this()] {
        if (isTerminal(self->state())) return;
        self->closeSocket();
        self->setState(ConnectionState::cancelled);
        // The state is final by now, so idle queues are emptied with errors. If an operation is
        // still in flight, its pump returns at once and the aborted completion continues from
        // there.
        self->pumpReads();
        self->pumpWrites();
    });
}

}  // namespace sv::net
