/*
 * Drives Connection against real local peers: a blocking TCP listener on the loopback interface,
 * or the far end of a Unix socket pair. Connection callbacks put what they see into a StateLog or
 * Mailbox under a mutex, while the test thread waits there for up to 20 seconds, so a missing
 * callback becomes a failed assertion. The peer side uses plain blocking calls on the test thread.
 * A TCP test therefore starts its connection before it calls accept, which would otherwise wait
 * forever.
 */
#include "platform/net/Connection.h"

#include "core/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace sv::net {
namespace {

using Bytes = Connection::Bytes;

// Records states and waits for them with a generous timeout.
struct StateLog {
    std::mutex mutex;
    std::condition_variable changed;
    // The whole history is kept, not just the latest state, so a short-lived state is still found
    // by a wait that begins after it has passed.
    std::vector<ConnectionState> states;
    // Overwritten on every change, so it belongs to the latest state only.
    std::error_code lastError;

    Connection::StateHandler handler() {
        return [this](ConnectionState s, std::error_code e) {
            std::lock_guard lock(mutex);
            states.push_back(s);
            lastError = e;
            changed.notify_all();
        };
    }
    // Records the connection's states from its start on.
    void start(Connection& connection) {
        // The handler has to be in place before start, or the first state could be missed; the
        // refused-peer test relies on seeing preparing at the front.
        connection.setStateHandler(handler());
        connection.start();
    }
    // True once the state has been recorded at any time, even if the connection has moved on
    // since. A state already in the list returns without waiting.
    bool waitFor(ConnectionState s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(states.begin(), states.end(), s) != states.end();
        });
    }
};

// Collects callback results in the order they arrive. The tests read items without the lock, which
// holds only because they first wait for as many results as they asked for.
template <class T>
struct Mailbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> items;
    void put(T item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
        changed.notify_all();
    }
    // Waits for at least n items, so an extra callback does not make it fail.
    bool waitCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return items.size() >= n; });
    }
};

// A loopback listener run on its own thread with blocking calls.
struct Listener {
    // Declared before the acceptor, which is built from it. It is never run, as only blocking
    // calls are used.
    asio::io_context io;
    // Port 0 lets the kernel pick a free port, which port() reads back, so test runs do not
    // collide on a fixed number.
    asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    asio::ip::tcp::socket accept() { return acceptor.accept(); }
};

TEST(Connection, TcpBecomesReadyAndReadsExactLengthsAcrossSplitWrites) {
    SerialQueue queue("test.net");
    Listener listener;
    auto connection = Connection::tcp(queue.executor(), {"127.0.0.1", listener.port()});
    StateLog log;
    log.start(*connection);
    auto peer = listener.accept();
    ASSERT_TRUE(log.waitFor(ConnectionState::ready));

    Mailbox<Bytes> reads;
    connection->receive(4, [&](std::optional<Bytes> d, std::error_code e) {
        EXPECT_FALSE(e);
        // Missing data is stored as an empty buffer, so the count is still reached and the
        // comparison below shows the failure.
        reads.put(d.value_or(Bytes{}));
    });
    connection->receive(3, [&](std::optional<Bytes> d, std::error_code e) {
        EXPECT_FALSE(e);
        reads.put(d.value_or(Bytes{}));
    });
    // Two writes that do not line up with the two reads.
    asio::write(peer, asio::buffer(std::string("ab")));
    std::this_thread::yield();
    asio::write(peer, asio::buffer(std::string("cdefg")));
    ASSERT_TRUE(reads.waitCount(2));
    // The seven bytes arrive as 2 and 5 but are wanted as 4 and 3: the first read joins "ab" with
    // "cd", and the second gets the "efg" left over. A read that ended with the first arrival
    // would give just "ab".
    EXPECT_EQ(reads.items[0], (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(reads.items[1], (Bytes{'e', 'f', 'g'}));
}

TEST(Connection, SendsFromManyThreadsKeepTheOrderOfTheirHandOver) {
    SerialQueue queue("test.net");
    Listener listener;
    auto connection = Connection::tcp(queue.executor(), {"127.0.0.1", listener.port()});
    connection->start();
    auto peer = listener.accept();

    // Each sender hands over its frames under one lock, as the sealing path
    // does; the wire must show exactly that order.
    std::mutex sendLock;
    std::vector<std::uint32_t> handedOver;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                // Taking the number and calling send must happen under one lock; otherwise another
                // thread could send between the two, and the numbers would no longer describe the
                // hand-over order.
                std::lock_guard lock(sendLock);
                auto n = static_cast<std::uint32_t>(handedOver.size());
                handedOver.push_back(n);
                Bytes frame(1000, 0);
                // The number fills the first 4 bytes of the frame. Both ends are this process, so
                // byte order does not matter.
                std::memcpy(frame.data(), &n, 4);
                connection->send(std::move(frame));
            }
        });
    }
    // All 4 x 250 frames, a million bytes, are handed over before the peer reads any, so a send
    // that waited for its reader would keep these joins from returning.
    for (auto& t : threads) t.join();
    for (std::uint32_t expected = 0; expected < 1000; ++expected) {
        Bytes frame(1000);
        asio::read(peer, asio::buffer(frame));
        std::uint32_t n;
        std::memcpy(&n, frame.data(), 4);
        // Stops at the first frame out of place, as the ones after it would probably be wrong too.
        ASSERT_EQ(n, expected);
    }
}

