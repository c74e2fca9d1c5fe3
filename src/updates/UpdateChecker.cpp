/*
 * Decides when the update manifest is fetched, judges the result and publishes what the interface
 * shows. A loop wakes every minute and starts a check when one is due, a manual request goes
 * straight to the same check, and both end in one success or failure handler. Each handler updates
 * the published values, saves the policy and finishes by re-evaluating the reminder. The flows
 * hold the checker weakly and lock it between waits, so it can be destroyed while a sleep or a
 * fetch is pending. The state has no locks and relies on being touched from the main executor.
 */
#include "updates/UpdateChecker.h"

#include <sys/utsname.h>

#include "core/BuildInfo.h"
#include "core/Text.h"
#include "updates/ManifestRequest.h"

namespace sv::updates {
namespace {

constexpr const char* kStatusOn = "Automatic checks run once a day. Downloads open in your browser.";
constexpr const char* kStatusOff = "Automatic checks are off. You can still check manually.";

// Rethrows the stored exception to get at its text. A null pointer, or an exception not derived
// from std::exception, falls through to the generic sentence.
std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return tr("The operation couldn’t be completed.");
}

// Waits `delay` of boot time (sleep included); throws CancellationError once
// `token` is cancelled, dropping the timer.
Flow<void> sleepOnBootClock(BootClock& clock, Duration delay, CancelToken token) {
    token.throwIfCancelled();
    Continuation<void> done;
    auto executor = co_await asio::this_coro::executor;
    TimerHandle timer = clock.schedule(executor, delay, [done] { done.resume(); });
    auto registration = token.onCancel([timer] { timer.cancel(); });
    co_await done.wait(token);
}

}  // namespace

// Takes the leading run of digits and dots, then trims trailing dots: "6.8.-rc1" is cut to "6.8."
// and returned as "6.8". A release that starts with a letter gives an empty string.
std::string UpdateChecker::numericPrefix(std::string_view release) {
    std::size_t end = 0;
    while (end < release.size() && ((release[end] >= '0' && release[end] <= '9') || release[end] == '.'))
        ++end;
    auto prefix = release.substr(0, end);
    while (!prefix.empty() && prefix.back() == '.') prefix.remove_suffix(1);
    return std::string(prefix);
}

// Falls back to "0" so the result is never empty. Since "0" compares lower than a minimum such as
// 5.10, an unreadable kernel release makes such an update inapplicable.
std::string UpdateChecker::runningSystemVersion() {
    utsname u{};
    if (uname(&u) != 0) return "0";
    auto prefix = numericPrefix(u.release);
    return prefix.empty() ? "0" : prefix;
}

// The closure keeps a reference to `worker`, which must therefore outlive it, but owns its getter
// and passes a copy on each call, so it can be called repeatedly.
UpdateChecker::FetchManifest UpdateChecker::defaultFetchManifest(Executor& worker, http::HttpsGetter getter) {
    return [&worker, getter = std::move(getter)](CancelToken token) {
        return fetchUpdateManifest(getter, worker, std::move(token));
    };
}

// The checker must be owned by a shared_ptr before any check starts, because the flows are given
// weak_from_this(), which would be empty otherwise. The constructor is private, hence the plain
// new.
std::shared_ptr<UpdateChecker> UpdateChecker::create(Settings& defaults, Executor& main, Dependencies deps) {
    std::shared_ptr<UpdateChecker> checker(new UpdateChecker(defaults, main, std::move(deps)));
    checker->initialise();
    return checker;
}

UpdateChecker::UpdateChecker(Settings& defaults, Executor& main, Dependencies deps)
    : message(tr(kStatusOn)),
      defaults_(defaults),
      main_(main),
      now_(deps.now ? std::move(deps.now) : [] { return systemTime().wallNow(); }),
      monotonicNow_(deps.monotonicNow ? std::move(deps.monotonicNow) : [] { return monotonicSeconds(); }),
      clockBootID_(deps.clockBootID ? std::move(*deps.clockBootID) : currentBootSessionID()),
      bootClock_(deps.bootClock ? *deps.bootClock : systemBootClock()),
      opener_(deps.opener ? std::move(deps.opener) : std::make_shared<http::DesktopUrlOpener>()) {
    // The startup delay counts from construction, not from the start of the loop.
    startupStartedAt_ = monotonicNow_();
    currentVersion_ =
        deps.currentVersion ? std::move(*deps.currentVersion) : std::string(buildinfo::appVersion);
    // A build number that does not parse becomes 0, so any positive build of the same version then
    // counts as newer.
    currentBuild_ = deps.currentBuild ? *deps.currentBuild : parseDecimal(buildinfo::appBuild).value_or(0);
    currentOS_ = deps.currentOS ? std::move(*deps.currentOS) : runningSystemVersion();
    if (deps.fetchManifest) {
        fetchManifest_ = std::move(deps.fetchManifest);
    } else {
        fetchWorker_ = std::make_unique<TaskPool>(1);
        fetchManifest_ = defaultFetchManifest(*fetchWorker_);
    }
}

