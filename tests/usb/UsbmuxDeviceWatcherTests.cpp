/*
 * Drives the device watcher against a fake daemon and checks what it publishes, logs and sends.
 * The watcher works on its own queue and hands its lists to the main executor, which runs only
 * when the test thread pumps it, so published needs no lock. Timeouts and the retry delay follow a
 * manual clock, while waiting for socket traffic uses real time. Tests therefore set up the fake,
 * start the watcher, pump until a state is reached, and only then move the clock or send the next
 * event.
 */
#include "UsbTestSupport.h"

#include "core/Executor.h"
#include "fake-usbmuxd/FakeUsbmuxd.h"
#include "usb/UsbmuxDeviceWatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace sv;
using namespace sv::usb;
using namespace sv::usb::test;
using sv::testing::FakeUsbmuxd;
using List = std::vector<UsbmuxDevice>;

namespace {

UsbmuxDevice dev(std::int64_t id, const char* udid, std::optional<std::string> name = std::nullopt) {
    return UsbmuxDevice{id, udid, std::move(name)};
}

class WatcherTest : public ::testing::Test {
protected:
    // One clock for the main executor and the client's timeouts. Nothing expires until a test
    // calls advance().
    std::shared_ptr<ManualTimeSource> time = std::make_shared<ManualTimeSource>();
    ManualExecutor main{time};
    FakeUsbmuxd fake;
    RecordingLog log;
    std::vector<List> published;  // main executor only (the test thread)
    std::unique_ptr<UsbmuxDeviceWatcher> watcher;

    // The watcher goes first, then main is drained, so callbacks still queued run while published
    // and log exist.
    void TearDown() override {
        watcher.reset();
        main.runUntilIdle();
    }

    // Not part of the set-up, so that a test can first prepare the fake or stop it.
    void startWatcher() {
        watcher = std::make_unique<UsbmuxDeviceWatcher>(
            main, log, [this](const List& list) { published.push_back(list); },
            Usbmux(Usbmux::Options{fake.socketPath(), seconds(5), time.get()}));
    }

    // Runs the main executor until `condition` holds (real time, generous).
    bool pumpUntil(const std::function<bool()>& condition) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Main is drained before each check, so the condition sees all that was published so far.
        // It is tested at least once, and the 20 second limit counts only after a failed check.
        for (;;) {
            main.runUntilIdle();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Lets everything already under way on the watcher's queue reach main.
    void settle() {
        // sync returns once the queue has got to it, so work queued earlier has run. Several
        // rounds are made because a step on one side can queue another on the other side.
        for (int i = 0; i < 3; ++i) {
            watcher->queue().sync([] {});
            main.runUntilIdle();
        }
    }
    // False while nothing has been published, so lastIs({}) asks for a real publication of an
    // empty list.
    bool lastIs(const List& list) { return !published.empty() && published.back() == list; }
    // Picks out the lines about a failed connection. Attach and detach lines begin differently and
    // are not counted.
    std::vector<std::string> watcherLines() {
        std::vector<std::string> out;
        for (auto& l : log.lines())
            if (l.rfind("usbmux watcher: ", 0) == 0) out.push_back(l);
        return out;
    }
    bool logged(const std::string& line) {
        auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

}  // namespace

TEST_F(WatcherTest, ListensThenPublishesTheSortedListAndTheNames) {
    fake.setDevices({{1, "B1", "USB", "Bea"}, {2, "A2", "USB", "Al"}});
    startWatcher();
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(2, "A2", "Al"), dev(1, "B1", "Bea")}); }));
    // The listing is published first, unnamed, sorted by udid whatever the numbers.
    EXPECT_EQ(published.front(), (List{dev(2, "A2"), dev(1, "B1")}));
    // The unnamed listing, then one publication for each of the two names.
    EXPECT_EQ(published.size(), 3u);
    EXPECT_EQ(watcher->sortedDevices(), published.back());

    auto requests = fake.requests();
    ASSERT_GE(requests.size(), 2u);
    // Listen has to come before ListDevices. In the other order a device attached between the two
    // would be in neither the listing nor the events.
    EXPECT_EQ(requests[0].messageType, "Listen");
    EXPECT_EQ(requests[0].body["ProgName"].string(), "Sundervale");
    EXPECT_EQ(requests[1].messageType, "ListDevices");
    EXPECT_EQ(fake.count("Listen"), 1u);
    EXPECT_TRUE(watcherLines().empty());
}

