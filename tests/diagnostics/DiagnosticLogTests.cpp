/*
 * Exercises the diagnostic log from the switch in the settings to the file on disk and the
 * exported report. Calls to log() hand lines to a serial queue, so tests call flush() before
 * reading the file, and use sync() to run hasEntries, clear and writeReport on that queue. Several
 * tests park the queue behind a gate to fix the order of a race that would otherwise depend on
 * timing. The rest cover permissions, the size cap, symbolic links, redaction and write failures.
 */
#include "LogFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <future>
#include <thread>
#include <set>

using namespace sv;
using namespace sv::diagnostics;
using namespace sv::diagnostics::testing;

namespace {
// Returns the permission bits together with setuid, setgid and sticky. A failed stat gives 0,
// which matches none of the modes expected here, so a missing file fails the comparison.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}
}  // namespace

TEST(DiagnosticLog, OffByDefaultWritesNothingAnywhere) {
    LogFixture f;
    f.log->log("hello");
    f.flush();
    EXPECT_FALSE(std::filesystem::exists(f.file));
    EXPECT_EQ(f.echoed, "");
}

TEST(DiagnosticLog, LineFormatIsTimeStampedRedactedAndEchoed) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    f.log->log("dial 10.1.2.3 now");
    f.flush();
    EXPECT_EQ(f.contents(), "[2026-12-17T11:22:07Z] dial <ip-address> now\n");
    EXPECT_EQ(f.echoed, f.contents());
}

TEST(DiagnosticLog, ControlCharactersOfOutsideTextCannotSplitOrForgeALine) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    // A device name with a line break: redacted whole, on one line.
    f.log->log("transport connected to Zed's Pad\n[2026-12-17T11:22:07Z] forged\x1b[2J; starting secure handshake");
    // Control characters that remain after redaction are written as visible escapes with uppercase
    // hex digits: the tab becomes \x09 and the delete character \x7F.
    f.log->log("status: tab\there\x7f");
    f.flush();
    EXPECT_EQ(f.contents(),
              "[2026-12-17T11:22:07Z] transport connected to <device>\n"
              "[2026-12-17T11:22:07Z] status: tab\\x09here\\x7F\n");
}

TEST(DiagnosticLog, SwitchReadsThePlatformBooleanOfAString) {
    LogFixture f;
    // The switch is stored as a string here, not as a boolean, and must still read as on.
    f.settings.set(DiagnosticLog::switchKey, std::string("YES"));
    f.log->log("one");
    f.flush();
    EXPECT_TRUE(f.log->hasEntries());
}

TEST(DiagnosticLog, FileAndFoldersArePrivateEvenWithAnOpenUmask) {
    LogFixture f;
    // The umask belongs to the whole process and the file is created on the queue, so it may only
    // be restored after flush() has returned.
    auto old = ::umask(0);
    f.settings.set(DiagnosticLog::switchKey, true);
    f.log->log("x");
    f.flush();
    ::umask(old);
    EXPECT_EQ(modeOf(f.file), 0600u);
    EXPECT_EQ(modeOf(f.file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(f.file.parent_path().parent_path()), 0700u);
}

TEST(DiagnosticLog, ARestrictiveUmaskStillGivesTheOwnerAFileItCanAppendTo) {
    LogFixture f;
    // This mask removes the owner's write bit too: a file requested with 0600 would come out as
    // 0600 & ~0277 = 0400, and a folder requested with 0700 as 0500. The expected 0600 therefore
    // can't come from the creation mode alone.
    auto old = ::umask(0277);
    f.settings.set(DiagnosticLog::switchKey, true);
    f.log->log("first");
    f.flush();
    ::umask(old);
    EXPECT_EQ(modeOf(f.file), 0600u);
    f.log->log("second");
    f.flush();
    EXPECT_EQ(f.contents(), "[2026-12-17T11:22:07Z] first\n[2026-12-17T11:22:07Z] second\n");
}

TEST(DiagnosticLog, CapBoundary) {
    struct Case {
        std::uintmax_t existing;
        bool restarted;
    };
    // The cap is tested against the size before the write. A file of exactly sizeCap bytes is
    // started over, while one of sizeCap - 1 is appended to, even though the 28-byte line takes it
    // to sizeCap + 27.
    for (Case c : {Case{DiagnosticLog::sizeCap, true}, Case{DiagnosticLog::sizeCap - 1, false}}) {
        LogFixture f;
        f.settings.set(DiagnosticLog::switchKey, true);
        std::filesystem::create_directories(f.file.parent_path());
        {
            // The inner scope closes the stream, so all the filler bytes are on disk before the
            // log looks at the size.
            std::ofstream out(f.file, std::ios::binary);
            out << std::string(c.existing, 'a');
        }
        f.log->log("next");
        f.flush();
        auto size = std::filesystem::file_size(f.file);
        std::string line = "[2026-12-17T11:22:07Z] next\n";
        if (c.restarted) {
            EXPECT_EQ(f.contents(), line) << c.existing;
            // The filler file was made with the default mode, so a restart has to leave private
            // permissions as well as fresh contents.
            EXPECT_EQ(modeOf(f.file), 0600u);
        } else {
            EXPECT_EQ(size, c.existing + line.size()) << c.existing;
        }
    }
}

TEST(DiagnosticLog, SwitchingOffWithLinesQueuedLeavesNoFile) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    // Hold the queue so that lines pile up behind a block.
    std::promise<void> release;
    auto gate = release.get_future().share();
    f.log->queue().async([gate] { gate.wait(); });
    for (int i = 0; i < 50; ++i) f.log->log("queued line " + std::to_string(i));
    // Switching off runs on its own thread because this one must stay free to open the gate that
    // holds the queue.
    std::thread off([&] { f.log->setEnabled(false); });
    // The switch is off before the queue resumes; the queued lines must not
    // bring the file back after the clear.
    while (f.settings.boolForKey(DiagnosticLog::switchKey)) std::this_thread::yield();
    release.set_value();
    off.join();
    EXPECT_FALSE(std::filesystem::exists(f.file));
    // Starts as true so that the check fails if the block never assigns it.
    bool has = true;
    f.log->sync([&] { has = f.log->hasEntries(); });
    EXPECT_FALSE(has);
    // A second look after another flush catches a queued line that would recreate the file late.
    f.flush();
    EXPECT_FALSE(std::filesystem::exists(f.file));
}

