/*
 * Copies a rectangle of the root window into shared memory and makes a picture of it in the
 * configured size and format. configure() must come first: it sets up the memory and picks one of
 * two paths. If size and format already match, the grabbed segment itself becomes the picture;
 * otherwise a single segment is scaled or converted into blocks from a second pool. A picture
 * holds on to its block, so grab() answers busy when a pool has none to give.
 */
#include "platform/capture/X11Grabber.h"

#include "platform/capture/XcbUtil.h"
#include "platform/video/BgraToNv12.h"

#include <libyuv/scale_argb.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>

namespace sv::capture {

namespace {

// Rounds up to a multiple of 64 bytes: 1366 becomes 1408, and 7680 stays as it is.
int alignRow(int n) { return (n + 63) / 64 * 64; }

struct Layout {
    int stride0 = 0;
    int stride1 = 0;
    std::size_t size0 = 0;
    std::size_t total = 0;
};

// NV12 has a full-size brightness plane followed at size0 by a half-height plane of colour pairs,
// with odd sizes rounded up. For 5x5 both strides are 64, size0 is 320, the second plane has 3
// rows and the total is 512. BGRA uses the first plane alone.
Layout layoutFor(video::PixelFormat format, int w, int h) {
    Layout l;
    if (format == video::PixelFormat::BGRA) {
        l.stride0 = alignRow(w * 4);
        l.size0 = l.total = std::size_t(l.stride0) * h;
    } else {
        l.stride0 = alignRow(w);
        l.stride1 = alignRow((w + 1) / 2 * 2);
        l.size0 = std::size_t(l.stride0) * h;
        l.total = l.size0 + std::size_t(l.stride1) * ((h + 1) / 2);
    }
    return l;
}

// The X server leaves the padding byte of a 32-bit pixel undefined; a BGRA
// picture promises an opaque alpha.
void makeOpaque(std::uint8_t* data, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(stride) * y);
        for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    }
}

}  // namespace

X11Grabber::X11Grabber(xcb_connection_t* connection, xcb_screen_t* screen) : c_(connection), screen_(screen) {
    x11::Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr));
    // Passing a segment as a file descriptor, as makeShmPool does, came with version 1.2.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 2))
        throw CaptureError(CaptureError::Code::unsupported, "the X server lacks MIT-SHM 1.2");
    int bpp = 0;
    const xcb_setup_t* setup = xcb_get_setup(c_);
    // Looks up how many bits the server uses to store a pixel of the root's depth. Without a
    // matching format bpp stays 0 and the screen is refused, since the rest of this class counts
    // four bytes to a pixel.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == screen_->root_depth) bpp = it.data->bits_per_pixel;
    if (bpp != 32 || screen_->root_depth < 24)
        throw CaptureError(CaptureError::Code::unsupported, "the X screen is not 24-bit colour in 32-bit pixels");
}

X11Grabber::~X11Grabber() { releasePools(); }

void X11Grabber::releasePools() {
    // Ends the server's mapping only. Ours is undone by the deleter in each Block's memory, once
    // its last holder lets go.
    for (auto seg : attached_) xcb_shm_detach(c_, seg);
    attached_.clear();
    grabPool_.reset();
    outputPool_.reset();
}

// Each segment is mapped here and attached in the server, which writes the pixels straight into
// it. On a failure part way through, the blocks made so far are unmapped as the exception leaves,
// and their ids stay in attached_ for releasePools() to detach.
std::shared_ptr<BlockPool> X11Grabber::makeShmPool(std::size_t blockSize, int count) {
    std::vector<Block> blocks;
    for (int i = 0; i < count; ++i) {
        int fd = memfd_create("sundervale-capture", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(blockSize)) != 0) {
            if (fd >= 0) close(fd);
            throw CaptureError(CaptureError::Code::invalidConfiguration, "no memory for capture segments");
        }
        void* addr = mmap(nullptr, blockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (addr == MAP_FAILED) {
            close(fd);
            throw CaptureError(CaptureError::Code::invalidConfiguration, "no memory for capture segments");
        }
        // Takes charge of the mapping before the attach, so that a refusal below still unmaps it.
        // The mapping outlives the descriptor.
        std::shared_ptr<void> memory(addr, [blockSize](void* p) { munmap(p, blockSize); });
        std::uint32_t seg = xcb_generate_id(c_);
        // xcb passes the descriptor to the server and closes our copy.
        if (!x11::checked(c_, xcb_shm_attach_fd_checked(c_, seg, fd, 0)))
            throw CaptureError(CaptureError::Code::unsupported, "the X server refused a shared-memory segment");
        attached_.push_back(seg);
        blocks.push_back(Block{static_cast<std::uint8_t*>(addr), blockSize, seg, std::move(memory)});
    }
    return BlockPool::create(std::move(blocks));
}

