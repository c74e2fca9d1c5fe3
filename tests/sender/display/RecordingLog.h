/*
 * Copies each message into a list under a mutex, so one thread may log while another reads.
 * Readers get a copy or a count, not a reference into the guarded list.
 */
#pragma once
// A log sink that keeps its lines for the test to read.

#include "diagnostics/DiagnosticLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace sv::testing {

class RecordingLog final : public diagnostics::LogSink {
public:
    void log(std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        // Searching backwards from position 0 can match only at the start.
        return std::size_t(std::count_if(lines_.begin(), lines_.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace sv::testing
