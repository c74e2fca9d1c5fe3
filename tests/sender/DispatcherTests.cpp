/*
 * Feeds JSON control messages straight into a sender and checks what each one leaves behind: log
 * lines, calls on a recording injector, or changed sender fields. No test here starts the session,
 * so there is no device and no handshake; text enters through control() on the test thread. The
 * sender's own fields are read and set inside onQueue blocks, the access path that keeps the test
 * from racing the sender's work. Time comes from the environment's simulated clock, which is why
 * differences can be compared exactly.
 */
#include "SenderTestSupport.h"

#include <atomic>

#include "sender/ControlTables.h"

namespace sv::sender {
namespace {

class Dispatcher : public ::testing::Test {
protected:
    // Declared before the sender because the sender's initializer calls env.make(), and members
    // are built in declaration order.
    TestEnvironment env;
    // The address only fills the parameter: nothing in these tests calls start(), so no connection
    // is dialled.
    std::shared_ptr<MacSender> sender = MacSender::create(env.make(), TcpTransport{{"127.0.0.1", 9}}, "test",
                                                          CaptureMode::extend, StreamQuality::best, "");
    std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();

    void SetUp() override {
        MacSenderTestAccess::onQueue(*sender, [&] { sender->inputInjector = input; });
    }
    void TearDown() override { env.release(sender); }
    void control(const std::string& json) { MacSenderTestAccess::control(*sender, json); }
    // Simulated wall time in milliseconds since the epoch, the same scale as the "t" of a touch
    // message.
    double nowMs() {
        return std::chrono::duration<double, std::milli>(env.time->wallNow().time_since_epoch()).count();
    }
};

// The log gives the byte count and not the text. For example {"type":5} is valid JSON of 10 bytes
// but its type is not a string, so it counts as unparseable just like broken JSON. The nested row
// is 20 bytes of head, 200,000 brackets and a closing brace: 200,021.
TEST_F(Dispatcher, UnparseableMessagesAreLoggedWithTheirSize) {
    struct Row {
        std::string text;
        std::string line;
    } rows[] = {{"[1,2]", "unparseable control message (5 bytes)"},
                {R"({"t":1})", "unparseable control message (7 bytes)"},
                {R"({"type":5})", "unparseable control message (10 bytes)"},
                {"{\"type\":\"ping\"", "unparseable control message (14 bytes)"},
                {"\"ping\"", "unparseable control message (6 bytes)"},
                // Nested far too deep to print or copy: refused as it is parsed.
                {R"({"type":"stats","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
                 "unparseable control message (200021 bytes)"}};
    for (auto& r : rows) {
        // Cleared for each row so that the comparison proves exactly one line per message.
        env.log.clear();
        control(r.text);
        EXPECT_EQ(env.log.lines(), std::vector<std::string>{r.line}) << r.text;
    }
}

// Inside the raw string \n is a JSON escape, so the decoded type holds a real line break. It must
// reach the log as backslash and n, or one message could produce what reads as a second log entry.
TEST_F(Dispatcher, UnknownTypesAreLoggedWithControlCharactersEscaped) {
    control(R"({"type":"wobble\n[2026-01-01T00:00:00Z] forged"})");
    EXPECT_EQ(env.log.lines(),
              std::vector<std::string>{"unknown control message type: wobble\\n[2026-01-01T00:00:00Z] forged"});
}

TEST_F(Dispatcher, EveryMessageCountsAsASignOfLife) {
    SteadyTime before;
    MacSenderTestAccess::onQueue(*sender, [&] { before = sender->lastReceived; });
    env.time->advance(seconds(3));
    // Text that does not even parse still moves lastReceived, so the time is taken before the
    // message is judged.
    control("not json");
    MacSenderTestAccess::onQueue(*sender, [&] { EXPECT_EQ(sender->lastReceived - before, seconds(3)); });
}

// The first stats line reports the 4 drops of the window and sets that counter to zero, so the
// second reports 0. The pending count and the total of 9 are left as they were.
TEST_F(Dispatcher, StatsAreLoggedAndResetOnlyTheWindowCounter) {
    MacSenderTestAccess::onQueue(*sender, [&] {
        sender->dropsThisWindow = 4;
        sender->dropsTotal = 9;
        sender->pendingSends = 2;
    });
    control(R"({"type":"stats","fps":60})");
    control(R"({"type":"stats","note":"a\nb"})");
    auto lines = env.log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("PHONE-STATS {", 0), 0u);
    EXPECT_NE(lines[0].find(R"("fps":60)"), std::string::npos);
    EXPECT_NE(lines[0].find(" | mac drops=4 pending=2"), std::string::npos);
    EXPECT_NE(lines[1].find(" | mac drops=0 pending=2"), std::string::npos);
    EXPECT_EQ(lines[1].find('\n'), std::string::npos);
    MacSenderTestAccess::onQueue(*sender, [&] { EXPECT_EQ(sender->dropsTotal, 9); });
}

// Each row compares the whole call list, so an empty list means the message was dropped. A click
// count is held to 1 to 3, and 2.5 counts as missing and gives 1. A numeric hidUsage wins over key
// even when it maps to nothing (999), while a hidUsage of the wrong type falls back to key. One
// modifier that is not a string discards the whole modifier list.
TEST_F(Dispatcher, InputMessagesReachTheInjectorAsTheTableSays) {
    struct Row {
        std::string message;
        std::vector<std::string> calls;
    } rows[] = {
        {R"({"type":"touch","phase":"began","x":0.5,"y":0.25})", {"touch began 0.5 0.25"}},
        {R"({"type":"touch","phase":"began","x":"0.5","y":0.25})", {}},
        {R"({"type":"scroll","dx":3,"dy":-2.5})", {"scroll 3 -2.5"}},
        {R"({"type":"scroll","dx":3})", {}},
        {R"({"type":"pointerMotion","dx":1,"dy":2})", {"move 1 2"}},
        {R"({"type":"pointerButton","button":"left","action":"click"})", {"click left click 1"}},
        {R"({"type":"pointerButton","button":"left","action":"click","count":2})", {"click left click 2"}},
        {R"({"type":"pointerButton","button":"left","action":"click","count":2.5})", {"click left click 1"}},
        {R"({"type":"pointerButton","button":"left","action":"click","count":1000000000})", {"click left click 3"}},
        {R"({"type":"pointerButton","button":"left","action":"down","count":-5})", {"click left down 1"}},
        {R"({"type":"pointerButton","button":"left"})", {}},
        {R"({"type":"textInput","text":"héllo"})", {"text héllo"}},
        {R"({"type":"textInput","text":7})", {}},
        {R"({"type":"systemGesture","gesture":"nextSpace"})", {"gesture nextSpace"}},
        {R"({"type":"keyPress","hidUsage":4})", {"key 0"}},
        {R"({"type":"keyPress","hidUsage":4,"modifiers":["command","shift"]})", {"key 0 command shift"}},
        {R"({"type":"keyPress","hidUsage":4,"modifiers":["command",5]})", {"key 0"}},
        {R"({"type":"keyPress","hidUsage":999,"key":"a"})", {}},
        {R"({"type":"keyPress","hidUsage":"4","key":"a"})", {"key 0"}},
        {R"({"type":"keyPress","key":"return","modifiers":["control"]})", {"key 36 control"}},
        {R"({"type":"keyPress","key":"Return"})", {}},
        {R"({"type":"keyPress"})", {}},
        {R"({"type":"mediaAction","action":"mute"})", {"activity", "media 7"}},
        {R"({"type":"mediaAction","action":"volumeUp"})", {"activity", "media 0"}},
        {R"({"type":"mediaAction","action":"Mute"})", {}},
    };
    for (auto& r : rows) {
        MacSenderTestAccess::onQueue(*sender, [&] { input->calls.clear(); });
        control(r.message);
        MacSenderTestAccess::onQueue(*sender, [&] { EXPECT_EQ(input->calls, r.calls) << r.message; });
    }
    // Messages dropped for bad fields leave no log line, unlike unknown types.
    EXPECT_TRUE(env.log.lines().empty());
}

// Latency is the wall clock minus "t". A sample of 20 ms is kept, a touch 30 ms in the future is
// stored as 0, and 60 ms in the future or 1000 ms in the past is discarded as implausible.
TEST_F(Dispatcher, TouchLatencyIsSampledEvenWithoutAnInjector) {
    MacSenderTestAccess::onQueue(*sender, [&] { sender->inputInjector.reset(); });
    // Read once for all rows, as nothing in the loop advances the simulated clock.
    auto now = nowMs();
    struct Row {
        double offsetMs;  // how far "t" lies in the past
        std::optional<double> stored;
    } rows[] = {{1000, std::nullopt}, {20, 20}, {-30, 0}, {-60, std::nullopt}};
    for (auto& r : rows) {
        std::size_t before = 0;
        MacSenderTestAccess::onQueue(*sender, [&] { before = sender->inputLatencies.size(); });
        control(R"({"type":"touch","phase":"moved","x":0.1,"y":0.1,"t":)" + std::to_string(now - r.offsetMs) + "}");
        MacSenderTestAccess::onQueue(*sender, [&] {
            if (r.stored) {
                ASSERT_EQ(sender->inputLatencies.size(), before + 1) << r.offsetMs;
                // The tolerance covers the rounding of "t", which travels as decimal text.
                EXPECT_NEAR(sender->inputLatencies.back(), *r.stored, 0.01);
            } else {
                EXPECT_EQ(sender->inputLatencies.size(), before) << r.offsetMs;
            }
        });
    }
}

TEST_F(Dispatcher, KeyFrameRequestIsLoggedAndOwed) {
    // Cleared first, so that a true value afterwards can only come from the message.
    MacSenderTestAccess::onQueue(*sender, [&] { sender->needsKeyframe = false; });
    control(R"({"type":"kf"})");
    EXPECT_EQ(env.log.lines(), std::vector<std::string>{"phone requested keyframe"});
    MacSenderTestAccess::onQueue(*sender, [&] { EXPECT_TRUE(sender->needsKeyframe); });
}

TEST_F(Dispatcher, HelloResumesAParkedWaitOnceAndInvalidHellosAreIgnored) {
    std::optional<PhoneInfo> received;
    std::exception_ptr error;
    std::atomic<bool> done{false};  // set on a pool thread
    // The coroutine lambda captures nothing and takes its inputs as parameters. Parameters are
    // copied into the coroutine frame, while captures would die with the temporary lambda at the
    // first suspension.
    spawnFlow(env.tasks,
              [](std::shared_ptr<MacSender> s, std::optional<PhoneInfo>* out) -> Flow<void> {
                  *out = co_await s->waitForHello();
              }(sender, &received),
              [&](std::exception_ptr e) {
                  // Stored before done is set: the atomic flag publishes both error and the
                  // received hello to the test thread.
                  error = e;
                  done = true;
              });
    // The hellos may only be sent once the wait is parked, otherwise this would not test the
    // resuming of a waiting flow.
    ASSERT_TRUE(env.pumpUntil([&] {
        bool parked = false;
        MacSenderTestAccess::onQueue(*sender, [&] { parked = sender->helloContinuation.has_value(); });
        return parked;
    }));
    // A width of 3 pixels is out of range and, in the next message, a width given as a string has
    // the wrong type. Neither may use up the continuation.
    control(R"({"type":"hello","pixelsWide":3,"pixelsHigh":2532,"scale":3})");
    control(R"({"type":"hello","pixelsWide":"1170","pixelsHigh":2532,"scale":3})");
    MacSenderTestAccess::onQueue(*sender, [&] { EXPECT_TRUE(sender->helloContinuation.has_value()); });
    control(R"({"type":"hello","pixelsWide":1170,"pixelsHigh":2532,"scale":3,"device":"iPhone"})");
    ASSERT_TRUE(env.pumpUntil([&] { return done.load(); }));
    EXPECT_FALSE(error);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->device, "iPhone");
    MacSenderTestAccess::onQueue(*sender, [&] {
        EXPECT_FALSE(sender->helloContinuation.has_value());
        // One after three hellos: the two refused ones did not start a new generation.
        EXPECT_EQ(sender->desktopSession.generation, 1u);
    });
}

}  // namespace
}  // namespace sv::sender
