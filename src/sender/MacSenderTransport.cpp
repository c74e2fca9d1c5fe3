// Reaching the device and keeping it reached: dials over TCP or through the
// USB link, connection states, dial generations and the delayed redial.
#include "sender/MacSender.h"

#include "core/Text.h"

#include <cassert>

namespace sv::sender {

// Entered on the queue from start() and from redialIfCurrent(). A USB dial takes a new generation
// here and a service lookup takes one in resolveAndConnect(). The call returns before anything is
// connected: the outcome arrives later through a state handler, the resolver's callback,
// adoptUSBConnection() or usbDialFailed().
void MacSender::dial() {
    assert(queue_->isCurrent());
    if (stopped) return;
    if (auto* usb = std::get_if<UsbTransport>(&transport)) {
        auto generation = ++dialGeneration;
        // dialUSB() takes the udid and port by value, so the flow does not reach back into the
        // transport while it waits.
        spawnFlow(env_.tasks, dialUSB(weak_from_this(), generation, usb->udid, usb->port));
        return;
    }
    const auto& tcp = std::get<TcpTransport>(transport);
    if (tcp.service) {
        resolveAndConnect(*tcp.service);
        return;
    }
    // TCP results are matched by connection identity, not by generation.
    connectTo(tcp.endpoint);
}

void MacSender::resolveAndConnect(const net::ServiceEndpoint& service) {
    // A resolution that answers after a disconnect, a reconnect or a stop is
    // stale: the disconnect path moves the dial generation on.
    auto generation = ++dialGeneration;
    // Holds a bare this. It runs either before this method returns or inside the resolver's
    // callback, where the locked self keeps the session alive for the call.
    auto failed = [this](const std::string& why) {
        env_.log.log("service resolution failed: " + why + " — will retry");
        reportStatus(formatText(tr("Waiting for receiver at %@…"), endpointName));
        handleDisconnect();
    };
    if (!env_.resolver) return failed("no resolver");
    std::weak_ptr<MacSender> weak = shared_from_this();
    env_.resolver->resolve(service, queue_->executor(), [weak, generation, failed](net::ServiceResolver::Result r) {
        auto self = weak.lock();
        // A lookup started as generation 7 that answers when the counter reads 8 is dropped: it
        // neither connects nor reports a failure.
        if (!self || self->dialGeneration != generation || self->stopped) return;
        if (!r.endpoint) return failed(r.error);
        self->connectTo(*r.endpoint);
    });
}

void MacSender::connectTo(const net::Endpoint& endpoint) {
    auto c = net::Connection::tcp(queue_->executor(), endpoint);
    // Stored before start(), because handleConnectionState() ignores states of a connection that
    // is not the current one. Storing it also makes late reports from the previous connection
    // stale.
    connection = c;
    std::weak_ptr<MacSender> weak = shared_from_this();
    // The connection keeps its handler: holding itself strongly there would
    // keep every connection alive for good.
    std::weak_ptr<net::Connection> weakConnection = c;
    c->setStateHandler([weak, weakConnection](net::ConnectionState state, std::error_code error) {
        auto self = weak.lock();
        auto conn = weakConnection.lock();
        if (self && conn) self->handleConnectionState(state, error, conn);
    });
    c->start();
}

void MacSender::handleConnectionState(net::ConnectionState state, std::error_code error,
                                      const std::shared_ptr<net::Connection>& c) {
    // Without the identity check, a late failure of a replaced connection would tear down its
    // successor.
    if (!connection || connection != c || stopped) return;
    switch (state) {
        case net::ConnectionState::waiting:
            env_.log.log("connection waiting: " + net::describeError(error) + " — will retry");
            connectionReady = false;
            reportStatus(formatText(tr("Waiting for receiver at %@…"), endpointName));
            // The connection does not retry by itself: tear down, redial in 1 s.
            handleDisconnect();
            break;
        case net::ConnectionState::failed:
            env_.log.log("connection failed: " + net::describeError(error));
            connectionReady = false;
            handleDisconnect();
            break;
        case net::ConnectionState::ready:
            transportConnected(c);
            break;
        // Clears readiness without calling handleDisconnect(), so a cancelled connection does not
        // start a redial from here.
        case net::ConnectionState::cancelled:
            connectionReady = false;
            break;
        default:
            break;
    }
}

Flow<void> MacSender::dialUSB(std::weak_ptr<MacSender> weak, std::int64_t generation,
                              std::optional<std::string> udid, std::uint16_t port) {
    // Held weakly until the task starts, then strongly while the dial is in
    // flight; a result that arrives after a teardown is discarded by its
    // generation.
    auto self = weak.lock();
    if (!self) co_return;
    auto& env = self->env_;
    auto& queue = *self->queue_;
    std::string message;
    try {
        // Thrown inside the try so that a missing client ends like a failed dial: logged, shown as
        // a status and passed to usbDialFailed().
        if (!env.usb) throw UsbDialError(UsbDialError::Kind::other, "no USB multiplexing client",
                                          tr("USB is not available."));
        auto tunnel = co_await env.usb->connect(udid, port, queue);
        // Hands the tunnel over on the queue, where the generation is compared and the connection
        // stored without racing a newer dial.
        queue.async([self, tunnel, generation] { self->adoptUSBConnection(tunnel, generation); });
        co_return;
    } catch (const UsbDialError& e) {
        // An absent device and a refused connection are ordinary while the user gets ready, so
        // they change the status text without a log line.
        switch (e.kind()) {
            case UsbDialError::Kind::noDevice:
                message = tr("Waiting for a USB device — plug in the iPhone or iPad…");
                break;
            case UsbDialError::Kind::refused:
                message = tr("Device found — open Sundervale on it…");
                break;
            case UsbDialError::Kind::other:
                env.log.log(std::string("usb dial failed: ") + e.what());
                message = formatText(tr("USB connection failed: %@"), e.localizedDescription());
                break;
        }
    } catch (const std::exception& e) {
        env.log.log(std::string("usb dial failed: ") + e.what());
        message = formatText(tr("USB connection failed: %@"), e.what());
    }
    queue.async([self, generation, message] { self->usbDialFailed(generation, message); });
}

// The generation may have moved on while the dial was in flight. A tunnel dialled as generation 3
// and delivered at 4 is cancelled, so it cannot replace the connection of a newer dial.
void MacSender::adoptUSBConnection(std::shared_ptr<net::Connection> tunnel, std::int64_t generation) {
    if (generation != dialGeneration || stopped) {
        tunnel->cancel();
        return;
    }
    connection = tunnel;
    std::weak_ptr<MacSender> weak = shared_from_this();
    std::weak_ptr<net::Connection> weakTunnel = tunnel;
    tunnel->setStateHandler([weak, weakTunnel](net::ConnectionState state, std::error_code error) {
        auto self = weak.lock();
        auto conn = weakTunnel.lock();
        if (self && conn) self->handleUSBConnectionState(state, error, conn);
    });
    // The tunnel is connected already; starting only lets it report states.
    tunnel->start();
    // Called directly because handleUSBConnectionState() does not act on a ready state. Calling it
    // there as well would start the handshake twice.
    transportConnected(tunnel);
}

void MacSender::handleUSBConnectionState(net::ConnectionState state, std::error_code error,
                                         const std::shared_ptr<net::Connection>& c) {
    if (!connection || connection != c || stopped) return;
    if (state == net::ConnectionState::failed) {
        env_.log.log("usb connection failed: " + net::describeError(error));
        connectionReady = false;
        handleDisconnect();
    } else if (state == net::ConnectionState::cancelled) {
        connectionReady = false;
    }
}

// The failure of an outdated dial must neither overwrite the newer dial's status nor disconnect
// it.
void MacSender::usbDialFailed(std::int64_t generation, const std::string& message) {
    if (generation != dialGeneration || stopped) return;
    reportStatus(message);
    handleDisconnect();
}

// A redial carrying generation 5 does nothing once the counter reads 6, so a delayed attempt does
// not disturb the dial that overtook it.
void MacSender::redialIfCurrent(std::int64_t generation) {
    if (dialGeneration == generation && !stopped) dial();
}

// TCP and USB meet here once bytes can flow. Connected is not yet secured: connectionReady stays
// false until secureSessionEstablished(), which holds back pings, watchdog checks and cursor
// reports. State left from the previous connection is cleared before the first header is read.
void MacSender::transportConnected(const std::shared_ptr<net::Connection>& c) {
    env_.log.log("transport connected to " + endpointName + "; starting secure handshake");
    connectionReady = false;
    secureSession.reset();
    clearPendingPairing();
    lastReceived = time().steadyNow();
    reportedVideoForConnection = false;
    if (connection == c && !stopped) readHeader(c);
    setPhase(MacConnectionPhase::connecting);
    reportStatus(isUsb(transport) ? tr("Securing USB connection…") : tr("Authenticating Wi-Fi connection…"));
}

// Sets connectionReady before rearmCursorReports(), which returns early without it.
void MacSender::secureSessionEstablished() {
    env_.log.log("authenticated encrypted session ready for " + endpointName);
    connectionReady = true;
    everConnected = true;
    reconnectingAfterEstablishedSession = false;
    // While this is set, the watchdog replays the last picture if capture has been quiet for over
    // a second, so a motionless screen still reaches the device.
    needsKeyframe = true;
    // Forgets what the previous connection was sent. Otherwise an unmoved pointer with an
    // unchanged image would count as already reported.
    lastCursorPNGHash = 0;
    lastCursorSent = CursorReport{};
    // The watchdog starts judging silence now that connectionReady is true. A handshake that took
    // six seconds would otherwise leave a time old enough to trip its five-second limit.
    lastReceived = time().steadyNow();
    setPhase(MacConnectionPhase::secured);
    deliverOnMain([](MacSender& s) {
        if (s.onSecurityEstablished) s.onSecurityEstablished();
    });
    reportStatus(formatText(tr("Connected securely to %@"), endpointName));
    // The cursor state was reset above: the first position goes out at once.
    rearmCursorReports();
}

}  // namespace sv::sender
