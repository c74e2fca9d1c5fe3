#pragma once
// The shared task executor: a few threads on which independent flows run
// concurrently (a flow itself never runs on two threads at once).

#include "core/Executor.h"

#include <asio/thread_pool.hpp>

namespace sv {

class TaskPool final : public Executor {
public:
    explicit TaskPool(std::size_t threads = 4, TimeSource& time = systemTime()) : pool_(threads), time_(time) {}
    ~TaskPool() override { pool_.join(); }
    asio::any_io_executor executor() override { return pool_.get_executor(); }
    TimeSource& time() override { return time_; }
    bool isCurrent() const override { return pool_.get_executor().running_in_this_thread(); }
    void stop() { pool_.stop(); }

private:
    mutable asio::thread_pool pool_;
    TimeSource& time_;
};

}  // namespace sv
