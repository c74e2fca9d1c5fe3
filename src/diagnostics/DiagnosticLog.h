#pragma once
// The application's one logging facility: an opt-in, local, size-capped file of
// time-stamped, redacted lines, written on its own serial queue.

#include "core/SerialQueue.h"
#include "core/BuildInfo.h"
#include "core/Settings.h"
#include "core/Time.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace sv::diagnostics {

// What the other subsystems log through; tests can record instead.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void log(std::string_view message) = 0;
};

class DiagnosticLog final : public LogSink {
public:
    static constexpr const char* switchKey = "diagnosticLogging";
    static constexpr std::uintmax_t sizeCap = 2'097'152;
    static constexpr const char* queueName = "sundervale.log";

    // $XDG_DATA_HOME/Sundervale/Diagnostics/session.log
    static std::filesystem::path defaultSessionLogPath();

    struct Options {
        // Asked afresh at each use, as the folder may change while we run.
        std::function<std::filesystem::path()> sessionLogPath = defaultSessionLogPath;
        // Where each line is also printed; standard output by default.
        std::function<void(std::string_view)> echo;
        std::string version{buildinfo::appVersion};
        std::string build{buildinfo::appBuild};
    };

    DiagnosticLog(Settings& settings, TimeSource& time, Options options);
    explicit DiagnosticLog(Settings& settings, TimeSource& time = systemTime());
    ~DiagnosticLog() override;

    // Any thread: reads the switch and, when on, queues the line and returns.
    void log(std::string_view message) override;
    // Writes the switch; switching off waits for queued work and deletes the file.
    void setEnabled(bool enabled);
    bool isEnabled() const;

    // These run on the log queue; callers elsewhere go through sync().
    void clear();
    bool hasEntries() const;
    std::error_code writeReport(const std::filesystem::path& destination) const;
    void sync(const std::function<void()>& fn) { queue_.sync(fn); }

    std::filesystem::path sessionLogURL() const { return options_.sessionLogPath(); }
    SerialQueue& queue() { return queue_; }

    // The ISO 8601 time of the log's lines: 2026-12-17T11:22:07Z.
    static std::string timestamp(WallTime t);

private:
    void record(const std::string& message);
    std::error_code append(const std::string& line);

    Settings& settings_;
    TimeSource& time_;
    Options options_;
    SerialQueue queue_;
};

}  // namespace sv::diagnostics