// The stored policy has to be decoded before reconcile(), which saves: the other way round, an
// empty policy would overwrite the stored one. Data that cannot be decoded is replaced by a fresh
// policy in the same way.
void UpdateChecker::initialise() {
    // Only a stored Boolean counts; anything else means on.
    auto stored = defaults_.value(enabledKey);
    const bool* flag = stored ? std::get_if<bool>(&*stored) : nullptr;
    automaticChecksEnabled = flag ? *flag : true;

    if (auto data = defaults_.readData(AutomaticUpdatePolicy::storageKey)) {
        try {
            policy_ = AutomaticUpdatePolicy::decode(*data);
        } catch (const DecodingError&) {
            policy_ = {};
        }
    }
    reconcile();
    // The cached manifest is judged again because the running program may have been updated since:
    // a cached 1.3 is not offered once 1.3 with the same build is running.
    if (policy_.cachedManifest && isApplicable(*policy_.cachedManifest))
        availableUpdate = policy_.cachedManifest;
    if (!automaticChecksEnabled.get()) message = tr(kStatusOff);
}

UpdateChecker::~UpdateChecker() {
    lifetime_.cancel();
    if (loop_) loop_->cancel();
}

// Brings the policy in line with the current clocks and saves it, so policy changes made just
// before a call are stored too. Callers stamp their records with the returned instant, the same
// one the policy was reconciled with.
Date UpdateChecker::reconcile() {
    Date now = Date::fromWall(now_());
    double monotonic = monotonicNow_();
    policy_.reconcileClock(now, clockBootID_, monotonic);
    saveState();
    return now;
}

std::string UpdateChecker::statusSentence() const {
    return tr(automaticChecksEnabled.get() ? kStatusOn : kStatusOff);
}

void UpdateChecker::clearReminderState() {
    automaticUpdatePending = false;
    reminderUpdate = std::nullopt;
}

// Latches: once 30 seconds have passed, the clock is not consulted again. Started at 1000.0, it
// turns true at 1030.0.
bool UpdateChecker::startupDelayPassed() {
    if (!startupDelayFinished_ && monotonicNow_() - startupStartedAt_ >= startupDelaySeconds)
        startupDelayFinished_ = true;
    return startupDelayFinished_;
}

void UpdateChecker::saveState() {
    defaults_.set(AutomaticUpdatePolicy::storageKey, Bytes(policy_.encode()));
}

// A higher version is newer, and so is an equal version with a higher build: with 1.2 build 5
// running, 1.2.0 build 6 qualifies. The system must also meet the minimum, so 6.1.0 fails against
// 6.2. An invalid manifest is simply not applicable.
bool UpdateChecker::isApplicable(const UpdateManifest& manifest) const {
    try {
        manifest.validate();
    } catch (const UpdateManifestError&) {
        return false;
    }
    int versus = compareVersions(manifest.version, currentVersion_);
    bool newer = versus == 1 || (versus == 0 && currentBuild_ < manifest.build);
    return newer && compareVersions(currentOS_, manifest.minimumMacOS) != -1;
}

void UpdateChecker::startAutomaticChecks(ReminderGate canPresentReminder) {
    // An empty gate is replaced by one that refuses, so refreshAutomaticState() can call it
    // without a test.
    canPresentReminder_ = canPresentReminder ? std::move(canPresentReminder) : [] { return false; };
    if (loop_) return;
    loop_ = std::make_unique<CancelSource>();
    spawnFlow(main_, automaticCheckLoop(weak_from_this(), bootClock_, loop_->token()));
}

void UpdateChecker::cancelAutomaticChecks() {
    if (!loop_) return;
    loop_->cancel();
    // Dropping the source lets startAutomaticChecks() start a new loop later. A check already in
    // flight goes on, as it follows the lifetime token instead.
    loop_.reset();
}

