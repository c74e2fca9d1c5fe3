#include "app/ShutdownSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace sv::app {

namespace {

// A signal handler can reach nothing but a global; it only ever holds the
// write end of the pipe of the one ShutdownSignals object.
std::atomic<int> signalPipe{-1};

void onSignalArrived(int number) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    int fd = signalPipe.load();
    if (fd >= 0) {
        auto n = ::write(fd, &byte, 1);
        (void)n;  // a full pipe already holds a wake-up
    }
    errno = saved;
}

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = fds[0];
    signalPipe.store(fds[1]);
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(readEnd_, &byte, 1) == 1)
            if (onSignal_) onSignal_(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : handled) ::sigaction(s, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : handled) ::sigaction(s, &action, nullptr);
    int writeEnd = signalPipe.exchange(-1);
    notifier_.reset();
    if (writeEnd >= 0) ::close(writeEnd);
    if (readEnd_ >= 0) ::close(readEnd_);
}

}  // namespace sv::app
