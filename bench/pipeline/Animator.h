#pragma once
// The changing picture of the pipeline benchmark: a process of its own that
// uploads a cycle of screen-like frames into server-side pixmaps once, then
// copies the next one onto the root window at a fixed rate (or as fast as
// the server takes them), so that our capture and ffmpeg's see the same
// content and neither pays for drawing it; or draws each change in many
// requests, as applications do.

#include <string>

namespace sv::bench {

struct AnimatorOptions {
    std::string display;  // ":N"
    int x = 0, y = 0, width = 0, height = 0;
    double fps = 60;  // 0: as fast as the server completes each copy
    // "screen": the screen-like frames as they are (a few areas change);
    // "grain": the same with fresh film grain over the whole picture every
    // frame, content that costs the whole budget at any useful quantiser;
    // "fills": each change drawn as a busy desktop draws one, in many small
    // fills sent together, its number written first and last (MarkedChanges).
    std::string content = "screen";
    int requestsPerChange = 110;  // "fills"
};

// Runs until its stdin reaches end of file; prints "drawn <frames> <seconds>"
// for the time it drew by its own clock. The line "follow" on stdin switches
// to drawing the next picture each time a client that connects from then on
// grabs the screen (answered "following"); "timed" switches back, answered
// "followed <grabs> <late>", where late grabs found no new picture.
int runAnimator(const AnimatorOptions& options);

}  // namespace sv::bench