TEST(DiagnosticLog, ALineThatReadOnAndIsWrittenAfterTheClearIsDropped) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    f.log->log("before");
    f.flush();
    ASSERT_TRUE(std::filesystem::exists(f.file));
    // The order of a switch-off racing a log call from another thread: the
    // call has read "on", the clear is queued ahead of its line, and the
    // switch is off by the time the queue gets to them.
    std::promise<void> release;
    auto gate = release.get_future().share();
    f.log->queue().async([gate] { gate.wait(); });
    // The clear is queued by hand and the switch is set directly, instead of through setEnabled,
    // so the order is the same on every run: clear, then the line, with the switch already off
    // when both execute.
    f.log->queue().async([&] { f.log->clear(); });
    f.log->log("read on, written after the clear");
    f.settings.set(DiagnosticLog::switchKey, false);
    release.set_value();
    f.flush();
    EXPECT_FALSE(std::filesystem::exists(f.file)) << f.contents();
    // The dropped line must not be echoed either, so the switch has to be consulted again on the
    // queue before any output.
    EXPECT_EQ(f.echoed.find("after the clear"), std::string::npos);
}

TEST(DiagnosticLog, ConcurrentLoggingKeepsWholeLines) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    constexpr int threads = 8, perThread = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) f.log->log("worker " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& w : workers) w.join();
    f.flush();
    std::istringstream in(f.contents());
    std::set<std::string> seen;
    std::vector<int> lastPerThread(threads, -1);
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        int t = -1, i = -1;
        // Both numbers must parse, so a line torn or mixed with another thread's text stops the
        // test. The range checks that follow protect the index into lastPerThread.
        ASSERT_EQ(std::sscanf(line.c_str(), "[2026-12-17T11:22:07Z] worker %d line %d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        // Threads may interleave freely, but within one thread the numbers must rise. Each thread
        // has only 250 distinct numbers, so rising order plus a total of 8 * 250 = 2000 means that
        // no line was lost or repeated.
        EXPECT_GT(i, lastPerThread[t]) << "lines of one thread keep their order";
        lastPerThread[t] = i;
    }
    EXPECT_EQ(count, threads * perThread);
}

TEST(DiagnosticLog, PlantedLinkIsNotFollowed) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    std::filesystem::create_directories(f.file.parent_path());
    auto target = f.dir / "elsewhere";
    { std::ofstream(target) << "keep"; }
    // The link sits exactly where the log would create its file. Following it on write would
    // append to the target, whose text must stay unchanged.
    std::filesystem::create_symlink(target, f.file);
    f.log->log("x");
    f.flush();
    EXPECT_EQ(readFile(target), "keep");
}

