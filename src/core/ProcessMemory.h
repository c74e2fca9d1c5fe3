#pragma once
// Process-wide memory settings of a program that streams video.

namespace sv {

// glibc raises its mmap threshold each time a large mapped block is freed (a
// capture pool, an encoder's frame buffers at the end of a session). From then
// on picture-sized buffers come from the heap, and the per-frame buffers of
// the next session spread over the freed heap: the resident size climbs by
// tens of megabytes before it levels off, although nothing leaks. Pinning the
// threshold at glibc's default keeps large buffers mapped, and handed back to
// the system when freed. Call once, first thing in main(). False where the C
// library has no such setting.
bool pinMallocMmapThreshold();

}  // namespace sv
