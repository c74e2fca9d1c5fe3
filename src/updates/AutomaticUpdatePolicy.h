#pragma once
// The automatic update check's remembered history, stored in the settings:
// when checks and reminders happened, the skipped version, the last good
// manifest, and the clock anchor that lets those dates survive wall-clock
// changes. Also the once-a-day reminder rule.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updates/UpdateClock.h"
#include "updates/UpdateManifest.h"

namespace sv::updates {

struct UpdateClockReference {
    Date wallDate;
    double monotonicSeconds = 0;
    std::string bootID;

    bool operator==(const UpdateClockReference&) const = default;
};

struct AutomaticUpdatePolicy {
    // The settings key of the stored record.
    static constexpr const char* storageKey = "updates.automatic.state.v1";
    static constexpr double oneDay = 86'400;

    std::optional<Date> lastCheckAttempt;
    std::optional<Date> lastSuccessfulCheck;
    std::optional<Date> lastReminder;
    std::optional<Date> remindAfter;
    std::optional<std::string> skippedVersion;
    std::optional<UpdateManifest> cachedManifest;
    std::optional<UpdateClockReference> clockReference;

    bool operator==(const AutomaticUpdatePolicy&) const = default;

    // Shifts the stored dates by the part of the wall clock's movement since
    // the last reconciliation that the monotonic clock does not account for
    // (or, with no anchor yet, pulls dates in the future back), then anchors
    // the clock at these readings.
    void reconcileClock(Date now, const std::string& bootID, double monotonicSeconds);

    // Whether the reminder about `manifest` may be shown at `now`.
    bool shouldRemind(const UpdateManifest& manifest, Date now) const;

    // The stored form: one JSON object, each present field under its name,
    // dates as seconds since 2001. decode throws DecodingError for a record
    // that does not decode (a wrong type, a clock reference lacking a key, a
    // cached manifest that does not decode, a number out of range).
    std::vector<std::uint8_t> encode() const;
    static AutomaticUpdatePolicy decode(std::span<const std::uint8_t> bytes);
};

}  // namespace sv::updates