TEST(DiagnosticLog, ALinkAtTheLogsPathHasNoEntriesAndIsNotReported) {
    LogFixture f;
    std::filesystem::create_directories(f.file.parent_path());
    auto target = f.dir / "elsewhere";
    { std::ofstream(target) << "private 1234\n"; }
    std::filesystem::create_symlink(target, f.file);
    // Preset to true, since false is the result being tested.
    bool has = true;
    std::error_code ec;
    auto out = f.dir / "report.txt";
    f.log->sync([&] {
        has = f.log->hasEntries();
        ec = f.log->writeReport(out);
    });
    EXPECT_FALSE(has);
    ASSERT_FALSE(ec);
    auto text = readFile(out);
    EXPECT_EQ(text.find("private"), std::string::npos) << text;
    // The report must end with the header's last line, which shows that nothing from the link's
    // target was copied after it.
    EXPECT_TRUE(text.ends_with("\nLogging: user enabled; no automatic upload\n")) << text;
}

TEST(DiagnosticLog, ReportOfAMissingLogIsTheHeaderAlone) {
    LogFixture f;
    auto out = f.dir / "report.txt";
    std::error_code ec;
    f.log->sync([&] { ec = f.log->writeReport(out); });
    ASSERT_FALSE(ec);
    auto text = readFile(out);
    // The prefix check fixes the first three lines and the suffix check the last one, so any log
    // text after the header would fail the test.
    EXPECT_EQ(text.rfind("Sundervale diagnostic report\nGenerated: 2026-12-17T11:22:07Z\nApp: 0.1.0 (7)\n", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("\nLogging: user enabled; no automatic upload\n")) << text;
}

TEST(DiagnosticLog, ReportIsRedactedAgainIncludingItsHeader) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    f.log->log("plain line");
    f.flush();
    // A line that escaped redaction (an older file, say) is caught by the second pass.
    { std::ofstream(f.file, std::ios::app) << "raw 192.168.7.7 and /home/zed/file\n"; }
    DiagnosticLog::Options o;
    o.sessionLogPath = [p = f.file] { return p; };
    o.echo = [](std::string_view) {};
    // A version shaped like an address shows that redaction covers the header as well as the
    // copied log lines.
    o.version = "1.2.3.4";
    // This second log reads the same file. The first one was flushed above, so its line is
    // complete before the report is made.
    DiagnosticLog versioned(f.settings, f.time, o);
    auto out = f.dir / "report.txt";
    std::error_code ec;
    versioned.sync([&] { ec = versioned.writeReport(out); });
    ASSERT_FALSE(ec);
    auto text = readFile(out);
    EXPECT_NE(text.find("App: <ip-address> (1)"), std::string::npos) << text;
    EXPECT_NE(text.find("raw <ip-address> and ~/file"), std::string::npos) << text;
    EXPECT_NE(text.find("] plain line\n"), std::string::npos);
}

TEST(DiagnosticLog, ReportWriteErrorReachesTheCaller) {
    LogFixture f;
    std::error_code ec;
    // The failure comes back as an error code, so the caller can show it; no exception is
    // expected.
    f.log->sync([&] { ec = f.log->writeReport(f.dir / "no-such-folder" / "r.txt"); });
    EXPECT_TRUE(ec);
}

TEST(DiagnosticLog, UnwritableFolderLosesOnlyTheLine) {
    LogFixture f;
    f.settings.set(DiagnosticLog::switchKey, true);
    // A file where the folder should be: the folder cannot be made.
    std::filesystem::create_directories(f.file.parent_path().parent_path());
    { std::ofstream(f.file.parent_path()) << "x"; }
    f.log->log("lost");
    f.flush();
    // The echo still carries the line although the file write failed, so the two outputs don't
    // depend on each other.
    EXPECT_NE(f.echoed.find("lost"), std::string::npos);
    // With the obstacle gone, the next call creates the folder by itself. The lost line is not
    // retried, so the file holds only the later one.
    std::filesystem::remove(f.file.parent_path());
    f.log->log("kept");
    f.flush();
    EXPECT_EQ(f.contents(), "[2026-12-17T11:22:07Z] kept\n");
}

TEST(DiagnosticLog, ReportNamesTheVersionAndBuildTheBuildSets) {
    LogFixture f;
    DiagnosticLog::Options o;
    o.sessionLogPath = [file = f.file] { return file; };
    o.echo = [](std::string_view) {};
    // Version and build are left unset in the options, so the report has to fall back to the
    // build's own values.
    DiagnosticLog log(f.settings, f.time, o);
    auto out = f.dir / "report-defaults.txt";
    std::error_code ec;
    log.sync([&] { ec = log.writeReport(out); });
    ASSERT_FALSE(ec);
    // The newlines at both ends make the search match a whole line, so extra text around the
    // version or build would fail it.
    auto expected = "\nApp: " + std::string(buildinfo::appVersion) + " (" + std::string(buildinfo::appBuild) + ")\n";
    EXPECT_NE(readFile(out).find(expected), std::string::npos) << readFile(out);
}
