#include "app/QtMainExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <asio/detail/scheduler.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <cstdio>
#include <deque>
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

const QEvent::Type wakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the GUI thread and runs the blocks posted to it. The blocks wait in
// a queue of its own; Qt's queue holds only an empty wake-up event for each.
// Qt deletes what is left in its queue while holding its post-event lock (at
// the latest when the QCoreApplication goes), and destroying one of our blocks
// may post another, which takes that lock again: so no block of ours ever
// sits where Qt could destroy it.
class Pump final : public QObject {
  public:
    // Guards the queue and the stop. A poster holds it from queueing its block
    // until Qt has queued the wake-up, so a stop never races a half-done post,
    // and the GUI thread takes it before it reads: Qt's own queue lock is
    // invisible to ThreadSanitizer, this one shows it the hand-over.
    std::mutex lock;
    std::deque<std::unique_ptr<Block>> queue;
    bool stopped = false;

    bool event(QEvent* e) override {
        std::unique_lock held(lock);
        if (e->type() != wakeEventType) {
            held.unlock();
            return QObject::event(e);
        }
        if (queue.empty()) return true;
        auto block = std::move(queue.front());
        queue.pop_front();
        held.unlock();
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

    void post(std::unique_ptr<Block> block) {
        std::unique_lock held(lock);
        if (stopped) {
            // Dropped once teardown began; destroyed outside the lock, since a
            // block's destructor may post again (and is dropped in turn).
            held.unlock();
            block.reset();
            return;
        }
        queue.push_back(std::move(block));
        QCoreApplication::postEvent(this, new QEvent(wakeEventType));
    }

    // Ends all posting and destroys the blocks still waiting, outside every
    // lock, oldest first.
    void stop() {
        std::deque<std::unique_ptr<Block>> left;
        {
            std::lock_guard held(lock);
            stopped = true;
            left.swap(queue);
        }
        while (!left.empty()) left.pop_front();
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
        // From here on a post is dropped: the services' shutdown below drops
        // their waits, and a dropped wait (a coroutine's pending sleep, say)
        // posts the destruction of what it held.
        pump_.stop();
        shutdown();
        // What was posted before the stop goes while the services exist: a
        // dropped block may own a timer or a socket of this context, and
        // destroying one reaches into its service.
        pump_.stop();
        QCoreApplication::removePostedEvents(&pump_, wakeEventType);
        destroy();
    }

    bool isCurrent() const { return QThread::currentThread() == thread_; }

    template <class F>
    void post(F f) {
        pump_.post(std::make_unique<BlockOf<F>>(std::move(f)));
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
