/*
 * Builds a session, reports its changes to the controller and takes its connection down, either
 * for good or to dial again. Public entry points such as reconnect and handleWake post to the
 * serial queue, where connection state is changed; reports travel the other way, to the main
 * executor. stop releases the capture objects at once and leaves the connection to closeConnection
 * on the queue. handleDisconnect clears much the same state but arms a redial.
 */
#include "sender/MacSender.h"

#include "core/Text.h"

#include <cassert>

namespace sv::sender {

// Defined with the handshake, where the identity is used.
std::shared_ptr<const securechannel::SecureIdentity> loadSessionIdentity(const SenderEnvironment& env,
                                                                         std::string& failure);

std::shared_ptr<MacSender> MacSender::create(SenderEnvironment environment, SenderTransport transport,
                                             std::string endpointName, CaptureMode mode, StreamQuality quality,
                                             std::string pairingCode) {
    // The constructor is private, so make_shared cannot reach it. The shared_ptr must exist before
    // any method that calls shared_from_this.
    return std::shared_ptr<MacSender>(new MacSender(std::move(environment), std::move(transport),
                                                    std::move(endpointName), mode, quality, std::move(pairingCode)));
}

// Members initialise in declaration order, and this relies on it: identityFailure exists before
// the identity loader fills it, localCursor is read before environment is moved from, and queue_
// uses env_ after that move.
MacSender::MacSender(SenderEnvironment environment, SenderTransport transport_, std::string endpointName_,
                     CaptureMode mode_, StreamQuality quality_, std::string pairingCode_)
    : identity(loadSessionIdentity(environment, identityFailure)),
      transport(std::move(transport_)),
      endpointName(std::move(endpointName_)),
      mode(mode_),
      quality(quality_),
      pairingCode(std::move(pairingCode_)),
      localCursor(environment.settings.readBool("localCursor").value_or(true)),
      env_(std::move(environment)),
      queue_(std::make_unique<SerialQueue>(queueName, env_.time)) {
    auto now = env_.time.steadyNow();
    lastReceived = now;
    capWindowStart = now;
    statsWindowStart = now;
}

MacSender::~MacSender() {
    for (auto& remove : wakeObservers) remove();
}

void MacSender::deliverOnMain(std::function<void(MacSender&)> fn) {
    // Deliveries hold the session strongly, so a report is never lost to a
    // release in between.
    env_.main.post([self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void MacSender::setPhase(MacConnectionPhase phase) {
    assert(queue_->isCurrent());
    deliverOnMain([phase](MacSender& s) {
        if (s.onPhase) s.onPhase(phase);
    });
}

void MacSender::reportStatus(std::string text) {
    deliverOnMain([text = std::move(text)](MacSender& s) {
        if (s.onStatus) s.onStatus(text);
    });
}

void MacSender::handleWake(const std::string& reason) {
    env_.log.log(reason + " — refreshing capture");
    // Queued work holds the session weakly, so a pending wake does not keep a released session
    // alive.
    std::weak_ptr<MacSender> weak = shared_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->stopped) return;
        if (self->env_.capture) self->env_.capture->refreshCapture(self);
    });
}

void MacSender::stop() {
    // Set first, so blocks already waiting on the queue see it and give up.
    stopped = true;
    captureSetupComplete = false;
    std::shared_ptr<CaptureStreamHandle> oldStream;
    std::shared_ptr<VideoEncoderHandle> oldEncoder;
    std::shared_ptr<VirtualDisplayHandle> oldDisplay;
    std::shared_ptr<TopologyMonitorHandle> oldMonitor;
    {
        // The handles are moved out under the lock and torn down after it is freed, so no teardown
        // call runs while captureLock is held. A second stop finds them empty.
        std::lock_guard lock(captureLock);
        oldMonitor = std::move(topologyMonitor);
        oldStream = std::move(stream);
        oldEncoder = std::move(encoder);
        oldDisplay = std::move(virtualDisplay);
    }
    // The display observer goes first and the virtual display last, after capture and encoder have
    // been told to end.
    oldMonitor.reset();
    if (oldStream) oldStream->stopCapture([] {});
    if (oldEncoder) oldEncoder->invalidate();
    oldDisplay.reset();
    // Held strongly: the connection half runs even when the controller drops
    // the session at once. It also ends the cursor timer, which lives on the
    // queue.
    queue_->async([self = shared_from_this()] { self->closeConnection(); });
}

void MacSender::closeConnection() {
    assert(queue_->isCurrent());
    // Makes a redial that is still waiting on its timer stale.
    ++dialGeneration;
    if (connection) connection->cancel();
    connection.reset();
    connectionReady = false;
    rearmCursorReports();
    if (inputInjector) inputInjector->releaseHeldInput();
    secureSession.reset();
    clearPendingPairing();
    pendingSends = 0;
    if (helloContinuation) {
        // Moved out and cleared before cancelling, so code resumed by the cancel finds no waiter
        // left. handleDisconnect leaves the waiter alone, letting start-up's wait outlast a
        // redial.
        auto waiter = std::move(*helloContinuation);
        helloContinuation.reset();
        waiter.cancel();
    }
}

// Drops what a half-finished handshake left behind, so the next connection cannot be checked
// against an old transcript or key.
void MacSender::clearPendingPairing() {
    pendingPairingSecret.reset();
    pendingTranscript.reset();
    pendingPeerPublicKey.reset();
    pendingPeerName.clear();
    pendingPairingIsNew = false;
}

void MacSender::reconnect() {
    std::weak_ptr<MacSender> weak = shared_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->stopped) return;
        self->env_.log.log("manual reconnect requested");
        self->handleDisconnect();
    });
}

