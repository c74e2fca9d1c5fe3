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
// With a content name ("screen" or "grain", the animator's) it keeps every
// 30th decoded picture of a window and reports its PSNR against the best
// matching source picture.

#include <string>
#include <vector>

#include "platform/video/Picture.h"

namespace sv::bench {

int runDevice(int width, int height, const std::string& content = "");

// The animator's source pictures of `content` as NV12, and the PSNR of a
// decoded picture against the best matching one (0 when none compares).
std::vector<video::PicturePtr> sourcePictures(int width, int height, const std::string& content);
double bestPsnr(const video::Picture& decoded, const std::vector<video::PicturePtr>& sources);

}  // namespace sv::bench
