// The framed link: 4-byte big-endian lengths and payloads, read as one chain
// of exact-length reads per connection, plain handshake messages before the
// secure session exists and sealed frames afterwards.
#include "sender/MacSender.h"

#include "core/Text.h"
#include "securechannel/SecureChannelError.h"
#include "securechannel/SecureSession.h"

#include <cassert>

namespace sv::sender {

namespace {
constexpr std::uint32_t maxFrameLength = 0xFFFFF;  // 1,048,575
}

void MacSender::sendFrame(const Bytes& payload, const std::shared_ptr<net::Connection>& on,
                          std::function<void(std::error_code, std::size_t)> completion) {
    auto length = static_cast<std::uint32_t>(payload.size());
    Bytes frame;
    frame.reserve(4 + payload.size());
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), payload.begin(), payload.end());
    auto total = frame.size();
    if (completion) {
        on->send(std::move(frame), [completion = std::move(completion), total](std::error_code e) { completion(e, total); });
    } else {
        on->send(std::move(frame));
    }
}

void MacSender::readHeader(const std::shared_ptr<net::Connection>& c) {
    std::weak_ptr<MacSender> weak = shared_from_this();
    // A read waiting in the connection holds its handler: the connection is
    // held weakly there, or a connection that never completes it keeps itself.
    std::weak_ptr<net::Connection> weakConnection = c;
    c->receive(4, [weak, weakConnection](std::optional<Bytes> data, std::error_code error) {
        auto self = weak.lock();
        auto conn = weakConnection.lock();
        if (self && conn) self->handleFrameHeader(std::move(data), error, conn);
    });
}

void MacSender::handleFrameHeader(std::optional<Bytes> data, std::error_code error,
                                  const std::shared_ptr<net::Connection>& c) {
    if (!connection || connection != c || stopped) return;
    if (error || !data || data->size() != 4) {
        env_.log.log("control connection closed or header read failed");
        handleDisconnect();
        return;
    }
    auto& b = *data;
    std::uint32_t length = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
                           std::uint32_t(b[3]);
    if (length == 0 || length > maxFrameLength) {
        env_.log.log("invalid control frame length");
        handleDisconnect();
        return;
    }
    std::weak_ptr<MacSender> weak = shared_from_this();
    std::weak_ptr<net::Connection> weakConnection = c;
    c->receive(length, [weak, weakConnection, length](std::optional<Bytes> payload, std::error_code e) {
        auto self = weak.lock();
        auto conn = weakConnection.lock();
        if (self && conn) self->handleFramePayload(std::move(payload), e, length, conn);
    });
}

void MacSender::handleFramePayload(std::optional<Bytes> data, std::error_code error, std::uint32_t length,
                                   const std::shared_ptr<net::Connection>& c) {
    if (!connection || connection != c || stopped) return;
    if (error || !data || data->size() != length) {
        env_.log.log("control connection closed or payload read failed");
        handleDisconnect();
        return;
    }
    handleFrame(*data, c);
    if (connection == c && !stopped) readHeader(c);
}

void MacSender::handleFrame(const Bytes& payload, const std::shared_ptr<net::Connection>& c) {
    if (!secureSession) {
        handleHandshakeMessage(payload, c);
        return;
    }
    // Only a frame that does not open, or opens as another kind, fails the
    // session; what the dispatcher does with an opened message stays inside it.
    std::string failure;
    std::optional<Bytes> message;
    try {
        auto opened = secureSession->open(payload);
        if (opened.kind == securechannel::SecureFrameKind::control) {
            message = std::move(opened.message);
        } else {
            failure = securechannel::SecureChannelError::invalidFrame().what();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (message) {
        handleControlMessage(*message);
        return;
    }
    env_.log.log("secure control authentication failed: " + failure);
    reportStatus(tr("Secure session failed — reconnecting…"));
    handleDisconnect();
}

void MacSender::sendControl(const std::string& text) {
    assert(queue_->isCurrent());
    if (stopped || !connection || !connectionReady || !secureSession) return;
    Bytes bytes(text.begin(), text.end());
    auto session = secureSession;
    std::string failure;
    {
        // Held from sealing until the frame is queued on the connection, so
        // the wire order is the sequence order whichever path sealed.
        auto guard = session->lockSend();
        try {
            auto sealed = session->seal(guard, bytes, securechannel::SecureFrameKind::control);
            sendFrame(sealed, connection);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    env_.log.log("control encryption failed: " + failure);
    handleDisconnect();
}

}  // namespace sv::sender
