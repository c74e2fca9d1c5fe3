#pragma once
// Log sinks for tests: one that keeps its lines for the test to read (safe to
// log into from any thread), and one that drops them.

#include "diagnostics/DiagnosticLog.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sv::testing {

class RecordingLog final : public diagnostics::LogSink {
public:
    void log(std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    // A copy, so the test can read it while others still log.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines that start with the prefix.
    std::size_t count(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return std::size_t(std::count_if(lines_.begin(), lines_.end(),
                                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Whether a line starts with the prefix.
    bool contains(std::string_view prefix) const { return count(prefix) > 0; }
    // Whether a line holds the text anywhere.
    bool mentions(std::string_view text) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class NullLog final : public diagnostics::LogSink {
public:
    void log(std::string_view) override {}
};

}  // namespace sv::testing
