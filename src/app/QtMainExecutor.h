#pragma once
// The main thread's Executor in the application: blocks posted to it run on the
// Qt event loop of the GUI thread. asio timers and sockets bound to it are
// waited on by asio's own reactor thread and complete on the GUI thread, so the
// core's timers, flows and connections work unchanged on the main thread.

#include <memory>

#include "core/Executor.h"

namespace sv::app {

class QtMainExecutor final : public Executor {
  public:
    // Make it on the GUI thread once the QCoreApplication exists.
    explicit QtMainExecutor(TimeSource& time = systemTime());
    // GUI thread. Blocks that were posted but have not run yet are dropped.
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    asio::any_io_executor executor() override;
    TimeSource& time() override { return time_; }
    bool isCurrent() const override;

    class Context;

  private:
    TimeSource& time_;
    std::unique_ptr<Context> context_;
};

}  // namespace sv::app
