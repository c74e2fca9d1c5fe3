/*
 * Maintains a table of cabled devices from the daemon's attach and detach events and hands the
 * sorted list to a callback when it changes. One long-lived loop opens the listening connection,
 * loads a full listing, then applies events until something throws; it then empties the table,
 * waits and starts again. Socket work runs on the watcher's serial queue, while the table is
 * touched on main, so neither needs a lock. Name queries run as separate flows and may finish
 * after their device has gone. Flows share State by shared_ptr, so it can outlive the watcher; the
 * stop source ends their waits.
 */
#include "usb/UsbmuxDeviceWatcher.h"

#include "diagnostics/LogText.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cassert>
#include <map>

namespace sv::usb {

namespace {

// The listening socket. Touched only on the watcher's queue; a read in
// progress keeps its own reference, so closing it never pulls the socket
// from under that read.
struct ListenConnection {
    std::shared_ptr<UsbmuxSocket> socket;

    // May be called repeatedly: the reset makes a second call do nothing and makes a later
    // readListening throw "socket closed".
    void close() {
        if (!socket) return;
        std::error_code ignored;
        socket->close(ignored);
        socket.reset();
    }
};

}  // namespace

struct UsbmuxDeviceWatcher::State {
    State(Executor& main, diagnostics::LogSink& log, OnChange onChange, Usbmux usbmux)
        : main(main), log(log), onChange(std::move(onChange)), usbmux(std::move(usbmux)),
          queue(std::make_unique<SerialQueue>(queueName, this->usbmux.time())) {}

    // Both references must outlive State, which suspended flows can keep alive beyond the watcher
    // itself.
    Executor& main;
    diagnostics::LogSink& log;
    OnChange onChange;
    Usbmux usbmux;
    // Declared after usbmux: the queue (and any flow on it) ends first.
    std::unique_ptr<SerialQueue> queue;
    // Held apart from State so that closures on the queue can close the socket without a reference
    // to State, which owns that queue.
    std::shared_ptr<ListenConnection> listen = std::make_shared<ListenConnection>();
    std::map<std::int64_t, UsbmuxDevice> devices;
    CancelSource stop;

    std::vector<UsbmuxDevice> sorted() const {
        std::vector<UsbmuxDevice> list;
        list.reserve(devices.size());
        for (const auto& [id, device] : devices) list.push_back(device);
        // The map yields devices by number, and the stable sort keeps that order among equal
        // udids: 5:"B", 7:"A", 9:"A" comes out as 7, 9, 5.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.udid < b.udid; });
        return list;
    }

    void publish() {
        if (!stop.isCancelled() && onChange) onChange(sorted());
    }

