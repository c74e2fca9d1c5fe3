/*
 * Builds a DiagnosticLog whose session file lies in a folder unique to the fixture, so tests
 * running side by side do not share one. Logged text comes back by two roads: the echo callback
 * appends to echoed, and contents reads the file, which a test does after flush.
 */
#pragma once
// A log writing into a fresh temporary folder, with its echo captured and its
// switch in an in-memory settings store.

#include "core/Time.h"
#include "diagnostics/DiagnosticLog.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace sv::diagnostics::testing {

inline std::filesystem::path makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sv-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the created path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct LogFixture {
    std::filesystem::path dir = makeTempDir();
    std::filesystem::path file = dir / "Sundervale" / "Diagnostics" / "session.log";
    ManualTimeSource time;
    Settings settings;
    std::mutex echoMutex;
    std::string echoed;
    std::unique_ptr<DiagnosticLog> log;

    LogFixture() {
        DiagnosticLog::Options o;
        o.sessionLogPath = [f = file] { return f; };
        // The callback captures the fixture itself, so the fixture must not move while the log
        // exists.
        o.echo = [this](std::string_view line) {
            std::lock_guard lock(echoMutex);
            echoed += line;
        };
        o.version = "0.1.0";
        o.build = "7";
        log = std::make_unique<DiagnosticLog>(settings, time, o);
    }
    ~LogFixture() {
        // The log goes first, while the folder and the members its callback uses still exist.
        log.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void flush() { log->sync([] {}); }
    std::string contents() { return readFile(file); }
};

}  // namespace sv::diagnostics::testing
