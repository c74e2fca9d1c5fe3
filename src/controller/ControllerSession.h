#pragma once
// The streaming session as the controller drives it, and the factory that
// makes one per start. The real factory makes sessions of the sender runtime;
// tests script a fake.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Flow.h"
#include "sender/SenderTypes.h"

namespace sv::sender {
class SenderRuntime;
class MacSender;
}  // namespace sv::sender

namespace sv::app {

struct SessionRequest {
    sender::SenderTransport transport;
    std::string endpointName;
    sender::CaptureMode mode = sender::CaptureMode::mirror;
    sender::StreamQuality quality = sender::StreamQuality::best;
    std::string pairingCode;
};

// Delivered on the main executor.
struct SessionCallbacks {
    std::function<void(sender::MacConnectionPhase)> onPhase;
    std::function<void(const std::string&)> onStatus;
    std::function<void(const std::string&)> onPairingRequired;
    std::function<void()> onSecurityEstablished;
    std::function<void()> onSecurityLost;
};

class ControllerSession {
  public:
    virtual ~ControllerSession() = default;
    // Before start().
    virtual void setCallbacks(SessionCallbacks callbacks) = 0;
    // Returns when start-up is complete; throws CancellationError when it is
    // abandoned and other errors (what(): the localized description) when it fails.
    virtual Flow<void> start() = 0;
    // Final teardown; returns at once.
    virtual void stop() = 0;
    // Drops the connection and dials again.
    virtual void reconnect() = 0;
};

class SessionFactory {
  public:
    virtual ~SessionFactory() = default;
    // Dials nothing.
    virtual std::shared_ptr<ControllerSession> makeSession(const SessionRequest& request) = 0;
};

// Sessions of the sender runtime (which must outlive the factory).
class RuntimeSessionFactory final : public SessionFactory {
  public:
    explicit RuntimeSessionFactory(sender::SenderRuntime& runtime) : runtime_(runtime) {}
    std::shared_ptr<ControllerSession> makeSession(const SessionRequest& request) override;
    // Whether every session made here is gone. A stopped session still ends
    // its flows on its queue and on the main thread; the runtime and what it
    // uses must outlive it.
    bool allGone();

  private:
    sender::SenderRuntime& runtime_;
    std::vector<std::weak_ptr<sender::MacSender>> made_;
};

// A MacSender as a ControllerSession.
std::shared_ptr<ControllerSession> wrapSession(std::shared_ptr<sender::MacSender> sender);

}  // namespace sv::app
