#pragma once
// The clocks the update policy reconciles with: instants as seconds since
// 1 January 2001 UTC (the stored records' form), a monotonic clock that keeps
// counting while the machine sleeps, and an identifier of the boot session.

#include <compare>
#include <filesystem>
#include <string>

#include "core/Time.h"

namespace sv::updates {

// An instant with sub-second precision, as seconds since 2001-01-01T00:00:00Z.
struct Date {
    double sinceReference = 0;

    // Stored numbers (dates, monotonic readings) beyond this many seconds
    // either side of zero are refused when read: a date so far out could not
    // be held by the system clock, and arithmetic on them stays finite.
    static constexpr double storedLimit = 8.0e9;
    // Seconds from the Unix epoch to the reference date.
    static constexpr double referenceFromUnix = 978'307'200.0;

    static Date fromWall(WallTime t);

    Date operator+(double seconds) const { return Date{sinceReference + seconds}; }
    double operator-(Date other) const { return sinceReference - other.sinceReference; }
    auto operator<=>(const Date&) const = default;
};

// Seconds of CLOCK_BOOTTIME: monotonic, counting while the machine sleeps,
// starting again from zero at boot.
double monotonicSeconds();

// The boot session, read once per process (the first call): the kernel's
// boot_id; when it cannot be read, "process:" and a fresh random UUID, an
// identifier of this process alone.
const std::string& currentBootSessionID();

// The same reading from another file (tests): its first line, when that is
// visible ASCII (as the kernel's UUID is), else the "process:" form.
std::string readBootSessionID(const std::filesystem::path& file);

// "process:" followed by an upper-case random UUID (36 characters).
std::string processBootSessionID();

}  // namespace sv::updates