    // Runs `flow` on the watcher's queue and resumes the caller on main with
    // its outcome; stopping the watcher ends the wait.
    template <class T>
    Flow<T> onQueue(Flow<T> flow) {
        Continuation<T> done;
        // The flow and the continuation are passed as parameters, not captured: parameters are
        // moved or copied into the coroutine frame, while captures would die with the temporary
        // lambda at the first suspension.
        asio::co_spawn(
            queue->executor(),
            [](Flow<T> flow, Continuation<T> done) -> Flow<void> {
                try {
                    if constexpr (std::is_void_v<T>) {
                        co_await std::move(flow);
                        done.resume();
                    } else {
                        done.resume(co_await std::move(flow));
                    }
                } catch (...) {
                    // Passed on so that the error is thrown at the caller's co_await; nobody waits
                    // on the detached coroutine itself.
                    done.fail(std::current_exception());
                }
            }(std::move(flow), done),
            asio::detached);
        co_return co_await done.wait(stop.token());
    }
};

namespace {

using State = UsbmuxDeviceWatcher::State;

Flow<void> openListening(Usbmux usbmux, std::shared_ptr<ListenConnection> listen) {
    UsbmuxSocket socket = co_await usbmux.open();
    Plist request = Plist::dict();
    request.set("MessageType", Plist::string("Listen"));
    co_await Usbmux::send(socket, std::move(request));
    listen->socket = std::make_shared<UsbmuxSocket>(std::move(socket));
}

Flow<Plist> readListening(std::shared_ptr<ListenConnection> listen) {
    auto socket = listen->socket;
    if (!socket) throw UsbmuxFailure::protocolError("socket closed");
    co_return co_await Usbmux::readMessage(*socket);
}

Flow<void> resolveName(std::shared_ptr<State> s, std::int64_t deviceID) {
    std::string name;
    try {
        name = co_await s->onQueue(s->usbmux.deviceName(deviceID));
    } catch (...) {
        co_return;  // dropped silently; a later listing or attach asks again
    }
    // Looked up only after the wait, because the table may have changed or been replaced meanwhile
    // and an earlier iterator could dangle.
    auto it = s->devices.find(deviceID);
    if (s->stop.isCancelled() || it == s->devices.end()) co_return;
    // Whatever device is now listed under that number gets the name.
    it->second.name = std::move(name);
    s->publish();
}

void startResolving(const std::shared_ptr<State>& s, std::int64_t deviceID) {
    spawnFlow(s->main, resolveName(s, deviceID));
}

Flow<void> refresh(std::shared_ptr<State> s) {
    auto listed = co_await s->onQueue(s->usbmux.listDevices());
    std::map<std::int64_t, UsbmuxDevice> table;
    for (const auto& device : listed) {
        UsbmuxDevice entry = device;
        auto old = s->devices.find(device.deviceID);
        if (old != s->devices.end() && old->second.udid == device.udid) entry.name = old->second.name;
        table.insert_or_assign(device.deviceID, std::move(entry));
    }
    s->devices = std::move(table);
    s->publish();
    for (const auto& device : listed) {
        if (!s->devices.at(device.deviceID).name) startResolving(s, device.deviceID);
    }
}

void handle(const std::shared_ptr<State>& s, const Plist& message) {
    auto deviceID = message["DeviceID"].integer();
    auto type = message["MessageType"].string();
    // Messages without a device number, such as plain replies, are skipped without ending the
    // loop.
    if (message.ref().size() == 0 || !deviceID || !type) return;
    if (*type == "Attached") {
        auto device = UsbmuxDevice::fromProperties(message["Properties"]);
        if (!device) return;
        s->log.log("usbmux attached: " + diagnostics::escapeForLog(device->udid));
        // The event's own number wins over the one in "Properties", so the map key and the entry's
        // deviceID agree.
        device->deviceID = *deviceID;
        s->devices.insert_or_assign(*deviceID, std::move(*device));
        s->publish();
        startResolving(s, *deviceID);
    } else if (*type == "Detached") {
        auto it = s->devices.find(*deviceID);
        if (it == s->devices.end()) return;
        // Copied first, since erasing the entry destroys the string that the log line needs.
        std::string udid = it->second.udid;
        s->devices.erase(it);
        s->log.log("usbmux detached: " + diagnostics::escapeForLog(udid));
        s->publish();
    }
}

Flow<void> run(std::shared_ptr<State> s) {
    auto token = s->stop.token();
    for (;;) {
        // Carried out of the handler because co_await is not allowed inside a catch block, and the
        // back-off below has to wait.
        std::exception_ptr failure;
        try {
            // Listening starts before the listing is requested; in the other order, a device
            // attached between the two would appear in neither.
            co_await s->onQueue(openListening(s->usbmux, s->listen));
            // Events are read only after the listing is applied, so an event
            // sent while listing lands on top of the listed state.
            co_await refresh(s);
            for (;;) {
                Plist message = co_await s->onQueue(readListening(s->listen));
                handle(s, message);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (token.isCancelled()) co_return;
        // Closed on the queue, where the socket belongs; the serial queue runs this before the
        // next attempt's open, which is queued later.
        s->queue->async([listen = s->listen] { listen->close(); });
        s->log.log("usbmux watcher: " + diagnosticDescription(failure) + " \u2014 retrying in 3s");
        // Repeated failures publish the empty list once, not at each retry.
        if (!s->devices.empty()) {
            s->devices.clear();
            s->publish();
        }
        try {
            co_await sleepFor(s->main.time(), UsbmuxDeviceWatcher::retryDelay, token);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

}  // namespace

UsbmuxDeviceWatcher::UsbmuxDeviceWatcher(Executor& main, diagnostics::LogSink& log, OnChange onChange, Usbmux usbmux)
    : state_(std::make_shared<State>(main, log, std::move(onChange), std::move(usbmux))) {
    spawnFlow(main, run(state_));
}

UsbmuxDeviceWatcher::~UsbmuxDeviceWatcher() {
    // Cancelled before closing, so that when the close makes a pending read fail, run sees the
    // stop and returns instead of logging and retrying. The sync call returns only once the socket
    // is closed.
    state_->stop.cancel();
    state_->queue->sync([listen = state_->listen] { listen->close(); });
}

std::vector<UsbmuxDevice> UsbmuxDeviceWatcher::sortedDevices() const { return state_->sorted(); }

SerialQueue& UsbmuxDeviceWatcher::queue() { return *state_->queue; }

}  // namespace sv::usb
