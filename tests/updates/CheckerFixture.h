/*
 * Gives the update checker tests a world they fully control. The fixture hands its clocks,
 * settings, fetch and opener to the checker as dependencies, and nothing happens until a test
 * advances the time or runs the executor. A typical test starts the checker, advances to a check,
 * answers the parked fetch and settles, so that the answer takes effect before it looks at the
 * result. Settings belong to the fixture and outlive a checker, so calling create() again acts
 * like a relaunch with the saved policy.
 */
#pragma once
// An update checker on simulated time: a manual main executor, an in-memory
// settings store, a fetch the test answers by hand and an opener that records.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "UpdateTestSupport.h"
#include "core/BootClock.h"
#include "core/Executor.h"
#include "core/Flow.h"
#include "updates/UpdateChecker.h"

namespace sv::updates::testing {

// Each call parks until the test answers it.
struct ManualFetch {
    // Oldest first: take() answers the calls in the order they were made.
    std::deque<Continuation<UpdateManifest>> pending;
    int calls = 0;

    UpdateChecker::FetchManifest function() {
        return [this](CancelToken token) {
            Continuation<UpdateManifest> call;
            // The queued copy and the one waited on below stand for the same call, so resuming the
            // copy ends the wait.
            pending.push_back(call);
            ++calls;
            return call.wait(std::move(token));
        };
    }
    Continuation<UpdateManifest> take() {
        // An answer without a waiting call means the test expected a check that never began;
        // throwing reports it at once.
        if (pending.empty()) throw std::logic_error("no fetch in flight");
        auto call = pending.front();
        pending.pop_front();
        return call;
    }
    void succeed(const UpdateManifest& m) { take().resume(m); }
    void fail(std::exception_ptr e) { take().fail(std::move(e)); }
};

struct RecordingOpener final : http::UrlOpener {
    std::vector<std::string> opened;
    bool open(const http::Url& url) override {
        opened.push_back(url.text());
        return true;
    }
};

struct CheckerFixture {
    ManualExecutor main;
    // Built from the time of `main`, so `main` has to be declared before it; both then move
    // together.
    SimulatedBootClock bootClock{main.sharedTime()};
    Settings settings;
    ManualFetch fetch;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    bool gateOpen = true;
    // This and the three values below are copied by dependencies(), so a change takes effect at
    // the next create(). gateOpen is instead read each time the checker asks.
    std::string bootID = "boot-A";
    std::string version = "9.4.0";
    std::int64_t build = 400;
    std::string os = "6.1.0";
    std::shared_ptr<UpdateChecker> checker;

    ManualTimeSource& time() { return main.manualTime(); }
    double monotonic() { return std::chrono::duration<double>(bootClock.now()).count(); }
    Date now() { return Date::fromWall(time().wallNow()); }

    UpdateChecker::Dependencies dependencies(UpdateChecker::FetchManifest fetchFunction = nullptr) {
        UpdateChecker::Dependencies d;
        d.now = [this] { return time().wallNow(); };
        d.monotonicNow = [this] { return monotonic(); };
        d.clockBootID = bootID;
        d.currentVersion = version;
        d.currentBuild = build;
        d.currentOS = os;
        // Without a function of the test's own, fetches park in `fetch`.
        d.fetchManifest = fetchFunction ? std::move(fetchFunction) : fetch.function();
        d.opener = opener;
        d.bootClock = &bootClock;
        return d;
    }
    UpdateChecker& create() {
        // Lets go of the old checker before the new one is built; plain assignment would have both
        // alive on the same settings for a moment.
        checker.reset();
        checker = UpdateChecker::create(settings, main, dependencies());
        return *checker;
    }
    UpdateChecker& start() {
        create();
        checker->startAutomaticChecks([this] { return gateOpen; });
        return *checker;
    }
    // Started, and its first automatic check answered with `m`.
    UpdateChecker& startWithUpdate(const UpdateManifest& m) {
        start();
        // Brings the first automatic check due, so a fetch is parked for the next line to answer.
        advance(30);
        fetch.succeed(m);
        settle();
        return *checker;
    }
    void advance(double s) {
        main.advance(seconds(s));
        // Moving the time only makes work due; this runs it, along with whatever it queues in
        // turn.
        main.runUntilIdle();
    }
    void settle() { main.runUntilIdle(); }

    AutomaticUpdatePolicy storedPolicy() const {
        auto data = settings.readData(AutomaticUpdatePolicy::storageKey);
        if (!data) throw std::logic_error("no stored policy");
        return AutomaticUpdatePolicy::decode(*data);
    }
    void store(const AutomaticUpdatePolicy& p) {
        settings.set(AutomaticUpdatePolicy::storageKey, Bytes(p.encode()));
    }
    // A policy anchored at this moment, as one saved by a checker just now.
    AutomaticUpdatePolicy anchored() {
        AutomaticUpdatePolicy p;
        p.clockReference = UpdateClockReference{now(), monotonic(), bootID};
        return p;
    }
    // The checker holds pointers into this fixture, so it is released before any member goes.
    ~CheckerFixture() { checker.reset(); }
};

}  // namespace sv::updates::testing
