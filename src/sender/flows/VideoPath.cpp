// From captured picture to sealed video frame: back-pressure, forced key
// frames, the encoder, the timing prefix, sealing and sending, and the
// accounting of completed sends.
#include "core/Text.h"
#include "securechannel/SecureSession.h"
#include "sender/flows/CaptureFlows.h"
#include "sender/flows/CaptureHandles.h"
#include "sender/flows/CaptureLogic.h"

#include <cassert>

namespace sv::sender {

namespace {
// Carried through the encoder with each picture.
struct FrameContext {
    std::weak_ptr<net::Connection> connection;
    std::int64_t captureMs = 0;
};

bool sameObject(const std::weak_ptr<VideoEncoderHandle>& a, const std::shared_ptr<VideoEncoderHandle>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}
}  // namespace

std::shared_ptr<VideoEncoderHandle> CaptureFlows::makeEncoder(const SessionPtr& s, int width, int height) {
    EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = averageBitRate(s->quality);
    settings.maxFrameBytes = flows::maxVideoAnnexBBytes();

    auto handle = std::make_shared<EncoderHandle>();
    std::weak_ptr<MacSender> weak = s;
    std::weak_ptr<VideoEncoderHandle> weakHandle = handle;
    std::string error;
    if (services_.makeEncoder) {
        handle->encoder = services_.makeEncoder(
            settings, s->queue(),
            [this, weak, weakHandle](video::EncodedFrame&& frame) { handleEncodedFrame(weak, weakHandle, std::move(frame)); },
            error);
    } else {
        error = "no encoder in this build";
    }
    if (!handle->encoder) {
        s->log().log("FATAL: H.264 encoder creation failed: " + error);
        throw SenderError(SenderError::encoderUnavailable, tr("The video encoder could not be started."));
    }
    // The encoder never holds a frame back and spends its budget by the
    // pictures' real times whatever "lowlatency" says: there is no other
    // rate control to switch to, so the line says what runs.
    s->log().log(
        flows::encoderReadyLine(width, height, settings.averageBitRate, rawValue(s->quality), true));
    std::shared_ptr<VideoEncoderHandle> previous;
    bool stored = false;
    {
        std::lock_guard lock(s->captureLock);
        if (!s->stopped) {
            previous = std::exchange(s->encoder, handle);
            stored = true;
        }
    }
    if (previous) previous->invalidate();
    if (!stored) {
        handle->invalidate();
        throw CancellationError();
    }
    return handle;
}

void CaptureFlows::handleFrame(MacSender& s, const capture::CaptureFrame& frame) {
    if (!frame.picture) return;
    s.lastPixelBuffer = std::make_shared<CapturedPicture>(frame.picture);
    s.lastCaptureAt = s.environment().time.steadyNow();
    ++s.capFrames;
    if (!s.connectionReady) return;
    if (flows::dropUnderBackPressure(s.pendingSends, s.maxPendingSends)) {
        s.needsKeyframe = true;
        ++s.dropsThisWindow;
        ++s.dropsTotal;
        return;
    }
    encode(s, frame.picture, frame.time);
}

void CaptureFlows::encode(MacSender& s, video::PicturePtr picture, SteadyTime presentationTime) {
    assert(s.queue().isCurrent());
    std::shared_ptr<EncoderHandle> encoder;
    {
        std::lock_guard lock(s.captureLock);
        encoder = std::dynamic_pointer_cast<EncoderHandle>(s.encoder);
    }
    if (!encoder || !encoder->encoder || !s.connection || !picture) return;
    FrameContext context{s.connection, flows::unixMillis(s.environment().time.wallNow())};
    bool forceKeyFrame = s.needsKeyframe;
    s.needsKeyframe = false;
    encoder->encoder->encode(std::move(picture), presentationTime, forceKeyFrame, context);
}

void CaptureFlows::encodeReplay(SessionPtr session, std::shared_ptr<PictureHandle> picture) {
    if (auto* p = dynamic_cast<CapturedPicture*>(picture.get()))
        encode(*session, p->picture, session->environment().time.steadyNow());
}

void CaptureFlows::handleEncodedFrame(const std::weak_ptr<MacSender>& weak,
                                      const std::weak_ptr<VideoEncoderHandle>& from, video::EncodedFrame&& frame) {
    auto s = weak.lock();
    if (!s) return;
    const auto* context = std::any_cast<FrameContext>(&frame.context);
    if (!context) return;
    {
        // A frame of an encoder that a rebuild has replaced would follow the
        // new encoder's parameter sets; drop it.
        std::lock_guard lock(s->captureLock);
        if (!s->encoder || !sameObject(from, s->encoder)) return;
    }
    // Pictures the encoder skipped for a newer one, or could not fit into
    // the link's frame bound, are frames the device never gets: they count
    // as drops like those of the back-pressure. The encoder itself makes up
    // for a missing reference with its next key frame.
    if (frame.status == video::EncodeStatus::Dropped || frame.status == video::EncodeStatus::TooLarge) {
        if (!s->stopped) {
            ++s->dropsThisWindow;
            ++s->dropsTotal;
        }
        return;
    }
    if (frame.status != video::EncodeStatus::Ok || frame.annexB.empty()) return;
    auto submittedOn = context->connection.lock();
    if (s->stopped || !s->connection || s->connection != submittedOn) return;
    auto payload = flows::videoPayload(context->captureMs, flows::unixMillis(s->environment().time.wallNow()),
                                       frame.annexB);
    sendVideo(*s, payload);
}

void CaptureFlows::sendVideo(MacSender& s, const std::vector<std::uint8_t>& payload) {
    assert(s.queue().isCurrent());
    if (s.stopped || !s.connection || !s.connectionReady || !s.secureSession) return;
    auto secure = s.secureSession;
    auto connection = s.connection;
    std::weak_ptr<MacSender> weak = s.shared_from_this();
    std::string failure;
    {
        // Held from sealing until the frame is queued, so the wire order is
        // the sequence order also when control frames are sent meanwhile.
        auto guard = secure->lockSend();
        try {
            auto sealed = secure->seal(guard, payload, securechannel::SecureFrameKind::video);
            ++s.pendingSends;
            s.sendFrame(sealed, connection, [this, weak, connection](std::error_code error, std::size_t bytes) {
                videoSendCompleted(weak, error, bytes, connection);
            });
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    s.log().log("video encryption failed: " + failure);
    s.handleDisconnect();
}

void CaptureFlows::videoSendCompleted(const std::weak_ptr<MacSender>& weak, std::error_code error,
                                      std::size_t frameBytes, const std::shared_ptr<net::Connection>& connection) {
    auto s = weak.lock();
    if (!s || !s->connection || s->connection != connection || s->stopped) return;
    --s->pendingSends;
    if (error) {
        s->log().log("send error: " + net::describeError(error));
        return;
    }
    if (!s->reportedVideoForConnection) {
        s->reportedVideoForConnection = true;
        s->setPhase(MacConnectionPhase::streaming);
    }
    ++s->framesSent;
    auto mbps = flows::addToStatsWindow(s->bytesSent, s->statsWindowStart, static_cast<std::int64_t>(frameBytes),
                                        s->environment().time.steadyNow());
    if (mbps) {
        auto frames = s->framesSent;
        s->environment().main.post([s, frames, rate = *mbps] {
            if (s->onStats) s->onStats(frames, rate);
        });
    }
}

}  // namespace sv::sender
