#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into one call on the GUI thread, so the
// application ends the way Quit does (the session stopped, the virtual display
// removed) instead of dying with its display still on the X server.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace sv::app {

class ShutdownSignals final : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; `onSignal` gets the signal number. One per process.
    explicit ShutdownSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~ShutdownSignals() override;

  private:
    std::function<void(int)> onSignal_;
    int readEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace sv::app
