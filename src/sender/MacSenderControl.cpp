// The device's control messages: pings answered, statistics logged, the screen
// description taken, input handed to the injector, key frames requested.
#include "sender/MacSender.h"

#include "sender/ControlTables.h"
#include "sender/JsonFields.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace sv::sender {

namespace {
// A click repeats its down/up pair `count` times on the queue; a device
// cannot make it stall the session by asking for millions.
constexpr std::int64_t maxClickCount = 3;

// Converting through a double keeps the fraction of a millisecond, counted from the clock's epoch.
double wallMilliseconds(WallTime t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}
}  // namespace

// Runs on the sender's queue, called by handleFrame with a payload the secure session has already
// opened. The receive time is noted before parsing, so even a message that cannot be read counts
// as received.
void MacSender::handleControlMessage(const Bytes& plaintext) {
    assert(queue_->isCurrent());
    lastReceived = time().steadyNow();
    auto message = json::parse(plaintext.data(), plaintext.size());
    std::optional<std::string> type;
    // The object check comes first because valid JSON may also be an array or a bare number, which
    // has no fields to look up.
    if (message && message->is_object()) type = json::string(*message, "type");
    if (!type) {
        env_.log.log("unparseable control message (" + std::to_string(plaintext.size()) + " bytes)");
        return;
    }
    try {
        dispatchControlMessage(*type, *message);
    } catch (const std::exception& e) {
        // A handler that fails loses this one message; the link is sound.
        env_.log.log("control message failed: " + escapeForLog(*type) + ": " + escapeForLog(e.what()));
    }
}

void MacSender::dispatchControlMessage(const std::string& type, const nlohmann::json& m) {
    if (type == "ping") {
        // The device's own "t" goes back unchanged beside this computer's wall time. A ping
        // without a numeric "t" gets no answer.
        auto t = json::number(m, "t");
        if (!t) return;
        RemotePong pong{"pong", *t, wallMilliseconds(time().wallNow()), std::vector<std::string>{"mediaControls"}};
        sendControl(pong.encode());
    } else if (type == "stats") {
        // Re-serialised, so control characters inside come out escaped.
        auto text = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        env_.log.log("PHONE-STATS " + escapeForLog(text) + " | mac drops=" + std::to_string(dropsThisWindow) +
                     " pending=" + std::to_string(pendingSends));
        // Restarts the count after logging, so the next statistics line does not count these drops
        // again.
        dropsThisWindow = 0;
    } else if (type == "hello") {
        handleHello(m);
    } else if (type == "kf") {
        env_.log.log("phone requested keyframe");
        // Only raises the flag; nothing is encoded or sent from here.
        needsKeyframe = true;
    } else if (type == "touch" || type == "scroll" || type == "pointerMotion" || type == "pointerButton" ||
               type == "textInput" || type == "keyPress" || type == "systemGesture" || type == "mediaAction") {
        handleInput(type, m);
    } else {
        env_.log.log("unknown control message type: " + escapeForLog(type));
    }
}

void MacSender::handleHello(const nlohmann::json& message) {
    auto info = PhoneInfo::decode(message);
    if (!info) return;
    std::uint64_t generation;
    {
        std::lock_guard lock(desktopSession.lock);
        if (!desktopSession.accept(*info)) return;
        // Copied under the same lock as accept, so the number belongs to this description and not
        // to a later one. It is used below, after the lock is gone.
        generation = desktopSession.generation;
    }
    auto& capture = env_.capture;
    if (mode == CaptureMode::mirror && displayTopology && capture) {
        if (displayTopology->generation() != appliedTopologyRevision)
            capture->scheduleTopologyRefresh(shared_from_this(), seconds(0.35));
    }
    if (helloContinuation) {
        auto waiter = std::move(*helloContinuation);
        // Moving out of an optional leaves it engaged, so it is reset by hand. Doing so before
        // resume means that code run by the waiter finds the slot empty, and a later hello does
        // not resume it twice.
        helloContinuation.reset();
        waiter.resume(*info);
        return;
    }
    // A hello that no one waits for may change a running capture. The lock covers just the pointer
    // test and is released before reconfigureAfterHello is called.
    bool hasStream;
    {
        std::lock_guard lock(captureLock);
        hasStream = stream != nullptr;
    }
    if (hasStream && (captureIsExtended || physicalDisplayForControls) && capture)
        capture->reconfigureAfterHello(shared_from_this(), generation);
}

void MacSender::handleInput(const std::string& type, const nlohmann::json& m) {
    auto* injector = inputInjector.get();
    if (type == "touch") {
        auto phase = json::string(m, "phase");
        auto x = json::number(m, "x");
        auto y = json::number(m, "y");
        if (!phase || !x || !y) return;
        if (injector) injector->touch(*phase, *x, *y);
        // Sampled with or without an injector: the ping reports it.
        if (auto t = json::number(m, "t")) addLatencySample(inputLatencies, wallMilliseconds(time().wallNow()) - *t);
    } else if (type == "scroll" || type == "pointerMotion") {
        auto dx = json::number(m, "dx");
        auto dy = json::number(m, "dy");
        if (!dx || !dy || !injector) return;
        if (type == "scroll") {
            injector->scroll(*dx, *dy);
        } else {
            injector->movePointer(*dx, *dy);
        }
    } else if (type == "pointerButton") {
        auto button = json::string(m, "button");
        auto action = json::string(m, "action");
        if (!button || !action || !injector) return;
        // A missing count means a single click; 0 becomes 1 and 7 becomes 3.
        auto count = std::clamp<std::int64_t>(json::integer(m, "count").value_or(1), 1, maxClickCount);
        injector->click(*button, *action, count);
    } else if (type == "textInput" || type == "systemGesture") {
        auto text = json::string(m, type == "textInput" ? "text" : "gesture");
        if (!text || !injector) return;
        if (type == "textInput") {
            injector->typeText(*text);
        } else {
            injector->performSystemGesture(*text);
        }
    } else if (type == "keyPress") {
        std::optional<std::uint16_t> code;
        // A numeric usage wins over a key name. If it maps to no key code the message is dropped,
        // without trying "key".
        if (auto usage = json::integer(m, "hidUsage")) {
            if (!injector) return;
            code = hidUsageToKeyCode(*usage);
        } else {
            auto key = json::string(m, "key");
            if (!key || !injector) return;
            code = namedKeyCode(*key);
        }
        if (!code) return;
        injector->pressKey(*code, json::stringArray(m, "modifiers").value_or(std::vector<std::string>{}));
    } else if (type == "mediaAction") {
        auto name = json::string(m, "action");
        // A missing or unknown action name ends as an empty optional, so neither user activity nor
        // a key press is reported for it.
        auto action = name ? remoteMediaActionFromRaw(*name) : std::nullopt;
        if (!action || !injector) return;
        injector->declareUserActivity();
        injector->postMediaKey(mediaKeyType(*action));
    }
}

}  // namespace sv::sender
