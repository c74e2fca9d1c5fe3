#pragma once
// Shared pieces of the session tests: a recording log, a recording input
// sink, a test environment on simulated time, and access to the session's
// internals from its queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Executor.h"
#include "core/Settings.h"
#include "core/TaskPool.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/keychain/MemorySecretStore.h"
#include "sender/MacSender.h"
#include "support/log/RecordingLog.h"

namespace sv::sender {

using testing::RecordingLog;

class RecordingInput : public InputSink {
  public:
    std::vector<std::string> calls;
    void declareUserActivity() override { calls.push_back("activity"); }
    void touch(const std::string& phase, double x, double y) override {
        calls.push_back("touch " + phase + " " + fmt(x) + " " + fmt(y));
    }
    void scroll(double dx, double dy) override { calls.push_back("scroll " + fmt(dx) + " " + fmt(dy)); }
    void movePointer(double dx, double dy) override { calls.push_back("move " + fmt(dx) + " " + fmt(dy)); }
    void click(const std::string& b, const std::string& a, std::int64_t n) override {
        calls.push_back("click " + b + " " + a + " " + std::to_string(n));
    }
    void typeText(const std::string& t) override { calls.push_back("text " + t); }
    void pressKey(std::uint16_t code, const std::vector<std::string>& mods) override {
        std::string s = "key " + std::to_string(code);
        for (auto& m : mods) s += " " + m;
        calls.push_back(s);
    }
    void performSystemGesture(const std::string& g) override { calls.push_back("gesture " + g); }
    void postMediaKey(std::int32_t k) override { calls.push_back("media " + std::to_string(k)); }
    void releaseHeldInput() override { calls.push_back("release"); }

  private:
    static std::string fmt(double v) {
        auto s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
};

// Everything a session needs, on one simulated clock. The main executor is
// run by the test thread through pump().
struct TestEnvironment {
    // Declared first so that they outlive every session the executors still hold.
    Settings settings;
    RecordingLog log;
    std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor main{time};
    TaskPool tasks{2};

    SenderEnvironment make(std::shared_ptr<UsbDialer> usb = nullptr,
                           std::shared_ptr<CaptureHooks> capture = nullptr, SenderPlatform platform = {}) {
        return SenderEnvironment{log,
                                 settings,
                                 main,
                                 tasks,
                                 *time,
                                 secrets,
                                 std::move(usb),
                                 std::move(capture),
                                 std::move(platform)};
    }

    // Runs the main executor until `condition` holds (20 s of real time at most).
    bool pumpUntil(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        main.runUntilIdle();
        return condition();
    }
    // Stops a session and waits until it is gone. A session released on its
    // own queue's thread while simulated time advances would race the clock's
    // drain of that queue, so tests let go of sessions this way.
    void release(std::shared_ptr<MacSender>& session) {
        session->stop();
        std::weak_ptr<MacSender> weak = session;
        session.reset();
        EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }));
    }
    // Runs the main executor, and simulated time in steps of `step` (none:
    // time stands still), until `condition` holds or `patience` of real time
    // runs out.
    bool driveUntil(const std::function<bool()>& condition, Duration step = milliseconds(20),
                    std::chrono::seconds patience = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            main.runUntilIdle();
            if (condition()) return true;
            if (step > Duration::zero()) main.advance(step);
        }
        main.runUntilIdle();
        return condition();
    }
    // Stops a session whose flows wait on simulated time and waits until it is gone.
    void releaseDriving(std::shared_ptr<MacSender>& session) {
        if (!session) return;
        session->stop();
        std::weak_ptr<MacSender> weak = session;
        session.reset();
        EXPECT_TRUE(driveUntil([&] { return weak.expired(); }, milliseconds(100)));
    }
    // Advances simulated time in steps, letting the queues catch up.
    void advance(Duration d, Duration step = milliseconds(100)) {
        for (Duration done{0}; done < d; done += step) {
            main.advance(step);
            main.runUntilIdle();
        }
    }
};

// Records the six reports of a session.
struct Reports {
    std::vector<MacConnectionPhase> phases;
    std::vector<std::string> statuses;
    std::vector<std::string> pairingRequests;
    int established = 0;
    int lost = 0;

    void attach(MacSender& s) {
        s.onPhase = [this](MacConnectionPhase p) { phases.push_back(p); };
        s.onStatus = [this](const std::string& t) { statuses.push_back(t); };
        s.onPairingRequired = [this](const std::string& m) { pairingRequests.push_back(m); };
        s.onSecurityEstablished = [this] { ++established; };
        s.onSecurityLost = [this] { ++lost; };
    }
    std::size_t countStatus(const std::string& s) const {
        return std::count(statuses.begin(), statuses.end(), s);
    }
    std::size_t countPhase(MacConnectionPhase p) const { return std::count(phases.begin(), phases.end(), p); }
};

// The session's private operations, run on its queue.
class MacSenderTestAccess {
  public:
    static void control(MacSender& s, const std::string& json) {
        s.queue().sync([&] { s.handleControlMessage(Bytes(json.begin(), json.end())); });
    }
    static void onQueue(MacSender& s, const std::function<void()>& fn) { s.queue().sync(fn); }
    static void disconnect(MacSender& s) {
        s.queue().sync([&] { s.handleDisconnect(); });
    }
    static void establish(MacSender& s) {
        s.queue().sync([&] { s.secureSessionEstablished(); });
    }
    // The device's accept arriving while the handshake waits for it with
    // `pairingSecret` as the pairing (stored before, not new).
    static void serverAccept(MacSender& s, const Bytes& pairingSecret, const Bytes& transcript,
                             const Bytes& peerPublicKey, const std::string& accept) {
        s.queue().sync([&] {
            s.pendingPairingSecret = pairingSecret;
            s.pendingTranscript = transcript;
            s.pendingPeerPublicKey = peerPublicKey;
            s.pendingPairingIsNew = false;
            s.handleServerAccept(Bytes(accept.begin(), accept.end()));
        });
    }
    static void dial(MacSender& s) {
        s.queue().sync([&] { s.dial(); });
    }
    static void ping(MacSender& s) {
        s.queue().sync([&] { s.sendPing(); });
    }
    // The cursor-position timer has a tick scheduled.
    static bool cursorTimerArmed(MacSender& s) {
        bool armed = false;
        s.queue().sync([&] { armed = s.cursorTimer.valid() && !s.cursorTimer.isCancelled(); });
        return armed;
    }
    // The image poll runs; read on the main executor's thread (the test's).
    static bool cursorPollRunning(MacSender& s) { return s.cursorPollRunning_; }
    static std::int64_t dialGeneration(MacSender& s) {
        std::int64_t g = 0;
        s.queue().sync([&] { g = s.dialGeneration; });
        return g;
    }
};

}  // namespace sv::sender
