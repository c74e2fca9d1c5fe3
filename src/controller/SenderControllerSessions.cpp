// The session lifecycle: start, the five callbacks under the generation guard,
// start failures and the retry on the boot clock, stop, connect, restart and
// the pairing code.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <charconv>

#include "controller/SenderController.h"
#include "core/Cancellation.h"
#include "core/Text.h"

namespace sv::app {

namespace {

std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return tr("Unknown error");
    }
}

}  // namespace

std::optional<std::uint16_t> SenderController::parsePort(std::string_view text) {
    // Leading zeros are digits like any other ("00080" is 80), and a negative
    // zero is zero; any other negative number does not parse.
    auto value = parseDecimal(text);
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::size_t SenderController::perceivedLength(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(unicode.countChar32());
    it->setText(unicode);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

void SenderController::setConnectionPhase(MacConnectionPhase phase) {
    // The update reminder is re-evaluated by the phase's publish listener.
    connectionPhase = phase;
}

void SenderController::clearUsbControl() {
    if (!oneCableNetwork) return;
    oneCableNetwork->setUsbControlConnected(false);
    oneCableNetwork->refresh();
}

std::optional<sender::SenderTransport> SenderController::buildTransport() {
    const auto& current = target.get();
    if (auto* wifi = current.asWiFi()) {
        // The service itself: resolved at every dial, whatever "host" and "port" say.
        sender::TcpTransport tcp;
        tcp.service = wifi->result.service;
        return tcp;
    }
    auto parsed = parsePort(port.get());
    if (!parsed) return std::nullopt;
    // The override's presence is looked up afresh; its text is the one read at creation.
    if (settings_.contains(hostKey)) return sender::TcpTransport{net::Endpoint{host.get(), *parsed}};
    return sender::UsbTransport{current.asUsb()->udid, *parsed};
}

void SenderController::start() {
    if (running.get()) return;
    auto generation = ++senderGeneration_;
    setConnectionPhase(MacConnectionPhase::waiting);
    clearUsbControl();
    auto transport = buildTransport();
    if (!transport) return;  // an unparsable port: nothing starts, the status stays

    running = true;
    setStatus(tr("Starting…"));
    SessionRequest request{*transport, targetTitle(), mode.get(), quality.get(), pairingCode.get()};
    std::shared_ptr<ControllerSession> session = sessions_ ? sessions_->makeSession(request) : nullptr;
    if (!session) {
        // Reported like any start that fails, after this call returns.
        std::weak_ptr<SenderController> weak = weak_from_this();
        main_.post([weak, generation] {
            if (auto self = weak.lock())
                self->handleStartFailure(std::make_exception_ptr(std::runtime_error(
                                             tr("Streaming is not available in this build."))),
                                         generation);
        });
        return;
    }
    session->setCallbacks(makeCallbacks(generation, sender::isUsb(*transport)));
    sender_ = session;
    spawnFlow(main_, runStart(shared_from_this(), session, generation));
}

Flow<void> SenderController::runStart(std::shared_ptr<SenderController> self,
                                      std::shared_ptr<ControllerSession> session, std::uint64_t generation) {
    std::exception_ptr failure;
    try {
        co_await session->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) self->handleStartFailure(failure, generation);
}

SessionCallbacks SenderController::makeCallbacks(std::uint64_t generation, bool isUSB) {
    std::weak_ptr<SenderController> weak = weak_from_this();
    // Each callback does nothing at all once its session is no longer current.
    auto current = [weak, generation]() -> std::shared_ptr<SenderController> {
        auto self = weak.lock();
        if (!self || self->senderGeneration_ != generation) return nullptr;
        return self;
    };
    SessionCallbacks callbacks;
    callbacks.onPhase = [current](MacConnectionPhase phase) {
        if (auto self = current()) self->setConnectionPhase(phase);
    };
    callbacks.onStatus = [current](const std::string& text) {
        if (auto self = current()) {
            self->setStatus(text);
            self->log_.log("status: " + text);
        }
    };
    callbacks.onPairingRequired = [current](const std::string& message) {
        auto self = current();
        if (!self) return;
        // The session stopped itself to ask; retire it so that nothing it still
        // reports (a late phase, a late start error) can turn the request into
        // "Failed" and a retry.
        ++self->senderGeneration_;
        self->setConnectionPhase(MacConnectionPhase::pairing);
        self->sender_.reset();
        self->running = false;
        self->pairingMessage = message;
        self->setStatus(tr("Pairing code required"));
    };
    callbacks.onSecurityEstablished = [current, isUSB]() {
        auto self = current();
        if (!self) return;
        self->pairingCode = std::string();
        self->pairingMessage = std::string();
        if (!isUSB) self->rememberSecureWiFi();
        if (self->oneCableNetwork) {
            self->oneCableNetwork->setUsbControlConnected(isUSB);
            self->oneCableNetwork->refresh();
        }
    };
    callbacks.onSecurityLost = [current]() {
        if (auto self = current()) self->clearUsbControl();
    };
    return callbacks;
}

void SenderController::handleStartFailure(std::exception_ptr error, std::uint64_t generation) {
    if (isCancellation(error)) return;
    if (senderGeneration_ != generation) return;
    setConnectionPhase(MacConnectionPhase::failed);
    auto description = describeError(error);
    log_.log("sender failed to start: " + description);
    setStatus(formatText(tr("Failed: %@"), description));
    if (sender_) sender_->stop();
    sender_.reset();
    running = false;
    clearUsbControl();
    if (shouldStayArmed.get()) scheduleRetry(generation);
}

void SenderController::scheduleRetry(std::uint64_t generation) {
    // On the boot clock: a machine that slept through the wait retries at once on waking.
    std::weak_ptr<SenderController> weak = weak_from_this();
    retryTimer_ = bootClock_.schedule(main_.executor(), retryDelay, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        if (self->senderGeneration_ == generation && self->shouldStayArmed.get() && !self->running.get())
            self->start();
    });
}

void SenderController::stopSender() {
    ++senderGeneration_;
    setConnectionPhase(MacConnectionPhase::waiting);
    if (sender_) {
        sender_->stop();
        sender_.reset();
    }
    running = false;
    clearUsbControl();
}

void SenderController::connect() {
    if (!shouldStayArmed.get()) {
        shouldStayArmed = true;
        start();
        return;
    }
    if (sender_ && connectionPhase.get() != MacConnectionPhase::failed) {
        sender_->reconnect();
        return;
    }
    stopSender();
    start();
}

void SenderController::stop() {
    shouldStayArmed = false;
    stopSender();
    setStatus(tr("Stopped"));
}

void SenderController::restartIfActive() {
    if (!running.get() && !shouldStayArmed.get()) return;
    stopSender();
    start();
}

void SenderController::submitPairingCode() {
    if (perceivedLength(pairingCode.get()) != 6) return;
    shouldStayArmed = true;
    stopSender();
    start();
}

}  // namespace sv::app