TEST(Connection, SendCompletionReportsSuccessAndDataQueuedBeforeReadyIsWritten) {
    SerialQueue queue("test.net");
    Listener listener;
    auto connection = Connection::tcp(queue.executor(), {"127.0.0.1", listener.port()});
    Mailbox<std::error_code> done;
    // Sent before start, when there is no connection yet: the bytes must be kept and written once
    // it is ready.
    connection->send(Bytes{'h', 'i'}, [&](std::error_code e) { done.put(e); });
    connection->start();
    auto peer = listener.accept();
    ASSERT_TRUE(done.waitCount(1));
    EXPECT_FALSE(done.items[0]);
    char buffer[2];
    asio::read(peer, asio::buffer(buffer));
    EXPECT_EQ(std::string(buffer, 2), "hi");
}

TEST(Connection, RefusedPeerPutsTheConnectionIntoWaiting) {
    SerialQueue queue("test.net");
    std::uint16_t port;
    {
        Listener listener;
        // A port the kernel has just given out and that is closed again at the end of this block
        // makes a refusal very likely.
        port = listener.port();
    }  // closed: nothing listens there now
    auto connection = Connection::tcp(queue.executor(), {"127.0.0.1", port});
    StateLog log;
    log.start(*connection);
    ASSERT_TRUE(log.waitFor(ConnectionState::waiting));
    std::lock_guard lock(log.mutex);
    // A refused connect is reported through waiting, not failed, and still carries its cause.
    EXPECT_EQ(log.lastError, asio::error::connection_refused);
    EXPECT_EQ(log.states.front(), ConnectionState::preparing);
}

TEST(Connection, PeerCloseMidReadDeliversThePartialBytesWithAnError) {
    SerialQueue queue("test.net");
    Listener listener;
    auto connection = Connection::tcp(queue.executor(), {"127.0.0.1", listener.port()});
    StateLog log;
    log.start(*connection);
    {
        // The peer lives only in this block: its destructor closes the socket after three bytes,
        // so the read of ten below can never be filled.
        auto peer = listener.accept();
        ASSERT_TRUE(log.waitFor(ConnectionState::ready));
        asio::write(peer, asio::buffer(std::string("xyz")));
    }
    Mailbox<std::pair<std::optional<Bytes>, std::error_code>> reads;
    connection->receive(10, [&](std::optional<Bytes> d, std::error_code e) { reads.put({std::move(d), e}); });
    ASSERT_TRUE(reads.waitCount(1));
    // Error and data come together here: the caller gets the 3 bytes that arrived and also learns
    // that the other 7 will not.
    EXPECT_TRUE(reads.items[0].second);
    ASSERT_TRUE(reads.items[0].first.has_value());
    EXPECT_EQ(reads.items[0].first->size(), 3u);
}