void X11Grabber::configure(const Rect& source, const StreamConfiguration& configuration) {
    // The old pools go before new ones are made. If makeShmPool then throws, grabPool_ is empty
    // and grab() answers failed.
    releasePools();
    source_ = source;
    config_ = configuration;
    // Widened before multiplying, so a large area cannot overflow int. 1920x1080 takes 8294400
    // bytes.
    std::size_t grabSize = std::size_t(source.width) * source.height * 4;
    zeroCopy_ = configuration.pixelFormat == video::PixelFormat::BGRA && configuration.width == source.width &&
                configuration.height == source.height;
    if (zeroCopy_) {
        // Here the segments are handed out as pictures, so there must be as many as the consumer
        // may hold at once.
        grabPool_ = makeShmPool(grabSize, configuration.queueDepth);
        return;
    }
    // One is enough on this path, because the segment is needed only until grab() has converted
    // it.
    grabPool_ = makeShmPool(grabSize, 1);
    Layout l = layoutFor(configuration.pixelFormat, configuration.width, configuration.height);
    std::vector<Block> blocks;
    for (int i = 0; i < configuration.queueDepth; ++i) blocks.push_back(BlockPool::allocate(l.total));
    outputPool_ = BlockPool::create(std::move(blocks));
    bool scaling = configuration.width != source.width || configuration.height != source.height;
    // NV12 is made from a picture already at its final size, so scaling needs a place in between.
    // Scaled BGRA goes straight into the output block.
    scaled_ = scaling && configuration.pixelFormat == video::PixelFormat::NV12
                  ? BlockPool::allocate(std::size_t(configuration.width) * 4 * configuration.height)
                  : Block{};
}

void X11Grabber::compositeCursor(std::uint8_t* bgrx, int stride) {
    x11::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr));
    // The image must hold every pixel the header claims, or the loop below
    // would read past the reply.
    if (!cursor || xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()) <
                       int(cursor->width) * int(cursor->height))
        return;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // From root coordinates to the grabbed area, with the hot spot taken off to find the image's
    // corner. With the area starting at 1920, a pointer at 2000 and a hot spot of 4, left is 76.
    // It can be negative near an edge, which the checks in the loops clip.
    int left = cursor->x - cursor->xhot - source_.x;
    int top = cursor->y - cursor->yhot - source_.y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        int y = top + cy;
        if (y < 0 || y >= source_.height) continue;
        auto* row = reinterpret_cast<std::uint32_t*>(bgrx + std::size_t(stride) * y);
        for (int cx = 0; cx < cursor->width; ++cx) {
            int x = left + cx;
            if (x < 0 || x >= source_.width) continue;
            std::uint32_t src = pixels[cy * cursor->width + cx];  // premultiplied ARGB
            std::uint32_t a = src >> 24;
            if (a == 0) continue;
            std::uint32_t dst = row[x], out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                std::uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
                // The cursor's colour is already multiplied by its alpha, so only the background
                // is weighted. With a = 128, s = 100 and d = 200 the sum is 100 + 99 = 199. The
                // limit of 255 keeps an overlarge sum from spilling into the next channel.
                out |= std::min<std::uint32_t>(255, s + d * (255 - a) / 255) << shift;
            }
            row[x] = out;
        }
    }
}

X11Grabber::Status X11Grabber::grab(bool withCursor, video::PicturePtr& out) {
    if (!grabPool_) return Status::failed;
    // Blocks are taken before the server is asked, so a busy consumer costs no grab.
    auto segment = grabPool_->acquire();
    if (!segment) return Status::busy;
    std::shared_ptr<Block> output;
    if (!zeroCopy_) {
        output = outputPool_->acquire();
        if (!output) return Status::busy;
    }
    auto cookie = xcb_shm_get_image(c_, screen_->root, std::int16_t(source_.x), std::int16_t(source_.y),
                                    std::uint16_t(source_.width), std::uint16_t(source_.height), ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, segment->shmSegment, 0);
    // The server has filled the segment by the time it replies, so the pixels must not be touched
    // before this.
    x11::Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c_, cookie, nullptr));
    if (!reply) return Status::failed;
    const int srcStride = source_.width * 4;
    // Drawn at the screen's own size before any scaling, so the pointer shrinks or grows with the
    // picture.
    if (withCursor) compositeCursor(segment->data, srcStride);

    const int w = config_.width, h = config_.height;
    if (zeroCopy_) {
        makeOpaque(segment->data, srcStride, w, h);
        std::array<video::Picture::Plane, 2> planes{video::Picture::Plane{segment->data, srcStride}, {}};
        // The picture keeps the segment, so its memory is not grabbed into again while somebody is
        // still reading it.
        out = std::make_shared<video::Picture>(video::PixelFormat::BGRA, w, h, planes, segment);
        return Status::ok;
    }
    Layout l = layoutFor(config_.pixelFormat, w, h);
    const bool scaling = w != source_.width || h != source_.height;
    std::array<video::Picture::Plane, 2> planes{};
    // BGRA at the source's own size has already returned above, so here it always needs scaling.
    if (config_.pixelFormat == video::PixelFormat::BGRA) {
        libyuv::ARGBScale(segment->data, srcStride, source_.width, source_.height, output->data, l.stride0, w, h,
                          libyuv::kFilterBilinear);
        makeOpaque(output->data, l.stride0, w, h);
        planes[0] = {output->data, l.stride0};
    } else {
        const std::uint8_t* bgrx = segment->data;
        int bgrxStride = srcStride;
        if (scaling) {
            libyuv::ARGBScale(segment->data, srcStride, source_.width, source_.height, scaled_.data, w * 4, w, h,
                              libyuv::kFilterBilinear);
            bgrx = scaled_.data;
            bgrxStride = w * 4;
        }
        // Reads the scaled copy if there is one, otherwise the segment. The padding byte needs no
        // fixing, because NV12 has no alpha.
        video::bgraToNV12(bgrx, bgrxStride, output->data, l.stride0, output->data + l.size0, l.stride1, w, h);
        planes[0] = {output->data, l.stride0};
        planes[1] = {output->data + l.size0, l.stride1};
    }
    // Holds the output block only. The segment is let go on return, ready for the next grab.
    out = std::make_shared<video::Picture>(config_.pixelFormat, w, h, planes, output);
    return Status::ok;
}

}  // namespace sv::capture
