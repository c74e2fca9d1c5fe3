#pragma once
// Content drawn the way a busy desktop draws a change: many small fills of
// different colours, sent to the X server together. Each change writes its
// number first (a mark in the top-left corner) and last (the same mark in the
// bottom-right corner), so a picture grabbed part-way through a change shows
// two different numbers. Used by the whole-picture test and the pipeline
// benchmark; the reading works on any picture that shows the drawn area.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "platform/video/Picture.h"

namespace sv::video::testing {

// A mark carries a number modulo this (two blocks of eight colours each).
inline constexpr int kMarkModulus = 64;

struct ChangeMarks {
    int first = -1;  // the number at the top-left corner; -1: unreadable
    int last = -1;   // the number at the bottom-right corner
    bool whole() const { return first >= 0 && first == last; }
};

// The two marks of `picture`, which shows an area of the picture's own size.
ChangeMarks readChangeMarks(const Picture& picture);

class MarkedChangePainter {
  public:
    // Draws on `window` (the root) over the area at `x`,`y` of `width` x
    // `height` (at least 256 x 128), `requests` drawing requests a change.
    MarkedChangePainter(xcb_connection_t* connection, xcb_window_t window, int x, int y, int width,
                        int height, int requests = 110);
    // Sends each change in `writes` parts, `gap` apart, as a program does that
    // flushes its buffer while it works out the rest of the change (default:
    // one write).
    void split(int writes, std::chrono::microseconds gap);
    // Change `number`: the first mark, the fills, the last mark; returns once
    // the server has drawn all of it.
    void draw(int number);
    // The same without waiting for the server (the next draw's write may then
    // follow at once).
    void send(int number);

  private:
    void fill(std::uint32_t colour, const xcb_rectangle_t& r);
    void mark(int number, int left, int top);

    xcb_connection_t* c_;
    xcb_window_t window_;
    int x_, y_, width_, height_, requests_;
    int writes_ = 1;
    std::chrono::microseconds gap_{0};
    xcb_gcontext_t gc_ = 0;
    std::mt19937 random_{7};
};

}  // namespace sv::video::testing