TEST_F(WatcherTest, AttachAndDetachEvents) {
    startWatcher();
    ASSERT_TRUE(pumpUntil([&] { return published.size() == 1; }));
    EXPECT_TRUE(published[0].empty());  // every refresh publishes, also an empty list
    ASSERT_TRUE(pumpUntil([&] { return fake.listenerCount() == 1; }));

    fake.attach({3, "C3", "USB", "Cy"});
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(3, "C3", "Cy")}); }));
    // An attached device is published at once without a name, and again when its name has been
    // read.
    EXPECT_EQ(published[1], (List{dev(3, "C3")}));
    EXPECT_TRUE(logged("usbmux attached: C3"));

    // Ignored without a log line or a publication: a device on the network,
    // a Detached for a number not known, and messages that match no event.
    auto count = published.size();
    auto lines = log.lines().size();
    fake.attach({4, "net", "Network", "Net"});
    fake.detach(99);
    fake.sendToListeners(FakeUsbmuxd::resultMessage(0) + FakeUsbmuxd::message(Plist::dict()));
    // Detaching the known device marks the end of the ignored messages. They were sent before it
    // on the same connection, so when the empty list arrives they have been handled, and exactly
    // one new publication and one new log line may exist.
    fake.detach(3);
    ASSERT_TRUE(pumpUntil([&] { return lastIs({}); }));
    EXPECT_EQ(published.size(), count + 1);
    EXPECT_EQ(log.lines().size(), lines + 1);
    EXPECT_TRUE(logged("usbmux detached: C3"));
    EXPECT_TRUE(watcherLines().empty());
}

