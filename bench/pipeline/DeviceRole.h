#pragma once
// The device end of the pipeline benchmark, run as a process of its own so
// that decoding is not counted in the sender's CPU time or resident size: the
// device simulator on loopback, decoding every frame with libavcodec, and a
// line protocol on stdin/stdout for measurement windows.
//
//   out: "port <n>"               once listening
//   in:  "mark"                   starts a window  (answered "ok")
//   in:  "report"                 answered with one "report key=value ..." line
//   stdin closed                  ends the process

namespace sv::bench {

int runDevice(int width, int height);

}  // namespace sv::bench
