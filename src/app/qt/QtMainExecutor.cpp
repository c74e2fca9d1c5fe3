#include "app/qt/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <asio/detail/scheduler.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace sv::app {

namespace {

// A posted block travels inside a Qt event, so Qt's own queue keeps the order
// and wakes the loop; asio's handlers are move-only, which rules out
// QMetaObject::invokeMethod with a std::function.
class Block {
  public:
    virtual ~Block() = default;
    virtual void run() = 0;
};

template <class F>
class BlockOf final : public Block {
  public:
    explicit BlockOf(F f) : f_(std::move(f)) {}
    void run() override { f_(); }

  private:
    F f_;
};

const QEvent::Type blockEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class BlockEvent final : public QEvent {
  public:
    explicit BlockEvent(std::unique_ptr<Block> block) : QEvent(blockEventType), block(std::move(block)) {}
    std::unique_ptr<Block> block;
};

// Lives on the GUI thread and runs the blocks it receives.
class Pump final : public QObject {
  public:
    // Held by a poster from making its event until Qt has queued it, and taken
    // by the GUI thread before it reads one: Qt's own queue lock is invisible
    // to ThreadSanitizer, this one shows it the hand-over of the event.
    std::mutex handOver;

    bool event(QEvent* e) override {
        { std::lock_guard seen(handOver); }
        if (e->type() != blockEventType) return QObject::event(e);
        auto block = std::move(static_cast<BlockEvent*>(e)->block);
        try {
            block->run();
        } catch (const std::exception& x) {
            // An exception must not unwind through Qt's event loop.
            std::fprintf(stderr, "sundervale: a main-thread block failed: %s\n", x.what());
        } catch (...) {
            std::fprintf(stderr, "sundervale: a main-thread block failed\n");
        }
        return true;
    }
};

}  // namespace

// The execution context of the GUI thread. asio's timer and socket services
// attach to it; on a context that is not an io_context asio runs their reactor
// on a thread of its own and hands completions to the executor below.
class QtMainExecutor::Context final : public asio::execution_context {
  public:
    Context() : thread_(QThread::currentThread()) {}
    ~Context() {
        // On a context that is not an io_context asio makes the scheduler that
        // runs the reactor's thread from inside the reactor's constructor, so
        // the registry, which shuts services down newest first, would shut the
        // reactor down while that thread may still be completing an operation
        // on it. Stop and join the thread first; the registry's own call to
        // the scheduler's shutdown then finds nothing left to do.
        if (asio::has_service<asio::detail::scheduler>(*this))
            asio::use_service<asio::detail::scheduler>(*this).shutdown();
        // The other services are shut down next (they drop their waits). The
        // blocks Qt still holds for us go after them, while the services
        // exist: a dropped block may own a timer or a socket of this context,
        // and destroying one reaches into its service.
        shutdown();
        { std::lock_guard handOver(pump_.handOver); }
        QCoreApplication::removePostedEvents(&pump_, blockEventType);
        destroy();
    }

    bool isCurrent() const { return QThread::currentThread() == thread_; }

    template <class F>
    void post(F f) {
        std::lock_guard handOver(pump_.handOver);
        QCoreApplication::postEvent(&pump_, new BlockEvent(std::make_unique<BlockOf<F>>(std::move(f))));
    }

  private:
    QThread* thread_;
    Pump pump_;
};

namespace {

class LoopExecutor {
  public:
    LoopExecutor(QtMainExecutor::Context* context, bool never) : context_(context), never_(never) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
        return never_ ? asio::execution::blocking_t(asio::execution::blocking.never)
                      : asio::execution::blocking_t(asio::execution::blocking.possibly);
    }
    LoopExecutor require(asio::execution::blocking_t::never_t) const { return {context_, true}; }
    LoopExecutor require(asio::execution::blocking_t::possibly_t) const { return {context_, false}; }

    // "Possibly blocking" work asked for on the GUI thread itself runs at once
    // (asio's dispatch); everything else waits its turn in the event loop.
    template <class F>
    void execute(F f) const {
        if (!never_ && context_->isCurrent()) {
            f();
            return;
        }
        context_->post(std::move(f));
    }

    friend bool operator==(const LoopExecutor& a, const LoopExecutor& b) noexcept {
        return a.context_ == b.context_ && a.never_ == b.never_;
    }
    friend bool operator!=(const LoopExecutor& a, const LoopExecutor& b) noexcept { return !(a == b); }

  private:
    QtMainExecutor::Context* context_;
    bool never_;
};

}  // namespace

QtMainExecutor::QtMainExecutor(TimeSource& time) : time_(time), context_(std::make_unique<Context>()) {}

QtMainExecutor::~QtMainExecutor() = default;

asio::any_io_executor QtMainExecutor::executor() {
    return LoopExecutor(context_.get(), false);
}

bool QtMainExecutor::isCurrent() const {
    return context_->isCurrent();
}

}  // namespace sv::app
