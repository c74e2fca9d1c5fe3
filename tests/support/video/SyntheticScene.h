#pragma once
// Screen-like test pictures for encoder tests and benchmarks: a drifting
// gradient, a window of text-like glyph rows that scrolls now and then, and
// coloured blocks moving across it. Deterministic for a given size and index.

#include <memory>

#include "platform/video/Picture.h"

namespace sv::video::testing {

class SyntheticScene {
  public:
    SyntheticScene(int width, int height) : width_(width), height_(height) {}

    // Frame `index` of the moving sequence, as BGRA or NV12.
    std::shared_ptr<Picture> frame(int index, PixelFormat format = PixelFormat::NV12) const;
    // The same frame under fresh film grain (-12..+12 on every colour byte, a
    // new pattern every index): content that changes all over every frame and
    // costs a full budget at any useful quantiser.
    std::shared_ptr<Picture> grainFrame(int index, PixelFormat format = PixelFormat::NV12) const;

    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_;
    int height_;
};

}  // namespace sv::video::testing
