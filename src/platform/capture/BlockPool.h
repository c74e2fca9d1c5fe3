#pragma once
// Fixed-size blocks of memory lent out as picture storage. A block goes back
// to its pool when the last picture using it is released, or is freed when
// the pool is already gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sv::capture {

struct Block {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t shmSegment = 0;  // the X server's name for it, when shared with the server
    std::shared_ptr<void> memory;  // owns the bytes
};

class BlockPool : public std::enable_shared_from_this<BlockPool> {
public:
    static std::shared_ptr<BlockPool> create(std::vector<Block> blocks);
    // A free block, or null while all are lent out.
    std::shared_ptr<Block> acquire();
    std::size_t freeCount() const;
    // Every block's X segment name, lent or not.
    const std::vector<std::uint32_t>& segments() const { return segments_; }

    // Plain memory, rows suitably aligned for SIMD.
    static Block allocate(std::size_t size);

private:
    BlockPool() = default;
    void giveBack(Block block);

    mutable std::mutex mutex_;
    std::vector<Block> free_;
    std::vector<std::uint32_t> segments_;
};

}  // namespace sv::capture