TEST(Connection, CancelEndsPendingReadsAndReportsCancelledOnce) {
    SerialQueue queue("test.net");
    Listener listener;
    auto connection = Connection::tcp(queue.executor(), {"127.0.0.1", listener.port()});
    StateLog log;
    log.start(*connection);
    auto peer = listener.accept();
    ASSERT_TRUE(log.waitFor(ConnectionState::ready));
    Mailbox<std::error_code> reads;
    // The peer sends nothing, so only the cancel can end this read.
    connection->receive(4, [&](std::optional<Bytes>, std::error_code e) { reads.put(e); });
    connection->cancel();
    connection->cancel();
    ASSERT_TRUE(reads.waitCount(1));
    EXPECT_TRUE(reads.items[0]);
    ASSERT_TRUE(log.waitFor(ConnectionState::cancelled));
    // Passes an empty job through the queue, so that a second cancelled report already waiting
    // there is logged before the count.
    queue.sync([] {});
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(std::count(log.states.begin(), log.states.end(), ConnectionState::cancelled), 1);
    EXPECT_EQ(std::count(log.states.begin(), log.states.end(), ConnectionState::failed), 0);
}

// One end of a Unix socket pair adopted as a started connection.
struct AdoptedPair {
    // The connection is given fds[0]; the tests use and close only fds[1], the peer's end.
    int fds[2] = {-1, -1};
    std::shared_ptr<Connection> connection;
    AdoptedPair(SerialQueue& queue, StateLog& log) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        connection = Connection::adoptUnixFd(queue.executor(), fds[0], "usb tunnel");
        log.start(*connection);
    }
};

TEST(Connection, AdoptedUnixStreamIsReadyAndCarriesBytesBothWays) {
    SerialQueue queue("test.net");
    StateLog log;
    AdoptedPair pair(queue, log);
    auto& connection = pair.connection;
    auto& fds = pair.fds;
    // The socket is already connected, so ready must come without any action by the peer.
    ASSERT_TRUE(log.waitFor(ConnectionState::ready));

    Mailbox<Bytes> reads;
    connection->receive(2, [&](std::optional<Bytes> d, std::error_code) { reads.put(d.value_or(Bytes{})); });
    ASSERT_EQ(::write(fds[1], "ok", 2), 2);
    ASSERT_TRUE(reads.waitCount(1));
    EXPECT_EQ(reads.items[0], (Bytes{'o', 'k'}));

    Mailbox<std::error_code> sent;
    connection->send(Bytes{'y', 'o'}, [&](std::error_code e) { sent.put(e); });
    ASSERT_TRUE(sent.waitCount(1));
    char buffer[2];
    ASSERT_EQ(::read(fds[1], buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "yo");
    ::close(fds[1]);
}

TEST(Connection, ResetByPeerFailsTheConnection) {
    SerialQueue queue("test.net");
    StateLog log;
    AdoptedPair pair(queue, log);
    auto& connection = pair.connection;
    auto& fds = pair.fds;
    ASSERT_TRUE(log.waitFor(ConnectionState::ready));
    ::close(fds[1]);
    // Writing into a stream whose peer is gone fails it (EPIPE).
    Mailbox<std::error_code> sent;
    for (int i = 0; i < 3; ++i) connection->send(Bytes(65536, 1), [&](std::error_code e) { sent.put(e); });
    // Every send gets its completion, including those still queued behind the one that failed.
    ASSERT_TRUE(sent.waitCount(3));
    ASSERT_TRUE(log.waitFor(ConnectionState::failed));
}

}  // namespace
}  // namespace sv::net