// The clock is passed in separately so that sleeping needs no access to the checker. Cancellation
// ends the loop quietly, whichever sleep it interrupts.
Flow<void> UpdateChecker::automaticCheckLoop(std::weak_ptr<UpdateChecker> weak, BootClock& clock,
                                             CancelToken token) {
    try {
        co_await sleepOnBootClock(clock, firstTickDelay, token);
    } catch (const CancellationError&) {
        co_return;
    }
    for (;;) {
        if (token.isCancelled()) co_return;
        if (!weak.expired()) co_await runAutomaticCheckIfDue(weak);
        try {
            co_await sleepOnBootClock(clock, tickInterval, token);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

Flow<void> UpdateChecker::runAutomaticCheckIfDue(std::weak_ptr<UpdateChecker> weak) {
    bool due = false;
    {
        auto self = weak.lock();
        if (!self) co_return;
        if (!self->automaticChecksEnabled.get()) {
            self->refreshAutomaticState();
            co_return;
        }
        Date now = self->reconcile();
        if (!self->startupDelayPassed()) co_return;
        if (self->checking.get()) {
            self->refreshAutomaticState();
            co_return;
        }
        const auto& last = self->policy_.lastCheckAttempt;
        // An attempt dated in the future counts as due; otherwise a wall clock set back would hold
        // up checks until it caught up with the old stamp.
        due = !last || *last > now || now - *last >= AutomaticUpdatePolicy::oneDay;
        if (!due) {
            self->refreshAutomaticState();
            co_return;
        }
    }
    co_await performCheck(weak, false);
    if (auto self = weak.lock()) self->refreshAutomaticState();
}

void UpdateChecker::checkNow() {
    showRequestedResult_ = true;
    message = tr("Checking the official Sundervale website…");
    // With a check already running, the flag set above is enough: that check reports its result as
    // a requested one.
    if (!checking.get()) spawnFlow(main_, performCheck(weak_from_this(), true));
}

Flow<void> UpdateChecker::performCheck(std::weak_ptr<UpdateChecker> weak, bool userRequested) {
    FetchManifest fetch;
    CancelToken token;
    {
        // The strong reference ends with this block, so a slow fetch does not keep the checker
        // alive. The fetch function and token are copied into the flow for the same reason.
        auto self = weak.lock();
        if (!self) co_return;
        if (self->checking.get()) {
            if (userRequested) self->showRequestedResult_ = true;
            co_return;
        }
        // Set before the first wait, so a second flow spawned in the meantime finds it and
        // returns.
        self->checking = true;
        self->showRequestedResult_ = userRequested;
        Date now = self->reconcile();
        // The attempt is stored before the fetch starts.
        self->policy_.lastCheckAttempt = now;
        // A check that fails, or is cut short by the program ending, thus still uses up the day's
        // automatic attempt.
        self->saveState();
        fetch = self->fetchManifest_;
        token = self->lifetime_.token();
    }
    std::optional<UpdateManifest> manifest;
    std::exception_ptr error;
    try {
        manifest = co_await fetch(token);
    } catch (...) {
        error = std::current_exception();
    }
    // Nothing of a checker that has gone is touched.
    auto self = weak.lock();
    if (!self || token.isCancelled()) co_return;
    if (manifest) {
        self->handleCheckSuccess(*manifest);
    } else {
        self->handleCheckFailure(error);
    }
}

void UpdateChecker::handleCheckSuccess(const UpdateManifest& manifest) {
    try {
        manifest.validate();
    } catch (...) {
        handleCheckFailure(std::current_exception());
        return;
    }
    Date now = reconcile();
    policy_.lastSuccessfulCheck = now;
    policy_.cachedManifest = manifest;
    if (isApplicable(manifest)) {
        availableUpdate = manifest;
    } else {
        availableUpdate = std::nullopt;
    }
    reminderUpdate = std::nullopt;
    if (!showRequestedResult_) {
        message = statusSentence();
        if (const auto& update = availableUpdate.get())
            message = formatText(tr("Sundervale %@ (%d) is available."), update->version, update->build);
    } else {
        // Repeats the parts of isApplicable() separately to tell the user which one failed. With
        // 1.4 build 10 running on 5.10, a manifest for 1.4 build 12 with minimum 6.1 is newer but
        // gives the system requirement message.
        int versus = compareVersions(manifest.version, currentVersion_);
        bool newer = versus == 1 || (versus == 0 && manifest.build > currentBuild_);
        if (!newer) {
            message = tr("Sundervale is up to date.");
        } else if (compareVersions(currentOS_, manifest.minimumMacOS) == -1) {
            message = formatText(tr("This update requires Linux %@ or later."), manifest.minimumMacOS);
        } else {
            message = formatText(tr("Sundervale %@ (%d) is available."), manifest.version, manifest.build);
            // The user has just read the news: no reminder repeats it at once.
            policy_.lastReminder = Date::fromWall(now_());
        }
    }
    saveState();
    finishCheck();
}

void UpdateChecker::handleCheckFailure(std::exception_ptr error) {
    // A failed check withdraws any update found earlier, also from the cache.
    availableUpdate = std::nullopt;
    reminderUpdate = std::nullopt;
    policy_.cachedManifest.reset();
    // Also stores the removal of the cached manifest, so a restart does not offer it again.
    reconcile();
    // Automatic failures stay silent and show the ordinary status sentence. The flag must be read
    // here, before finishCheck() clears it.
    message =
        showRequestedResult_ ? formatText(tr("Update check failed: %@"), describe(error)) : statusSentence();
    finishCheck();
}

void UpdateChecker::finishCheck() {
    checking = false;
    showRequestedResult_ = false;
    refreshAutomaticState();
}

void UpdateChecker::refreshAutomaticState() {
    Date now = reconcile();
    if (!automaticChecksEnabled.get()) {
        clearReminderState();
        return;
    }
    if (!startupDelayPassed()) {
        clearReminderState();
        return;
    }
    const auto& available = availableUpdate.get();
    if (!available || !isApplicable(*available)) {
        clearReminderState();
        return;
    }
    // Computed before the gate is asked, so a pending update stays flagged even while no reminder
    // may be presented.
    automaticUpdatePending = policy_.shouldRemind(*available, now);
    if (!canPresentReminder_()) {
        reminderUpdate = std::nullopt;
        return;
    }
    // A reminder already on screen stays there. markReminderShown() records it as shown, after
    // which the policy may no longer call for one, and the code below would withdraw it.
    if (reminderUpdate.get() == available) return;
    if (automaticUpdatePending.get()) {
        reminderUpdate = available;
    } else {
        reminderUpdate = std::nullopt;
    }
}

void UpdateChecker::setAutomaticChecksEnabled(bool enabled) {
    automaticChecksEnabled = enabled;
    defaults_.set(enabledKey, enabled);
    message = statusSentence();
    refreshAutomaticState();
}

void UpdateChecker::markReminderShown(const UpdateManifest& manifest) {
    // Ignores a report about a manifest that is no longer the current reminder, so a late call
    // cannot postpone a newer one.
    if (!reminderUpdate.get() || !(*reminderUpdate.get() == manifest)) return;
    Date now = reconcile();
    policy_.lastReminder = now;
    automaticUpdatePending = false;
    saveState();
}

void UpdateChecker::remindTomorrow() {
    Date now = reconcile();
    policy_.lastReminder = now;
    policy_.remindAfter = now + AutomaticUpdatePolicy::oneDay;
    automaticUpdatePending = false;
    reminderUpdate = std::nullopt;
    saveState();
}

void UpdateChecker::skipVersion() {
    const auto& shown = reminderUpdate.get();
    if (!shown) return;
    // `shown` refers into reminderUpdate, so the version has to be taken before that is cleared.
    policy_.skippedVersion = shown->version;
    automaticUpdatePending = false;
    reminderUpdate = std::nullopt;
    saveState();
}

void UpdateChecker::downloadUpdate() {
    auto update = availableUpdate.get();
    if (!update || !isApplicable(*update)) return;
    // Postpones first, so the reminder does not return while the user is busy with the download.
    remindTomorrow();
    open(update->downloadURL);
}

void UpdateChecker::openReleaseNotes() {
    auto update = availableUpdate.get();
    if (!update) return;
    try {
        // Validity is enough here: unlike the download, the notes may be read even when the update
        // does not apply to this system.
        update->validate();
    } catch (const UpdateManifestError&) {
        return;
    }
    open(update->releaseNotesURL);
}

bool UpdateChecker::open(const http::Url& url) {
    // Only links of a manifest that has just been validated get here; check
    // the one link once more so nothing else is ever handed to the opener.
    if (!isOfficialWebsiteURL(url)) return false;
    return opener_->open(url);
}

}  // namespace sv::updates
