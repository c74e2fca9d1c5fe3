#pragma once
// An in-process USB multiplexing daemon for tests: the daemon's protocol on a
// Unix socket in a fresh temporary folder, with scripted device lists,
// attach and detach events, Connect answered with any result, bridged to a
// local TCP listener (where a device simulator can sit) or served by a small
// lockdown peer that answers the device-name query. Replies can be split over
// many writes, and several messages can go out in one write. stop() and
// start() make the daemon go away and come back at the same path.
//
// Every method may be called from any thread; the daemon runs on its own.

#include "core/Time.h"
#include "usb/Plist.h"
#include "usb/UsbmuxMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv::testing {

class FakeUsbmuxd {
public:
    struct Device {
        std::int64_t deviceID = 1;
        std::string udid;
        std::string connectionType = "USB";
        // What the lockdown peer answers for "DeviceName"; none: the peer
        // closes the tunnel without answering.
        std::optional<std::string> name = "iPhone";
    };

    // How one Connect request is answered.
    struct ConnectReply {
        enum class Kind { result, raw, bridge, lockdown, silent };
        Kind kind = Kind::result;
        std::int64_t number = 0;   // result
        std::string raw;           // raw: these bytes, then the connection stays open
        std::uint16_t tcpPort = 0; // bridge: Result 0, then bytes relayed to 127.0.0.1:tcpPort

        static ConnectReply result(std::int64_t number) { return {Kind::result, number, {}, 0}; }
        static ConnectReply rawBytes(std::string bytes) { return {Kind::raw, 0, std::move(bytes), 0}; }
        static ConnectReply bridgeTo(std::uint16_t port) { return {Kind::bridge, 0, {}, port}; }
        static ConnectReply lockdown() { return {Kind::lockdown, 0, {}, 0}; }
        static ConnectReply silent() { return {Kind::silent, 0, {}, 0}; }
    };
    // Answers a Connect to `port` (already swapped back to host order) on the
    // device numbered `deviceID`; nullopt falls back to the default: Result 2
    // for an unknown device, the lockdown peer on 62078, a bridge for ports
    // given to bridge(), Result 3 for anything else.
    using ConnectHandler = std::function<std::optional<ConnectReply>(std::int64_t deviceID, std::uint16_t port)>;

    struct Request {
        std::string messageType;
        usb::Plist body;
    };

    FakeUsbmuxd();
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    const std::string& socketPath() const;

    // The devices that ListDevices reports (and the lockdown peer names).
    void setDevices(std::vector<Device> devices);
    std::vector<Device> devices() const;
    // Adds (or replaces, by number) a device and sends Attached to every listener.
    void attach(Device device);
    // Removes a device and sends Detached to every listener (also for unknown numbers).
    void detach(std::int64_t deviceID);
    // Like the real daemon: answer Listen with its Result and one Attached per
    // device, all in a single write. Off by default.
    void setAnnounceOnListen(bool on);

    // Bytes that answer every ListDevices instead of the device list.
    void setListReply(std::optional<std::string> rawMessage);
    void setConnectHandler(ConnectHandler handler);
    void bridge(std::uint16_t devicePort, std::uint16_t tcpPort);
    // Bytes that answer this device's name query instead of its name.
    void setLockdownReply(std::int64_t deviceID, std::optional<std::string> rawReply);
    // Holds name answers until releaseLockdown(), which answers them and stops holding.
    void setHoldLockdown(bool hold);
    void releaseLockdown();
    // Reads requests and answers none of them.
    void setSilent(bool silent);
    // Splits every reply into writes of at most `bytes` (0: one write), with a
    // short pause between them so the client meets them one by one.
    void setWriteChunk(std::size_t bytes);

    // Raw bytes to every listening connection, in one write.
    void sendToListeners(std::string raw);
    void closeListeners();
    // The daemon goes away: every connection closes and the socket file is removed.
    void stop();
    // Serves again at the same path.
    void start();

    std::vector<Request> requests() const;
    std::size_t count(std::string_view messageType) const;
    // The request bodies that reached the lockdown peer, unframed.
    std::vector<std::string> lockdownRequests() const;
    // Name tunnels that ended: the client closed them (after reading its
    // answer or giving up) or they failed.
    std::size_t closedLockdownTunnels() const;
    std::size_t listenerCount() const;
    // Polls `condition` until it holds or `timeout` passes (real time).
    bool waitFor(const std::function<bool()>& condition, Duration timeout = seconds(20)) const;

    // Message builders for scripted replies.
    static std::string message(const usb::Plist& body, usb::UsbmuxHeader header = {});
    static std::string resultMessage(std::int64_t number);
    static std::string attachedMessage(const Device& device);
    static std::string detachedMessage(std::int64_t deviceID);
    static usb::Plist properties(const Device& device);
    static std::string deviceListMessage(const std::vector<Device>& devices);
    static std::string lockdownFrame(const usb::Plist& body);
    static std::string nameReply(std::string_view name);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace sv::testing
