#pragma once
// The one object that knows about updates: the once-a-day automatic check and
// the user's own checks of the official manifest, the remembered policy, the
// reminder state the card and the tray icon show, skipping, postponing and
// opening the download or the release notes in the browser. Lives on the main
// executor; every operation is called there. The controller holds it through
// its UpdateCheckerHandle.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/BootClock.h"
#include "core/Cancellation.h"
#include "core/Executor.h"
#include "core/Flow.h"
#include "core/Observable.h"
#include "core/Settings.h"
#include "core/TaskPool.h"
#include "platform/http/HttpsGetter.h"
#include "platform/http/UrlOpener.h"
#include "updates/AutomaticUpdatePolicy.h"
#include "updates/UpdateCheckerHandle.h"
#include "updates/UpdateManifest.h"

namespace sv::updates {

class UpdateChecker final : public UpdateCheckerHandle, public std::enable_shared_from_this<UpdateChecker> {
  public:
    static constexpr const char* enabledKey = "updates.automatic.enabled";
    static constexpr double startupDelaySeconds = 30;
    static constexpr Duration firstTickDelay = std::chrono::seconds(30);
    static constexpr Duration tickInterval = std::chrono::seconds(60);

    // One manifest fetch; a cancelled token means the checker is going away.
    using FetchManifest = std::function<Flow<UpdateManifest>(CancelToken)>;
    // Whether a reminder may come on screen now.
    using ReminderGate = std::function<bool()>;

    // Every dependency has a default; tests replace them.
    struct Dependencies {
        // The wall clock; default: the system's.
        std::function<WallTime()> now;
        // Seconds of a monotonic clock that counts while the machine sleeps;
        // default: monotonicSeconds() (CLOCK_BOOTTIME).
        std::function<double()> monotonicNow;
        // Default: currentBootSessionID().
        std::optional<std::string> clockBootID;
        // Defaults: the build's version and build number, and the running
        // kernel release's numeric prefix (6.1.0 for "6.1.0-18-amd64").
        std::optional<std::string> currentVersion;
        std::optional<std::int64_t> currentBuild;
        std::optional<std::string> currentOS;
        // Default: the official manifest over HTTPS on the checker's own worker.
        FetchManifest fetchManifest;
        // What the loop's 30- and 60-second sleeps run on: a clock that keeps
        // counting while the machine sleeps. Default: systemBootClock().
        BootClock* bootClock = nullptr;
        // Default: the desktop's URL opener.
        std::shared_ptr<http::UrlOpener> opener;
    };

    // Reads, reconciles and saves the policy; offers a cached applicable update.
    static std::shared_ptr<UpdateChecker> create(Settings& defaults, Executor& main, Dependencies deps);
    static std::shared_ptr<UpdateChecker> create(Settings& defaults, Executor& main) {
        return create(defaults, main, Dependencies{});
    }
    ~UpdateChecker() override;
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    Published<bool> checking{false};
    Published<std::string> message;
    Published<std::optional<UpdateManifest>> availableUpdate;
    Published<std::optional<UpdateManifest>> reminderUpdate;
    Published<bool> automaticUpdatePending{false};
    Published<bool> automaticChecksEnabled{true};

    // Installs the gate (replacing any earlier one) and starts the loop once.
    void startAutomaticChecks(ReminderGate canPresentReminder);
    // Ends the loop (at termination).
    void cancelAutomaticChecks();
    bool automaticChecksRunning() const { return loop_ != nullptr; }

    void checkNow();
    void setAutomaticChecksEnabled(bool enabled);
    void refreshAutomaticState() override;
    void markReminderShown(const UpdateManifest& manifest);
    void remindTomorrow();
    void skipVersion();
    void downloadUpdate();
    void openReleaseNotes();
    bool isApplicable(const UpdateManifest& manifest) const;

    const AutomaticUpdatePolicy& policy() const { return policy_; }
    const std::string& currentVersion() const { return currentVersion_; }
    std::int64_t currentBuild() const { return currentBuild_; }
    const std::string& currentOS() const { return currentOS_; }

    // The default fetch: the official manifest through `getter` on `worker`.
    static FetchManifest defaultFetchManifest(Executor& worker,
                                              http::HttpsGetter getter = http::HttpsGetter());
    // The running kernel release's numeric prefix ("6.1.0-18-amd64" gives 6.1.0).
    static std::string runningSystemVersion();
    static std::string numericPrefix(std::string_view release);

  private:
    UpdateChecker(Settings& defaults, Executor& main, Dependencies deps);
    void initialise();

    Date reconcile();
    std::string statusSentence() const;
    void clearReminderState();
    bool startupDelayPassed();
    void saveState();
    void handleCheckSuccess(const UpdateManifest& manifest);
    void handleCheckFailure(std::exception_ptr error);
    void finishCheck();
    bool open(const http::Url& url);

    static Flow<void> automaticCheckLoop(std::weak_ptr<UpdateChecker> weak, BootClock& clock,
                                         CancelToken token);
    static Flow<void> runAutomaticCheckIfDue(std::weak_ptr<UpdateChecker> weak);
    static Flow<void> performCheck(std::weak_ptr<UpdateChecker> weak, bool userRequested);

    Settings& defaults_;
    Executor& main_;
    std::function<WallTime()> now_;
    std::function<double()> monotonicNow_;
    std::string clockBootID_;
    std::string currentVersion_;
    std::int64_t currentBuild_ = 0;
    std::string currentOS_;
    FetchManifest fetchManifest_;
    BootClock& bootClock_;
    std::shared_ptr<http::UrlOpener> opener_;
    // The worker of the default fetch, made only when that fetch is used.
    std::unique_ptr<TaskPool> fetchWorker_;

    double startupStartedAt_ = 0;
    bool startupDelayFinished_ = false;
    AutomaticUpdatePolicy policy_;
    std::unique_ptr<CancelSource> loop_;
    ReminderGate canPresentReminder_ = [] { return false; };
    bool showRequestedResult_ = false;
    // Cancelled when the checker goes: a fetch in flight stops.
    CancelSource lifetime_;
};

}  // namespace sv::updates
