#pragma once
// The pointer's position and the current cursor image, for cursor reports to
// a device that draws the pointer itself. XcbCursorSource reads them from the
// X server (xcb_query_pointer and XFixes); tests can use a fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::platform::cursor {

// Global screen coordinates, in points (pixels on X).
struct PointerLocation {
    double x = 0;
    double y = 0;
};

struct CursorImage {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    // width × height pixels, row by row, 0xAARRGGBB with premultiplied alpha.
    std::vector<std::uint32_t> argb;

    // Equal images give equal hashes; never 0 (which stands for "none sent").
    std::uint64_t hash() const;
};

class CursorSource {
public:
    virtual ~CursorSource() = default;
    // Safe from any thread.
    virtual std::optional<PointerLocation> pointerLocation() = 0;
    virtual std::optional<CursorImage> currentCursor() = 0;
};

// The image as an RGBA PNG (straight alpha); nothing for an empty or
// inconsistent image.
std::optional<std::vector<std::uint8_t>> encodePng(const CursorImage& image);

class XcbCursorSource final : public CursorSource {
public:
    // Connects to `display` (nullptr: $DISPLAY); none when the server cannot
    // be reached or lacks XFixes.
    static std::unique_ptr<XcbCursorSource> open(const char* display = nullptr, std::string* why = nullptr);
    ~XcbCursorSource() override;

    std::optional<PointerLocation> pointerLocation() override;
    std::optional<CursorImage> currentCursor() override;

private:
    struct Impl;
    explicit XcbCursorSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sv::platform::cursor
