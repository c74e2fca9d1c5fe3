#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "core/ProcessMemory.h"

namespace {

// Bytes glibc holds in direct mappings.
std::size_t mappedBytes() {
    return mallinfo2().hblkhd;
}

// Keeps the compiler from eliding an allocation that is freed unread.
void escape(void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

// A 1 MiB block allocated after an 8 MiB mapped block was freed: mapped once
// the threshold is pinned, from the heap while glibc adjusts it. The test runs
// the unpinned half in a child process, whose allocator starts fresh.
bool megabyteIsMappedAfterALargeFree() {
    void* large = std::malloc(8 << 20);
    std::memset(large, 1, 8 << 20);
    escape(large);
    std::free(large);
    auto before = mappedBytes();
    void* block = std::malloc(1 << 20);
    std::memset(block, 1, 1 << 20);
    escape(block);
    bool mapped = mappedBytes() >= before + (1 << 20);
    std::free(block);
    return mapped;
}

TEST(ProcessMemory, APinnedThresholdKeepsLargeBlocksMappedAfterALargeFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer replaces glibc's allocator";
#endif
    EXPECT_EXIT(std::exit(megabyteIsMappedAfterALargeFree() ? 1 : 0), ::testing::ExitedWithCode(0), "")
        << "without pinning, glibc is expected to raise its threshold";
    EXPECT_EXIT(
        {
            if (!sv::pinMallocMmapThreshold()) std::exit(2);
            std::exit(megabyteIsMappedAfterALargeFree() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
