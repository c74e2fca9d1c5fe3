#pragma once
// The observable object behind the settings page's diagnostics section: the
// logging switch, whether the log holds anything, and the last action's text.
// Lives on the main thread.

#include "core/Executor.h"
#include "core/Observable.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/FileChooser.h"

#include <memory>

namespace sv::diagnostics {

class DiagnosticLogController : public std::enable_shared_from_this<DiagnosticLogController> {
public:
    static constexpr Duration refreshInterval = std::chrono::milliseconds(2000);

    // Deletes a log left over while logging is off and starts the refresh timer.
    static std::shared_ptr<DiagnosticLogController> create(DiagnosticLog& log, Settings& settings, Executor& main,
                                                           FileChooser& chooser);
    ~DiagnosticLogController();

    Published<bool> enabled;
    Published<bool> hasData{false};
    Published<std::string> message;

    void setEnabled(bool on);
    void clear();
    void exportReport();

private:
    DiagnosticLogController(DiagnosticLog& log, Executor& main, FileChooser& chooser);
    void refresh();
    void scheduleTick();

    DiagnosticLog& log_;
    Executor& main_;
    FileChooser& chooser_;
    TimerHandle timer_;
};

}  // namespace sv::diagnostics
