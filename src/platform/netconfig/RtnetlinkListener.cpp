#include "platform/netconfig/RtnetlinkListener.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>

#include "platform/netconfig/RtnetlinkMessages.h"

namespace sv::netconfig {

struct RtnetlinkListener::Reader : std::enable_shared_from_this<Reader> {
    asio::posix::stream_descriptor descriptor;
    std::function<void()> onChange;
    bool stopped = false;  // on the queue
    std::array<std::uint8_t, 32 * 1024> buffer{};

    Reader(asio::any_io_executor ex, int fd, std::function<void()> fn)
        : descriptor(ex, fd), onChange(std::move(fn)) {}

    void waitForData() {
        auto self = shared_from_this();
        // The handler holds the reader, which therefore lives as long as a wait is pending.
        // Closing the descriptor ends the wait with an error, and that breaks the cycle.
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [self](const std::error_code& ec) {
            if (ec || self->stopped) return;
            self->drain();
            if (!self->stopped) self->waitForData();
        });
    }

    // Reads every datagram that is waiting; one change report per read burst
    // is enough, the monitor coalesces them anyway.
    void drain() {
        bool changed = false;
        for (;;) {
            sockaddr_nl sender{};
            socklen_t senderLength = sizeof sender;
            auto n = recvfrom(descriptor.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The kernel dropped notifications for us: something changed
                // that we did not see.
                if (errno == ENOBUFS) {
                    changed = true;
                    // Reading the error clears it, so the loop goes on with the datagrams still
                    // waiting.
                    continue;
                }
                break;
            }
            // Port 0 is the kernel's own; datagrams sent by other processes are ignored.
            if (senderLength != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
                continue;
            if (rtnetlinkSignalsChange({buffer.data(), std::size_t(n)})) changed = true;
        }
        if (changed && onChange) onChange();
    }
};

RtnetlinkListener::RtnetlinkListener() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        error_ = std::string("route netlink socket: ") + std::strerror(errno);
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Rules too: a rule can send traffic to the Internet by another table.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_RULE | (1u << (RTNLGRP_IPV6_RULE - 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error_ = std::string("route netlink subscription: ") + std::strerror(errno);
        close(fd);
        return;
    }
    fd_ = fd;
}

RtnetlinkListener::~RtnetlinkListener() {
    stop();
    if (fd_ >= 0) close(fd_);
}

void RtnetlinkListener::start(Executor& queue, std::function<void()> onChange) {
    if (fd_ < 0 || reader_) return;
    queue_ = &queue;
    reader_ = std::make_shared<Reader>(queue.executor(), fd_, std::move(onChange));
    // The reader owns the descriptor from here on, so the destructor must not close it too. It
    // also means a listener starts only once: after stop(), start() finds no descriptor and
    // returns.
    fd_ = -1;
    auto reader = reader_;
    queue.post([reader] {
        if (!reader->stopped) reader->waitForData();
    });
}

void RtnetlinkListener::stop() {
    if (!reader_) return;
    // The descriptor belongs to the queue's thread: close it there. The posted
    // block keeps the reader alive until then (or until the queue drops it).
    auto reader = std::move(reader_);
    queue_->post([reader] {
        // A wait may have completed without error while its handler is still queued; this flag
        // makes that handler return.
        reader->stopped = true;
        reader->onChange = nullptr;
        std::error_code ignored;
        reader->descriptor.close(ignored);
    });
}

}  // namespace sv::netconfig
