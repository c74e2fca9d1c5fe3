/*
 * Lends blocks through shared_ptrs whose deleter returns the block to the pool, or lets its memory
 * go if the pool has gone. The mutex guards the free list; segments_ is filled once in create and
 * then only read.
 */
#include "platform/capture/BlockPool.h"

#include <cstdlib>
#include <new>

namespace sv::capture {

std::shared_ptr<BlockPool> BlockPool::create(std::vector<Block> blocks) {
    std::shared_ptr<BlockPool> pool(new BlockPool());
    for (auto& b : blocks)
        if (b.shmSegment) pool->segments_.push_back(b.shmSegment);
    pool->free_ = std::move(blocks);
    return pool;
}

std::shared_ptr<Block> BlockPool::acquire() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return nullptr;
    auto* block = new Block(std::move(free_.back()));
    free_.pop_back();
    // Weak, so a lent block doesn't keep the pool alive.
    std::weak_ptr<BlockPool> weak = weak_from_this();
    return std::shared_ptr<Block>(block, [weak](Block* b) {
        if (auto pool = weak.lock()) pool->giveBack(std::move(*b));
        delete b;
    });
}

std::size_t BlockPool::freeCount() const {
    std::lock_guard lock(mutex_);
    return free_.size();
}

void BlockPool::giveBack(Block block) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(block));
}

Block BlockPool::allocate(std::size_t size) {
    // aligned_alloc wants a multiple of the alignment: 100 becomes 128, while the block's size
    // stays 100.
    std::size_t rounded = (size + 63) / 64 * 64;
    auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(64, rounded ? rounded : 64));
    if (!raw) throw std::bad_alloc();
    return Block{raw, size, 0, std::shared_ptr<void>(raw, [](void* p) { std::free(p); })};
}

}  // namespace sv::capture
