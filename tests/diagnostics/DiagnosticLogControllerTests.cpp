/*
 * Checks how the controller turns log state and user actions into its enabled, hasData and message
 * values. Each test builds a fixture, prepares settings or a leftover file if it needs them, and
 * only then calls make(), since creating the controller already acts on both. Time moves only when
 * a test advances the manual executor, which makes the refresh timer exact. Exports go through a
 * scripted chooser that plays back queued answers and records what it was asked.
 */
#include "LogFixture.h"

#include "diagnostics/DiagnosticLogController.h"

#include <gtest/gtest.h>

#include <deque>

using namespace sv;
using namespace sv::diagnostics;
using namespace sv::diagnostics::testing;

namespace {

class ScriptedChooser : public FileChooser {
public:
    // Answers are used up from the front, one per request. With none left the chooser returns
    // nullopt, the same as a user who cancels.
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<SaveRequest> requests;
    std::optional<std::filesystem::path> chooseSaveLocation(const SaveRequest& r) override {
        // The request is recorded before any answer is looked up, so an empty list proves that the
        // chooser was never called.
        requests.push_back(r);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

struct ControllerFixture : LogFixture {
    // The executor takes a shared_ptr, but the time source is a member of the base fixture, so the
    // deleter does nothing. The base is destroyed after this member, which keeps the pointer valid
    // for the executor's whole life.
    ManualExecutor main{std::shared_ptr<ManualTimeSource>(&time, [](ManualTimeSource*) {})};
    ScriptedChooser chooser;
    std::shared_ptr<DiagnosticLogController> make() {
        return DiagnosticLogController::create(*log, settings, main, chooser);
    }
    // Writes the file directly, without the log, so a test can start with data while the switch is
    // off. The temporary stream closes at the end of the statement, so the text is on disk on
    // return.
    void leaveLog(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
};

}  // namespace

TEST(DiagnosticLogController, LaunchWithLoggingOffDeletesALeftoverLog) {
    // A switch that was never set must behave like one set to false, so both cases run against a
    // fresh fixture.
    for (bool absent : {true, false}) {
        ControllerFixture f;
        if (!absent) f.settings.set(DiagnosticLog::switchKey, false);
        f.leaveLog("[old] line\n");
        auto c = f.make();
        EXPECT_FALSE(std::filesystem::exists(f.file));
        EXPECT_FALSE(c->enabled.get());
        EXPECT_FALSE(c->hasData.get());
        EXPECT_EQ(c->message.get(), "");
    }
}

TEST(DiagnosticLogController, LaunchWithLoggingOnShowsDataAtOnce) {
    ControllerFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    f.leaveLog("[old] line\n");
    auto c = f.make();
    EXPECT_TRUE(c->enabled.get());
    EXPECT_TRUE(c->hasData.get());
}

TEST(DiagnosticLogController, SwitchingOnWritesTheFirstLineBeforeTheRefresh) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    EXPECT_TRUE(c->enabled.get());
    EXPECT_TRUE(c->hasData.get());
    EXPECT_EQ(c->message.get(), "Local diagnostic logging enabled.");
    // Nothing is flushed before this read, so setEnabled must have the line in the file by the
    // time it returns.
    EXPECT_EQ(f.contents(), "[2026-12-17T11:22:07Z] diagnostic logging enabled by user\n");
}

TEST(DiagnosticLogController, SwitchingOffClearsEverything) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    c->setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(f.file));
    EXPECT_FALSE(c->enabled.get());
    EXPECT_FALSE(c->hasData.get());
    EXPECT_FALSE(f.settings.boolForKey(DiagnosticLog::switchKey));
    EXPECT_EQ(c->message.get(), "Logging disabled and the local diagnostic log cleared.");
}

TEST(DiagnosticLogController, ClearKeepsLoggingOnAndToleratesAMissingFile) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    c->clear();
    EXPECT_TRUE(c->enabled.get());
    EXPECT_FALSE(c->hasData.get());
    // The first clear already removed the data, so this one runs with nothing to delete and must
    // still report success.
    c->clear();
    EXPECT_EQ(c->message.get(), "Local diagnostic log cleared.");
}

TEST(DiagnosticLogController, RefreshTimerFollowsTheFileEveryTwoSeconds) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    // The log is cleared behind the controller's back, so hasData stays true until the timer
    // fires. At 1999 ms it is still stale; one more millisecond completes the 2000 ms period and
    // it turns false.
    f.log->sync([&] { f.log->clear(); });
    EXPECT_TRUE(c->hasData.get());
    f.main.advance(milliseconds(1999));
    EXPECT_TRUE(c->hasData.get());
    f.main.advance(milliseconds(1));
    EXPECT_FALSE(c->hasData.get());
    f.log->log("again");
    f.main.advance(seconds(2));
    EXPECT_TRUE(c->hasData.get());
}

TEST(DiagnosticLogController, TimerStopsWithTheController) {
    ControllerFixture f;
    auto c = f.make();
    c.reset();
    // Ten seconds cover five refresh periods. A timer that outlived the controller and kept
    // rescheduling itself would leave an entry pending.
    f.main.advance(seconds(10));
    EXPECT_EQ(f.time.pendingCount(), 0u);
}

TEST(DiagnosticLogController, ExportWithNothingLoggedNeverOpensThePanel) {
    ControllerFixture f;
    auto c = f.make();
    c->exportReport();
    EXPECT_TRUE(f.chooser.requests.empty());
    EXPECT_EQ(c->message.get(), "No diagnostic entries are available to export.");
}

TEST(DiagnosticLogController, ExportWritesTheSanitizedReport) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    f.log->log("peer 172.16.0.9 ready");
    auto out = f.dir / "Sundervale-Diagnostics.txt";
    f.chooser.answers.push_back(out);
    c->exportReport();
    ASSERT_EQ(f.chooser.requests.size(), 1u);
    EXPECT_EQ(f.chooser.requests[0].title, "Export Sundervale Diagnostics");
    EXPECT_EQ(f.chooser.requests[0].proposedName, "Sundervale-Diagnostics.txt");
    EXPECT_EQ(f.chooser.requests[0].contentType, "text/plain");
    EXPECT_TRUE(f.chooser.requests[0].canCreateDirectories);
    EXPECT_EQ(c->message.get(), "Sanitized report saved. Nothing was uploaded.");
    auto text = readFile(out);
    EXPECT_NE(text.find("] diagnostic logging enabled by user\n"), std::string::npos);
    EXPECT_NE(text.find("] peer <ip-address> ready\n"), std::string::npos);
}

TEST(DiagnosticLogController, ExportCancelledKeepsTheMessage) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    // A queued nullopt stands for a cancelled panel; the message from switching on must survive
    // it.
    f.chooser.answers.push_back(std::nullopt);
    c->exportReport();
    EXPECT_EQ(c->message.get(), "Local diagnostic logging enabled.");
}

TEST(DiagnosticLogController, ExportFailureShowsTheError) {
    ControllerFixture f;
    auto c = f.make();
    c->setEnabled(true);
    // The parent folder is never created, so the write has to fail.
    f.chooser.answers.push_back(f.dir / "missing" / "r.txt");
    c->exportReport();
    // rfind with position 0 is a prefix test. The size check after it requires some error text
    // beyond the prefix.
    EXPECT_EQ(c->message.get().rfind("Export failed: ", 0), 0u) << c->message.get();
    EXPECT_GT(c->message.get().size(), std::string("Export failed: ").size());
    EXPECT_TRUE(f.log->hasEntries());
}
