#pragma once
// A USB multiplexing daemon for the fuzz targets: a Unix socket in a fresh
// folder, served one connection at a time by its own thread. Each request is
// read whole and answered with the bytes set for its message type, after
// which the daemon stops writing and waits for the client to close.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/TempFolder.h"
#include "usb/UsbmuxFailure.h"
#include "usb/UsbmuxMessage.h"

namespace sv::usb {

class MiniUsbmuxd {
  public:
    MiniUsbmuxd() {
        path_ = (folder_.path / "usbmuxd").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot serve " + path_);
        thread_ = std::thread([this] { serve(); });
    }
    ~MiniUsbmuxd() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    MiniUsbmuxd(const MiniUsbmuxd&) = delete;
    MiniUsbmuxd& operator=(const MiniUsbmuxd&) = delete;

    const std::string& socketPath() const { return path_; }
    // The answer to every request of this "MessageType" (none: just closed).
    void setReply(const std::string& messageType, std::string bytes) {
        std::lock_guard lock(mutex_);
        replies_[messageType] = std::move(bytes);
    }
    // Connections served so far.
    std::size_t served() const { return served_; }

  private:
    void serve() {
        while (!stopping_) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stopping_) return;
                continue;
            }
            answer(c);
            ::close(c);
            ++served_;
        }
    }
    // Reads exactly `n` bytes, waiting at most a second for each part.
    static bool readExactly(int c, std::string& out, std::size_t n) {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return false;
            auto r = ::recv(c, out.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    void answer(int c) {
        std::string header, body;
        if (!readExactly(c, header, usbmuxHeaderSize)) return;
        std::string type;
        try {
            auto h = decodeUsbmuxHeader(header);
            if (h.length < usbmuxHeaderSize || h.length > usbmuxMaxMessageLength) return;
            if (!readExactly(c, body, h.length - usbmuxHeaderSize)) return;
            type = decodeUsbmuxBody(body)["MessageType"].string().value_or("");
        } catch (const UsbmuxFailure&) {
            return;
        }
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            reply = replies_[type];
        }
        for (std::size_t sent = 0; sent < reply.size();) {
            auto n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        if (type != "Connect") return;
        // What the client still sends (a lockdown request) is read, so that
        // closing does not reset the connection before it read the reply.
        char sink[4096];
        for (;;) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0 || ::recv(c, sink, sizeof sink, 0) <= 0) break;
        }
    }

    fuzz::TempFolder folder_{"usbmuxd"};
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> served_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> replies_;
};

}  // namespace sv::usb
