#pragma once
// The device end of the pipeline benchmark, run as a process of its own so
// that decoding is not counted in the sender's CPU time or resident size: the
// device simulator on loopback, decoding every frame with libavcodec, and a
// line protocol on stdin/stdout for measurement windows.
//
//   out: "port <n>"               once listening
//   in:  "mark"                   starts a window  (answered "ok")
//   in:  "report"                 answered with one "report key=value ..." line
//   in:  "latencies"              answered "latencies <cap>:<ms> ...": every decoded
//                                 picture's `cap` and its time from it to decoded
//   stdin closed                  ends the process
// With a content name ("screen" or "grain", the animator's) it keeps the
// stream and reports the PSNR of every decoded picture of a window against the
// picture on the screen; with "fills" it reads each picture's change marks.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/Picture.h"

namespace sv::bench {

int runDevice(int width, int height, const std::string& content = "");

// The animator's source pictures of `content`, as the screen shows them
// (BGRA). The PSNR of a decoded picture against the one it shows (the
// nearest), both in RGB: the decoded picture converted with libyuv, whatever
// encoder made it; 0 when none compares.
std::vector<video::PicturePtr> sourcePictures(int width, int height, const std::string& content);
double bestPsnr(const video::Picture& decoded, const std::vector<video::PicturePtr>& sources);

// Mean and lowest PSNR over every picture decoded from `units` from the
// `firstCounted`th unit on (the units before it are decoded for their references).
struct StreamPsnr {
    double mean = 0, min = 0;
    int pictures = 0;
};
// Standard deviation over mean (frame sizes: how even the rate control is).
double variation(const std::vector<double>& values);

StreamPsnr streamPsnr(const std::vector<std::vector<std::uint8_t>>& units, std::size_t firstCounted,
                      const std::vector<video::PicturePtr>& sources);

}  // namespace sv::bench
