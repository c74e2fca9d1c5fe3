/*
 * Turns each received H.264 frame into pictures, remembers the newest one and hands them all to an
 * optional observer. The mutex covers the remembered picture and the observer, so other threads
 * may read or replace those. The decoder itself is used without the lock, so decoding and
 * resetting must not overlap.
 */
#include "DecoderVideoSink.h"

#include "platform/video/PngWriter.h"

namespace sv::devicesim {

std::shared_ptr<DecoderVideoSink> DecoderVideoSink::create(std::string& error) {
    auto decoder = video::H264Decoder::create(error);
    if (!decoder) return nullptr;
    return std::shared_ptr<DecoderVideoSink>(new DecoderVideoSink(std::move(decoder)));
}

DecodeResult DecoderVideoSink::decode(const VideoFrameInfo& frame) {
    std::vector<video::DecodedPicture> pictures;
    DecodeResult result;
    if (!decoder_->decode(frame.annexB, pictures, result.error) && result.error.empty())
        result.error = "the decoder refused the frame";
    result.pictures = static_cast<int>(pictures.size());
    if (pictures.empty()) return result;
    PictureObserver observer;
    {
        // The observer is copied under the lock but called after it is released, so it may call
        // lastPicture() or setPictureObserver() without deadlocking.
        std::lock_guard lock(mutex_);
        last_ = pictures.back().picture;
        observer = observer_;
    }
    if (observer)
        for (const auto& p : pictures) observer(frame, *p.picture);
    return result;
}

void DecoderVideoSink::reset() {
    // A new connection's stream starts over with a key frame; a fresh decoder
    // keeps nothing of the old one's references.
    std::string error;
    // If no new decoder can be opened the old one stays, so decoder_ does not become null here.
    if (auto fresh = video::H264Decoder::create(error)) decoder_ = std::move(fresh);
}

void DecoderVideoSink::setPictureObserver(PictureObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::shared_ptr<const video::Picture> DecoderVideoSink::lastPicture() const {
    std::lock_guard lock(mutex_);
    return last_;
}

bool DecoderVideoSink::saveLastPicture(const std::filesystem::path& file, std::string& error) const {
    auto picture = lastPicture();
    if (!picture) {
        error = "no picture has been decoded yet";
        return false;
    }
    return video::savePng(*picture, file, error);
}

}  // namespace sv::devicesim
