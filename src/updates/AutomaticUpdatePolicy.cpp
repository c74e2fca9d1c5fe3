/*
 * Decides when an update reminder is due and keeps its dates meaningful when the wall clock is
 * changed. reconcileClock compares the wall clock with a monotonic one since the last anchor and
 * shifts the stored dates by the difference; shouldRemind compares those dates with now, so
 * reconcile first. encode and decode carry the whole record, anchor included, as JSON, so the
 * correction can go on after a restart.
 */
#include "updates/AutomaticUpdatePolicy.h"

#include <nlohmann/json.hpp>

#include "updates/JsonDecoding.h"

namespace sv::updates {
namespace {

constexpr const char* kProcessPrefix = "process:";

std::optional<Date> readDate(const nlohmann::json& o, const char* key) {
    const auto* v = json::member(o, key);
    if (!v) return std::nullopt;
    return Date{json::number(*v, Date::storedLimit, key)};
}

}  // namespace

// Example within one boot: the anchor has wall 1000 and monotonic 50, and now is 4610 with
// monotonic 60. Ten seconds really passed, so the skew is 3600, and a lastReminder of 900 moves to
// 4500. Its age grows from 100 to 110 instead of jumping to 3710.
void AutomaticUpdatePolicy::reconcileClock(Date now, const std::string& bootID, double monotonic) {
    if (clockReference) {
        const auto& r = *clockReference;
        double elapsed = 0;
        if (r.bootID == bootID) {
            // Never negative, even if the monotonic reading is below the anchor's.
            elapsed = std::max(0.0, monotonic - r.monotonicSeconds);
        } else if (bootID.starts_with(kProcessPrefix) || r.bootID.starts_with(kProcessPrefix)) {
            // With a process-bound ID on either side the two monotonic readings cannot be related.
            // Counting no elapsed time turns the whole wall difference into skew, so the dates
            // keep the age they had at the anchor.
            elapsed = 0;
        } else {
            // Another boot since the anchor: at least the time since this boot.
            elapsed = std::max(0.0, monotonic);
        }
        // Negative when the clock was set back; the dates then move back with it.
        double skew = (now - r.wallDate) - elapsed;
        for (auto* date : {&lastCheckAttempt, &lastSuccessfulCheck, &lastReminder, &remindAfter})
            if (*date) **date = **date + skew;
    } else {
        // With no anchor the skew is unknown, so only impossible dates are mended. Future check
        // dates are dropped, a future lastReminder becomes now, which still holds reminders off
        // for a day, and remindAfter is limited to one day ahead.
        if (lastCheckAttempt && *lastCheckAttempt > now) lastCheckAttempt.reset();
        if (lastSuccessfulCheck && *lastSuccessfulCheck > now) lastSuccessfulCheck.reset();
        if (lastReminder && *lastReminder > now) lastReminder = now;
        if (remindAfter && *remindAfter > now + oneDay) remindAfter = now + oneDay;
    }
    // Replaced last, because r above refers to the old anchor. Leaving the old one in place would
    // apply the same skew again on the next call.
    clockReference = UpdateClockReference{now, monotonic, bootID};
}

bool AutomaticUpdatePolicy::shouldRemind(const UpdateManifest& manifest, Date now) const {
    // Only a version that compares as 1 against the skipped one gets past, so the skipped version
    // itself stays silent.
    if (skippedVersion && compareVersions(manifest.version, *skippedVersion) != 1) return false;
    if (remindAfter && *remindAfter > now) return false;
    // A reminder exactly one day old no longer blocks.
    if (lastReminder && now - *lastReminder < oneDay) return false;
    // A reminder also needs a recent successful check: none, one dated in the future, or one two
    // days old or more means no reminder.
    if (!lastSuccessfulCheck) return false;
    if (*lastSuccessfulCheck > now) return false;
    return now - *lastSuccessfulCheck < 2 * oneDay;
}

std::vector<std::uint8_t> AutomaticUpdatePolicy::encode() const {
    nlohmann::json o = nlohmann::json::object();
    auto putDate = [&o](const char* key, const std::optional<Date>& d) {
        // Unset values are left out rather than written as null, and decode leaves an absent
        // member unset.
        if (d) o[key] = d->sinceReference;
    };
    putDate("lastCheckAttempt", lastCheckAttempt);
    putDate("lastSuccessfulCheck", lastSuccessfulCheck);
    putDate("lastReminder", lastReminder);
    putDate("remindAfter", remindAfter);
    if (skippedVersion) o["skippedVersion"] = *skippedVersion;
    if (cachedManifest) o["cachedManifest"] = cachedManifest->toJson();
    if (clockReference)
        o["clockReference"] = nlohmann::json{{"wallDate", clockReference->wallDate.sinceReference},
                                             {"monotonicSeconds", clockReference->monotonicSeconds},
                                             {"bootID", clockReference->bootID}};
    // Strings that are not valid UTF-8 are written with the replacement
    // character rather than failing the whole record.
    auto text = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

AutomaticUpdatePolicy AutomaticUpdatePolicy::decode(std::span<const std::uint8_t> bytes) {
    auto value = json::parse(bytes);
    const auto& o = json::object(value, {});
    AutomaticUpdatePolicy p;
    p.lastCheckAttempt = readDate(o, "lastCheckAttempt");
    p.lastSuccessfulCheck = readDate(o, "lastSuccessfulCheck");
    p.lastReminder = readDate(o, "lastReminder");
    p.remindAfter = readDate(o, "remindAfter");
    if (const auto* v = json::member(o, "skippedVersion"))
        p.skippedVersion = json::string(*v, "skippedVersion");
    if (const auto* v = json::member(o, "cachedManifest"))
        p.cachedManifest = UpdateManifest::fromJson(*v, "cachedManifest");
    // The anchor may be absent as a whole, but when present all three of its members are required,
    // since reconcileClock needs them together.
    if (const auto* v = json::member(o, "clockReference")) {
        const std::string path = "clockReference";
        const auto& r = json::object(*v, path);
        UpdateClockReference ref;
        ref.wallDate =
            Date{json::number(json::required(r, "wallDate", path), Date::storedLimit, path + ".wallDate")};
        ref.monotonicSeconds = json::number(json::required(r, "monotonicSeconds", path), Date::storedLimit,
                                            path + ".monotonicSeconds");
        ref.bootID = json::string(json::required(r, "bootID", path), path + ".bootID");
        p.clockReference = std::move(ref);
    }
    return p;
}

}  // namespace sv::updates
