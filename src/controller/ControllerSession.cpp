/*
 * Puts a MacSender behind the ControllerSession interface and keeps count of the senders that
 * still exist. makeSession() gets a sender from the runtime, notes it weakly and gives the shared
 * pointer to the wrapper, so the factory never prolongs a session's life.
 */
#include "controller/ControllerSession.h"

#include "sender/MacSender.h"
#include "sender/runtime/SenderRuntime.h"

namespace sv::app {

namespace {

class MacSenderSession final : public ControllerSession {
  public:
    explicit MacSenderSession(std::shared_ptr<sender::MacSender> sender) : sender_(std::move(sender)) {}

    // Moves each callback into the sender's own hook and replaces what was there; a callback left
    // empty leaves its hook empty.
    void setCallbacks(SessionCallbacks callbacks) override {
        sender_->onPhase = std::move(callbacks.onPhase);
        sender_->onStatus = std::move(callbacks.onStatus);
        sender_->onPairingRequired = std::move(callbacks.onPairingRequired);
        sender_->onSecurityEstablished = std::move(callbacks.onSecurityEstablished);
        sender_->onSecurityLost = std::move(callbacks.onSecurityLost);
    }
    // The awaiting flow holds this wrapper, and so the session, until it ends.
    Flow<void> start() override { return sender_->start(); }
    void stop() override { sender_->stop(); }
    void reconnect() override { sender_->reconnect(); }

  private:
    std::shared_ptr<sender::MacSender> sender_;
};

}  // namespace

std::shared_ptr<ControllerSession> wrapSession(std::shared_ptr<sender::MacSender> sender) {
    return std::make_shared<MacSenderSession>(std::move(sender));
}

std::shared_ptr<ControllerSession> RuntimeSessionFactory::makeSession(const SessionRequest& request) {
    auto session = runtime_.makeSession(request.transport, request.endpointName, request.mode,
                                        request.quality, request.pairingCode);
    // Called for its pruning, so made_ doesn't grow with every start; the result is not needed.
    allGone();  // forget the ones that ended
    made_.push_back(session);
    return wrapSession(std::move(session));
}

// Drops expired entries, then reports whether any remain; true also before the first session. A
// session counts until its last owner lets go, not until stop() is called.
bool RuntimeSessionFactory::allGone() {
    std::erase_if(made_, [](const auto& weak) { return weak.expired(); });
    return made_.empty();
}

}  // namespace sv::app
