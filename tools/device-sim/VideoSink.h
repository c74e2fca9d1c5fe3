#pragma once
// Where the simulated device hands the video it receives, frame by frame: a
// decoder that turns it into pictures (and can save one), or nothing.

#include "SimulatorEvents.h"

#include <string>

namespace sv::devicesim {

struct DecodeResult {
    int pictures = 0;   // pictures the frame completed
    std::string error;  // non-empty when the decoder refused the frame
};

class VideoSink {
public:
    virtual ~VideoSink() = default;
    // Called on the simulator's thread for every video frame, in arrival
    // order; `frame.annexB` always holds the picture here.
    virtual DecodeResult decode(const VideoFrameInfo& frame) = 0;
    // A new connection begins with a key frame: drop decoder state.
    virtual void reset() {}
};

}  // namespace sv::devicesim