// The serial number holds a line break and an escape character. The log must show them as the
// visible text \n and \x1B, so that one event stays one line, both on attach and on detach.
TEST_F(WatcherTest, ADeviceSuppliedSerialNumberCannotForgeALogLine) {
    startWatcher();
    ASSERT_TRUE(pumpUntil([&] { return fake.listenerCount() == 1; }));
    fake.attach({5, "E5\n[2026-12-17T11:22:07Z] forged\x1b[2J", "USB", "Ev"});
    ASSERT_TRUE(pumpUntil([&] { return logged("usbmux attached: E5\\n[2026-12-17T11:22:07Z] forged\\x1B[2J"); }));
    fake.detach(5);
    ASSERT_TRUE(pumpUntil([&] { return logged("usbmux detached: E5\\n[2026-12-17T11:22:07Z] forged\\x1B[2J"); }));
    for (auto& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(WatcherTest, SeveralEventsInOneWrite) {
    // Like the real daemon: Listen is answered by its Result and an Attached
    // per device, in one write; they are applied on top of the listing.
    fake.setAnnounceOnListen(true);
    fake.setDevices({{1, "A", "USB", "Ann"}, {2, "B", "USB", "Ben"}});
    startWatcher();
    // Waits for the end state only, since the listing, the events and the names may lead to
    // different lists in between.
    ASSERT_TRUE(pumpUntil([&] {
        return logged("usbmux attached: A") && logged("usbmux attached: B") &&
               lastIs({dev(1, "A", "Ann"), dev(2, "B", "Ben")});
    }));
    EXPECT_TRUE(watcherLines().empty());
}

TEST_F(WatcherTest, AttachForAKnownNumberClearsItsName) {
    fake.setDevices({{1, "A", "USB", "First"}});
    startWatcher();
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A", "First")}); }));
    // Holds back the second name, so that the list with the cleared name stays in place long
    // enough to be seen.
    fake.setHoldLockdown(true);
    fake.attach({1, "A", "USB", "Second"});
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A")}); }));
    // One lockdown request came from the first listing and the second from the new attach, so the
    // name is asked for again and not reused.
    ASSERT_TRUE(pumpUntil([&] { return fake.lockdownRequests().size() == 2; }));
    fake.releaseLockdown();
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A", "Second")}); }));
}

TEST_F(WatcherTest, NameArrivingAfterDetachIsIgnored) {
    fake.setHoldLockdown(true);
    fake.setDevices({{1, "A", "USB", "Late"}});
    startWatcher();
    // The name request must be under way before the detach, otherwise no late answer would exist
    // to ignore.
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A")}) && fake.lockdownRequests().size() == 1; }));
    fake.detach(1);
    ASSERT_TRUE(pumpUntil([&] { return lastIs({}); }));
    auto count = published.size();
    fake.releaseLockdown();
    // The watcher closes the tunnel once it has read the answer; what it does
    // with the name then is already on its way to main.
    ASSERT_TRUE(pumpUntil([&] { return fake.closedLockdownTunnels() == 1; }));
    // Shows that something did not happen, so all work still on its way has to arrive before the
    // count is compared.
    settle();
    EXPECT_EQ(published.size(), count);
    EXPECT_TRUE(watcher->sortedDevices().empty());
}

TEST_F(WatcherTest, DaemonClosingEmptiesTheListAndListensAgainAfterThreeSeconds) {
    fake.setDevices({{1, "A", "USB", "Ann"}});
    startWatcher();
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A", "Ann")}); }));
    auto before = published.size();

    fake.closeListeners();
    ASSERT_TRUE(pumpUntil([&] { return lastIs({}); }));
    EXPECT_EQ(watcherLines(), (std::vector<std::string>{
                                  "usbmux watcher: protocolError(\"socket closed\") \u2014 retrying in 3s"}));
    EXPECT_EQ(published.size(), before + 1);

    // At 2.9 seconds no second Listen may have been sent; another 0.1 reaches the full 3 seconds
    // and sets it off. settle() gives a retry that came too early the chance to show up.
    time->advance(seconds(2.9));
    settle();
    EXPECT_EQ(fake.count("Listen"), 1u);
    time->advance(seconds(0.1));
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A", "Ann")}); }));
    EXPECT_EQ(fake.count("Listen"), 2u);
    // The new connection lists the devices again, which is how Ann returns without an Attached
    // event.
    EXPECT_EQ(fake.count("ListDevices"), 2u);
    EXPECT_EQ(watcherLines().size(), 1u);
}

TEST_F(WatcherTest, DaemonAbsentAtStartRetriesEveryThreeSecondsWithoutPublishing) {
    fake.stop();
    startWatcher();
    ASSERT_TRUE(pumpUntil([&] { return watcherLines().size() == 1; }));
    // Only the end of the line is checked, as the text before it comes from the failed connection.
    EXPECT_NE(watcherLines()[0].find(" \u2014 retrying in 3s"), std::string::npos);
    time->advance(seconds(3));
    ASSERT_TRUE(pumpUntil([&] { return watcherLines().size() == 2; }));
    // Two failed attempts publish nothing: there was no list yet that had to be emptied. The first
    // publication comes with the first listing that succeeds, even though it is empty.
    EXPECT_TRUE(published.empty());

    fake.start();
    time->advance(seconds(3));
    ASSERT_TRUE(pumpUntil([&] { return published.size() == 1; }));
    EXPECT_TRUE(published[0].empty());
    EXPECT_EQ(watcherLines().size(), 2u);
}

TEST_F(WatcherTest, BadMessagesOnTheListeningConnectionRestartIt) {
    struct Case {
        std::string bytes;
        std::string line;
    };
    UsbmuxHeader shortHeader;
    // The length counts the 16 header bytes too, so 15 is the largest value that is too small. The
    // garbage message has a correct length, 16 + 19 = 35, and fails only when its body is read.
    shortHeader.length = 15;
    std::string garbage = "not a property list";
    UsbmuxHeader garbageHeader;
    garbageHeader.length = static_cast<std::uint32_t>(16 + garbage.size());
    const Case cases[] = {
        {encodeUsbmuxHeader(shortHeader), "usbmux watcher: protocolError(\"bad message length 15\") \u2014 retrying in 3s"},
        {encodeUsbmuxHeader(garbageHeader) + garbage,
         "usbmux watcher: protocolError(\"non-dictionary message\") \u2014 retrying in 3s"},
    };
    // Without a name the device stays as dev(1, "A"), so each round can wait for the same list.
    fake.setDevices({{1, "A", "USB", std::nullopt}});
    startWatcher();
    std::size_t listens = 1;
    for (const auto& c : cases) {
        // The next bad message may go out only when the new connection is listening and its
        // listing has been published. The Listen count tells the new connection from the one
        // before.
        ASSERT_TRUE(pumpUntil([&] {
            return fake.listenerCount() == 1 && fake.count("Listen") == listens && lastIs({dev(1, "A")});
        }));
        fake.sendToListeners(c.bytes);
        ASSERT_TRUE(pumpUntil([&] { return lastIs({}); }));
        EXPECT_EQ(watcherLines().back(), c.line);
        time->advance(seconds(3));
        ++listens;
    }
    ASSERT_TRUE(pumpUntil([&] { return lastIs({dev(1, "A")}); }));
    // One line for each bad message; the last reconnect adds none.
    EXPECT_EQ(watcherLines().size(), 2u);
}
