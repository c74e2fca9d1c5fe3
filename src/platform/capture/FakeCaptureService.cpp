/*
 * Plays back answers a test has set beforehand and records what its callers ask for. makeStream
 * hands the caller a stream and keeps the same one in streams_, so a test can fetch it with
 * lastStream() and drive it. Emitted frames and stops go through StreamDelivery to the executor,
 * while started_, stopped_ and the lists are read and written under a mutex. The display list has
 * to be set before makeStream, or the new stream's start() throws displayNotFound.
 */
#include "platform/capture/FakeCaptureService.h"

namespace sv::capture {

FakeCaptureStream::FakeCaptureStream(DisplayId display, StreamConfiguration configuration, Executor& executor,
                                     CaptureHandlers handlers, std::optional<CaptureError> startError)
    : identity_(nextStreamIdentity()),
      display_(display),
      delivery_(executor, std::move(handlers)),
      startError_(std::move(startError)),
      configuration_(configuration) {}

StreamConfiguration FakeCaptureStream::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

void FakeCaptureStream::start() {
    std::lock_guard lock(mutex_);
    // The error stays set, so a repeated start() throws again and started_ remains false.
    if (startError_) throw *startError_;
    started_ = true;
}

void FakeCaptureStream::stop() {
    // Closing first means that blocks still queued on the executor, and frames emitted later,
    // reach no handler.
    delivery_.close();
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void FakeCaptureStream::updateConfiguration(const StreamConfiguration& configuration) {
    validateConfiguration(configuration);
    std::lock_guard lock(mutex_);
    configuration_ = configuration;
    // Holds later changes only; the configuration given at construction is not in this list.
    updates_.push_back(configuration);
}

void FakeCaptureStream::emitFrame(video::PicturePtr picture, SteadyTime time) {
    delivery_.frame(CaptureFrame{std::move(picture), time, time});
}

void FakeCaptureStream::emitStop(CaptureError error) { delivery_.stopped(StreamStop{identity_, display_, error}); }

bool FakeCaptureStream::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeCaptureStream::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::vector<StreamConfiguration> FakeCaptureStream::updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
}

std::vector<ShareableDisplay> FakeCaptureService::shareableDisplays() {
    std::lock_guard lock(mutex_);
    // Counted before the throw, so failed requests show up in displayRequests() too.
    ++displayRequests_;
    if (displaysError_) throw *displaysError_;
    return displays_;
}

std::shared_ptr<CaptureStream> FakeCaptureService::makeStream(DisplayId display,
                                                              const StreamConfiguration& configuration,
                                                              Executor& executor, CaptureHandlers handlers) {
    validateConfiguration(configuration);
    std::lock_guard lock(mutex_);
    auto error = std::move(startError_);
    // A moved-from optional still holds a value, so without the reset every later stream would
    // fail as well.
    startError_.reset();
    bool listed = false;
    for (auto& d : displays_) listed = listed || d.id == display;
    // An error set by failNextStart wins over the missing display. Either one is passed to the
    // stream and surfaces from its start(), not from here.
    if (!error && !listed)
        error = CaptureError(CaptureError::Code::displayNotFound, "display " + std::to_string(display) + " not found");
    auto stream = std::make_shared<FakeCaptureStream>(display, configuration, executor, std::move(handlers), error);
    streams_.push_back(stream);
    return stream;
}

void FakeCaptureService::setDisplays(std::vector<ShareableDisplay> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
}

void FakeCaptureService::setDisplaysError(std::optional<CaptureError> error) {
    std::lock_guard lock(mutex_);
    displaysError_ = std::move(error);
}

void FakeCaptureService::failNextStart(CaptureError error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

int FakeCaptureService::displayRequests() const {
    std::lock_guard lock(mutex_);
    return displayRequests_;
}

std::vector<std::shared_ptr<FakeCaptureStream>> FakeCaptureService::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<FakeCaptureStream> FakeCaptureService::lastStream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

}  // namespace sv::capture
