// Rebuilding a capture when the device's screen changed, and keeping a capture
// alive: stop reports, delayed capture checks and the refresh after a wake.
#include "core/Text.h"
#include "sender/flows/CaptureFlows.h"
#include "sender/flows/CaptureFields.h"
#include "sender/flows/CaptureHandles.h"
#include "sender/flows/CaptureLogic.h"

namespace sv::sender {

using flows::hasStream;
using flows::setNeedsKeyframe;
using flows::stopStream;
using flows::takeStream;

namespace {
std::string describe(const std::exception& e) { return e.what(); }

// Picks the text shown to the user: the localized description where the error type carries one,
// otherwise what(). The log gets describe() instead.
std::string localized(const std::exception& e) {
    if (auto* se = dynamic_cast<const SenderError*>(&e)) return se->localizedDescription();
    if (auto* ce = dynamic_cast<const capture::CaptureError*>(&e)) return ce->localizedDescription();
    return e.what();
}

// A copy of the hello's facts, taken under the lock so that a flow can use it without holding the
// lock across a co_await.
struct HelloFacts {
    bool have = false;
    bool resizePermitted = true;
};
HelloFacts helloFacts(MacSender& s) {
    std::lock_guard lock(s.desktopSession.lock);
    const auto& latest = s.desktopSession.latest;
    if (!latest) return {};
    // A hello that does not mention resizing counts as permitting it.
    return {true, latest->allowsDesktopResize.value_or(true)};
}
}  // namespace

// Gathers the inputs for captureNeedsRebuild(). The hello and the configured size are read under
// one hold of the lock, so the comparison sees both as they stood at the same moment.
bool CaptureFlows::needsRebuild(MacSender& s) {
    flows::RebuildInputs in;
    in.physicalDisplayForControls = s.physicalDisplayForControls;
    in.captureIsExtended = s.captureIsExtended;
    std::lock_guard lock(s.desktopSession.lock);
    const auto& latest = s.desktopSession.latest;
    if (latest) {
        in.haveHello = true;
        in.resizePermitted = latest->allowsDesktopResize.value_or(true);
        in.helloPixelsWide = latest->pixelsWide;
        in.helloPixelsHigh = latest->pixelsHigh;
    }
    if (const auto& size = s.desktopSession.configuredSize) {
        in.configuredWidth = size->width;
        in.configuredHeight = size->height;
    }
    return flows::captureNeedsRebuild(in);
}

Flow<void> CaptureFlows::reconfigureCapture(SessionPtr s, bool force) {
    // A rebuild that leaves no stream behind is retried by the capture check,
    // so a failed rotation does not leave the video dead until the next hello.
    auto next32 = reconfigureLoop(s, force);
    bool dead = co_await std::move(next32);
    // The result is also true when the session stopped in the middle of a rebuild, hence the
    // second test. It is false when another flow held the rebuilding flag, so nothing is scheduled
    // here in that case.
    if (dead && !s->stopped) scheduleCaptureCheck(s, flows::checkAfterFailedRebuild);
}

// Holds the rebuilding flag for the whole loop, so one rebuild runs at a time; a caller that finds
// it taken leaves at once with false. Each pass stops the old stream, drops the encoder and starts
// a new capture, then compares with the latest hello again, so a screen that changed during the
// awaits gets another pass.
Flow<bool> CaptureFlows::reconfigureLoop(SessionPtr s, bool force) {
    if (s->stopped) co_return false;
    {
        std::lock_guard lock(s->desktopSession.lock);
        if (!s->desktopSession.tryTakeRebuilding()) co_return false;
    }
    bool rebuilt = false;
    std::exception_ptr unexpected;
    try {
        bool first = true;
        while (!s->stopped) {
            // Force counts for the first pass only; otherwise a forced loop would go on rebuilding
            // a capture that already matches.
            bool need = (first && force) || needsRebuild(*s);
            first = false;
            if (!need) break;
            rebuilt = true;
            // Once the stream is taken out of the session, a late stop report from it no longer
            // matches in handleStreamStop() and is ignored.
            if (auto old = takeStream(*s)) {
                auto next33 = stopStream(old);
                co_await std::move(next33);
            }
            // The session may have stopped while the old stream was being awaited.
            if (s->stopped) break;
            flows::dropEncoder(*s);
            auto next34 = setNeedsKeyframe(s);
            co_await std::move(next34);

            auto hello = helloFacts(*s);
            // needsRebuild() answers false while resizing is refused, so this branch is reached by
            // a forced pass or when the hello changed during the awaits above.
            if (s->physicalDisplayForControls && hello.have && !hello.resizePermitted) {
                auto next35 = rebuildMirrorCapture(s);
                co_await std::move(next35);
                // rebuildMirrorCapture() logs its capture failures instead of throwing them, so a
                // missing stream is the sign of failure.
                if (!hasStream(*s)) break;
            } else {
                flows::dropVirtualDisplay(*s);
                // The error is kept as text because co_await is not allowed inside a catch
                // handler, and the status is delivered with one.
                std::string failure, failureText;
                bool cancelled = false;
                try {
                    auto next36 = startExtendedCapture(s, true);
                    co_await std::move(next36);
                } catch (const CancellationError&) {
                    cancelled = true;
                } catch (const std::exception& e) {
                    failure = describe(e);
                    failureText = localized(e);
                }
                if (cancelled) break;
                if (!failure.empty()) {
                    s->log().log("reconfigure failed: " + failure);
                    auto next37 = deliverStatus(s, formatText(tr("Rotation failed: %@"), failureText));
                    co_await std::move(next37);
                    // Leaves instead of trying again at once, as the mismatch would still be there
                    // on the next pass. The callers schedule a delayed check.
                    break;
                }
            }
        }
    } catch (...) {
        // Held back so that the flag is released first; a flag left taken would turn away every
        // later rebuild.
        unexpected = std::current_exception();
    }
    {
        std::lock_guard lock(s->desktopSession.lock);
        s->desktopSession.releaseRebuilding();
    }
    if (unexpected) {
        try {
            std::rethrow_exception(unexpected);
        } catch (const std::exception& e) {
            s->log().log("reconfigure failed: " + describe(e));
        } catch (...) {
        }
    }
    // A loop that found nothing to rebuild returns false even when there is no stream.
    co_return rebuilt && !hasStream(*s);
}

// Callers hold the rebuilding flag; it is not taken here. The outcome shows in whether the session
// has a stream afterwards.
Flow<void> CaptureFlows::rebuildMirrorCapture(SessionPtr s) {
    auto next38 = setNeedsKeyframe(s);
    co_await std::move(next38);
    std::optional<capture::ShareableDisplay> target;
    try {
        auto next39 = mirrorTargetDisplay(s);
        target = co_await std::move(next39);
    } catch (const std::exception& e) {
        // The target stays empty, so a failed lookup goes on to the extended capture just as
        // finding no display does.
        s->log().log("no mirrorable physical display during rebuild: " + describe(e));
    }
    std::string failure;
    try {
        if (target) {
            auto next40 = capturePhysicalDisplay(s, *target);
            co_await std::move(next40);
        } else if (helloFacts(*s).have) {
            // Mirror fallback is off because the search for a physical display has just come up
            // empty.
            auto next42 = startExtendedCapture(s, false);
            co_await std::move(next42);
        }
    } catch (const CancellationError&) {
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!failure.empty()) s->log().log("mirror capture rebuild failed: " + failure);
}

Flow<void> CaptureFlows::fallBackToMirroring(SessionPtr s, std::string reason) {
    auto next43 = mirrorTargetDisplay(s);
    auto target = co_await std::move(next43);
    if (!target)
        throw SenderError(SenderError::noPhysicalDisplay,
                          formatText(tr("%@. No physical display is attached; connect a temporary monitor or "
                                        "compatible HDMI display adapter."),
                                     reason));
    // Left set, this would make captureNeedsRebuild() ask for another rebuild on every pass while
    // the hello permits resizing. It is cleared only once a target is known, so the throw above
    // leaves it unchanged.
    s->physicalDisplayForControls = false;
    auto next44 = startMirrorCapture(s, *target);
    co_await std::move(next44);
    auto next45 = deliverStatus(s, formatText(tr("%@ — mirroring the attached display"), reason));
    co_await std::move(next45);
}

// Waits 0.3 s and acts only if its generation is still the latest. With hellos at 0 and 0.1 s, the
// first flow wakes at 0.3 s, finds the generation moved on and leaves; the second acts at 0.4 s. A
// cancelled sleep goes straight to the same test.
Flow<void> CaptureFlows::debouncedReconfigure(SessionPtr s, std::uint64_t generation) {
    try {
        auto next46 = sleepFor(s->environment().time, seconds(0.3));
        co_await std::move(next46);
    } catch (const CancellationError&) {
    }
    bool current;
    {
        std::lock_guard lock(s->desktopSession.lock);
        current = s->desktopSession.generation == generation;
    }
    if (current) {
        // Without force, a hello that repeats the configured size restarts nothing.
        auto next47 = reconfigureCapture(s, false);
        co_await std::move(next47);
    }
}

void CaptureFlows::reconfigureAfterHello(SessionPtr session, std::uint64_t generation) {
    spawn(session, debouncedReconfigure(session, generation));
}

// --- Capture health ----------------------------------------------------------

void CaptureFlows::handleStreamStop(SessionPtr s, const capture::StreamStop& report) {
    if (s->stopped) return;
    {
        // A stream that a rebuild has already replaced reports nothing.
        std::lock_guard lock(s->captureLock);
        auto* current = dynamic_cast<StreamHandle*>(s->stream.get());
        if (!current || current->identity() != report.stream) return;
        s->stream.reset();
    }
    s->log().log(std::string("stream stopped with error: ") + report.error.what());
    s->reportStatus(formatText(tr("Capture stopped: %@"), report.error.localizedDescription()));
    s->reportedVideoForConnection = false;
    if (s->connectionReady) s->setPhase(MacConnectionPhase::secured);
    // If another flow has started a stream within these three seconds, the check finds it and does
    // nothing.
    scheduleCaptureCheck(s, flows::checkAfterStreamStop);
}

void CaptureFlows::scheduleCaptureCheck(const SessionPtr& s, double delaySeconds) {
    // A weak reference, so a pending check does not keep the session alive. The flows object is
    // captured as a plain pointer and must outlive the queued call.
    std::weak_ptr<MacSender> weak = s;
    s->queue().after(seconds(delaySeconds), [this, weak] { checkCapture(weak); });
}

// Several checks may be pending at once; those that find a stream, or a stopped or vanished
// session, end here.
void CaptureFlows::checkCapture(const std::weak_ptr<MacSender>& weak) {
    auto s = weak.lock();
    if (!s || s->stopped || hasStream(*s)) return;
    flows::CaptureCheckInputs in;
    in.captureIsExtended = s->captureIsExtended;
    in.captureDisplayID = s->captureDisplayID;
    // For an extended capture or no display the defaults stay, and captureCheckAction() answers
    // rebuild.
    if (!in.captureIsExtended && in.captureDisplayID != 0) {
        in.removed = removedDisplays(*s).count(in.captureDisplayID) > 0;
        in.online = services_.displays ? services_.displays->isOnline(in.captureDisplayID) : true;
        in.asleep = services_.isAsleep && services_.isAsleep(in.captureDisplayID);
    }
    if (flows::captureCheckAction(in) == flows::CaptureCheckAction::waitWhileAsleep) {
        // Looks again every 15 s while the display sleeps. If it goes offline or is removed
        // meanwhile, the next check rebuilds.
        scheduleCaptureCheck(s, flows::checkWhileAsleep);
        return;
    }
    s->log().log("capture died — rebuilding pipeline");
    spawn(s, rebuildCapture(s));
}

// An extended capture goes through the forced loop. A mirror capture is rebuilt under the flag
// taken here, and the unforced loop afterwards picks up a hello that arrived meanwhile. If the
// flag is already taken, another rebuild is at work and only the closing check remains.
Flow<void> CaptureFlows::rebuildCapture(SessionPtr s) {
    if (s->captureIsExtended) {
        auto next48 = reconfigureLoop(s, true);
        co_await std::move(next48);
    } else {
        bool took;
        {
            std::lock_guard lock(s->desktopSession.lock);
            took = s->desktopSession.tryTakeRebuilding();
        }
        if (took) {
            auto next49 = rebuildMirrorCapture(s);
            co_await std::move(next49);  // never throws
            {
                std::lock_guard lock(s->desktopSession.lock);
                // Must come before reconfigureLoop(), which takes the flag itself and would
                // otherwise return without doing anything.
                s->desktopSession.releaseRebuilding();
            }
            auto next50 = reconfigureLoop(s, false);
            co_await std::move(next50);
        }
    }
    // Covers both branches: while there is no stream, check and rebuild follow each other at
    // five-second delays until one appears or the session stops.
    auto next51 = runOn(s->queue(), [this, s] {
        if (!s->stopped && !hasStream(*s)) scheduleCaptureCheck(s, flows::checkAfterFailedRebuild);
    });
    co_await std::move(next51);
}

void CaptureFlows::refreshCapture(SessionPtr s) {
    if (s->stopped) return;
    // Written directly, where setNeedsKeyframe() hops to the session's queue, so this method has
    // to be called on that queue.
    s->needsKeyframe = true;
    if (!hasStream(*s)) {
        scheduleCaptureCheck(s, flows::checkAfterWakeWithoutStream);
        return;
    }
    if (s->captureIsExtended) {
        auto* last = dynamic_cast<CapturedPicture*>(s->lastPixelBuffer.get());
        // Compared this way round: lastCaptureAt starts at the clock's minimum.
        bool stale = s->lastCaptureAt < s->environment().time.steadyNow() - seconds(1.0);
        // A last capture 3 s ago is encoded again with the present time; one 0.4 s ago is not
        // replayed.
        if (last && stale) encode(*s, last->picture, s->environment().time.steadyNow());
        return;
    }
    // The stream is taken before the flow starts, so the session counts as having none and the
    // check at the end of restartStream() does not stop short.
    spawn(s, restartStream(s, takeStream(*s)));
}

Flow<void> CaptureFlows::restartStream(SessionPtr s, std::shared_ptr<CaptureStreamHandle> old) {
    if (old) {
        auto next52 = stopStream(old);
        co_await std::move(next52);
    }
    // Even without delay this goes through checkCapture(), so a mirrored display that is asleep is
    // waited for rather than rebuilt.
    scheduleCaptureCheck(s, 0);
}

}  // namespace sv::sender
