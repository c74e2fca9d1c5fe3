/*
 * Checks the clock sources behind update timing against the running Linux system: the boot session
 * identifier, the seconds since boot and the system version taken from the kernel release.
 * Identifier parsing is tested on small files in a temporary directory and then compared with the
 * kernel's own value where that can be read. The clock and version tests use live values, so they
 * check relations and form instead of fixed results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "updates/UpdateChecker.h"
#include "updates/UpdateClock.h"

namespace sv::updates {
namespace {

namespace fs = std::filesystem;

bool isProcessForm(const std::string& id) {
    // The fallback is "process:" and a random (version 4) UUID in capitals: the third group starts
    // with 4, the fourth with 8, 9, A or B.
    static const std::regex form(
        "process:[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    return std::regex_match(id, form);
}

TEST(UpdateClockTests, BootSessionIdentifierFromTheKernelOrAProcessOnlyFallback) {
    // The process number keeps test runs that overlap from sharing files.
    auto dir = fs::temp_directory_path() / ("sundervale-boot-id-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& content) {
        // The stream is a temporary, so the file is flushed and closed before its path is returned
        // and read.
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    };
    EXPECT_EQ(readBootSessionID(write("ok", "0f3a7c1e-6b2d-4e55-9a11-2c3d4e5f6a7b\n")),
              "0f3a7c1e-6b2d-4e55-9a11-2c3d4e5f6a7b");
    EXPECT_EQ(readBootSessionID(write("no-newline", "abc")), "abc");
    for (const auto& path :
         {write("empty", ""), write("blank-line", "\nabc\n"), write("zero", std::string("ab\0c\n", 5)),
          write("not-ascii", "ab\xc3\xa9\n"), write("blank", "ab c\n"), dir / "missing"}) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(isProcessForm(readBootSessionID(path)));
    }
    fs::remove_all(dir);

    auto a = processBootSessionID();
    auto b = processBootSessionID();
    EXPECT_TRUE(isProcessForm(a)) << a;
    // A fresh value for each call, so callers that need one stable value have to keep it.
    EXPECT_NE(a, b);

    // Read once per process, and here the kernel's value is there.
    EXPECT_EQ(&currentBootSessionID(), &currentBootSessionID());
    std::ifstream kernel("/proc/sys/kernel/random/boot_id");
    std::string line;
    if (std::getline(kernel, line)) {
        EXPECT_EQ(currentBootSessionID(), line);
    }
}

TEST(UpdateClockTests, MonotonicSecondsCountFromBootAndNeverGoBack) {
    double first = monotonicSeconds();
    double second = monotonicSeconds();
    EXPECT_GT(first, 0);
    EXPECT_GE(second, first);
    // CLOCK_BOOTTIME is never behind CLOCK_MONOTONIC (it adds the time asleep).
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    // The reading of CLOCK_MONOTONIC is taken first, and a millisecond is allowed for rounding.
    EXPECT_GE(monotonicSeconds() + 1e-3, double(mono.tv_sec) + double(mono.tv_nsec) / 1e9);
}

TEST(UpdateClockTests, RunningSystemVersionIsTheKernelReleasesNumericPrefix) {
    // Reading stops at the first character that is neither a digit nor a dot, and a dot left at
    // the end is dropped: "6.9." gives "6.9", which is a valid version, unlike "6.9.".
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153.1"},
        {"6.8.0", "6.8.0"},          {"6.9.", "6.9"},
        {"6.9-rc1", "6.9"},          {"rc", ""},
    };
    for (const auto& [release, expected] : cases) {
        SCOPED_TRACE(release);
        EXPECT_EQ(UpdateChecker::numericPrefix(release), expected);
    }
    EXPECT_TRUE(isValidVersionString(UpdateChecker::runningSystemVersion()))
        << UpdateChecker::runningSystemVersion();
}

}  // namespace
}  // namespace sv::updates