void MacSender::handleDisconnect() {
    assert(queue_->isCurrent());
    if (stopped) return;
    // The flag limits the loss report to once per outage; failed redials during it pass by
    // silently.
    if (everConnected && !reconnectingAfterEstablishedSession) {
        reconnectingAfterEstablishedSession = true;
        env_.log.log("device disconnected — staying armed for automatic reconnect");
        deliverOnMain([](MacSender& s) {
            if (s.onSecurityLost) s.onSecurityLost();
        });
        reportStatus(tr("Waiting for the device to connect…"));
    }
    // Cleared before rearmCursorReports, which runs the cursor timers only while a device is
    // secured.
    connectionReady = false;
    reportedVideoForConnection = false;
    rearmCursorReports();
    if (inputInjector) inputInjector->releaseHeldInput();
    setPhase(MacConnectionPhase::waiting);
    ++dialGeneration;
    if (connection) connection->cancel();
    connection.reset();
    secureSession.reset();
    clearPendingPairing();
    pendingSends = 0;
    // Copied after the increment. If this is 5 and another disconnect raises the counter to 6
    // within the second, the first timer brings a stale 5 and just the later one redials.
    auto generation = dialGeneration;
    std::weak_ptr<MacSender> weak = shared_from_this();
    queue_->after(seconds(1.0), [weak, generation] {
        if (auto self = weak.lock()) self->redialIfCurrent(generation);
    });
}

// Runs the block once, after 2 seconds; to repeat, the block has to schedule itself again. It
// receives a weak pointer and must cope with a session that is gone.
void MacSender::scheduleRepeating(std::function<void(std::weak_ptr<MacSender>)> block) {
    std::weak_ptr<MacSender> weak = shared_from_this();
    queue_->after(seconds(2.0), [weak, block = std::move(block)] { block(weak); });
}

std::string MacSender::describeTransport() const {
    // A missing udid reads as "any device"; for TCP, a service takes precedence over the endpoint.
    if (auto* usb = std::get_if<UsbTransport>(&transport))
        return "usb " + usb->udid.value_or("any device") + " port " + std::to_string(usb->port);
    const auto& tcp = std::get<TcpTransport>(transport);
    if (tcp.service) return "bonjour " + tcp.service->type + " service";
    return "tcp " + tcp.endpoint.describe();
}

}  // namespace sv::sender
