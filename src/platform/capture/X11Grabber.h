#pragma once
// Grabs one area of the X root window through MIT-SHM into a pool of shared
// segments and turns it into a picture of the configured size and format
// (libyuv scales and converts). Used by one thread at a time.

#include "platform/capture/BlockPool.h"
#include "platform/capture/CaptureService.h"

#include <xcb/xcb.h>

#include <memory>
#include <vector>

namespace sv::capture {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
    bool intersects(const Rect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

class X11Grabber {
public:
    // Throws CaptureError (unsupported) without MIT-SHM 1.2 or a 32-bit root.
    X11Grabber(xcb_connection_t* connection, xcb_screen_t* screen);
    ~X11Grabber();
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    // Sets the area to grab and the output shape; makes new pools.
    void configure(const Rect& source, const StreamConfiguration& configuration);

    enum class Status { ok, busy, failed };
    // busy: every picture is held by the consumer; failed: the server refused.
    Status grab(bool withCursor, video::PicturePtr& out);

private:
    std::shared_ptr<BlockPool> makeShmPool(std::size_t blockSize, int count);
    void releasePools();
    void compositeCursor(std::uint8_t* bgrx, int stride);

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    Rect source_;
    StreamConfiguration config_;
    bool zeroCopy_ = false;                  // output is the grabbed segment itself
    std::shared_ptr<BlockPool> grabPool_;    // shared with the server
    std::shared_ptr<BlockPool> outputPool_;  // converted pictures (unless zeroCopy_)
    Block scaled_;                           // scaled BGRX before the NV12 conversion
    std::vector<std::uint32_t> attached_;    // segments to detach when pools change
};

}  // namespace sv::capture
