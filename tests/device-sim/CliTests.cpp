// The simulator's command line and script parsing.

#include "device-sim/CliOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace sv::devicesim;

namespace {
// Checks how argument lists become a CliOptions and how script text becomes a list of ScriptStep
// values. Both parsers return a variant holding either the result or an error text, and the two
// helpers here unpack the one from parseArguments: one expects options, the other hands back the
// error. The tests go from defaults through accepted and refused flags to fault names and script
// steps. The last one joins both parsers, with a script file named on the command line.
CliOptions parseOk(const std::vector<std::string>& args) {
    auto parsed = parseArguments(args);
    if (auto* error = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *error;
    // ADD_FAILURE records the error without stopping the test, so a default CliOptions is returned
    // to let the caller's checks run on.
    return std::holds_alternative<CliOptions>(parsed) ? std::get<CliOptions>(parsed) : CliOptions{};
}
// An empty result means that the arguments were accepted, so a caller tests for refusal by
// comparing with "".
std::string parseError(const std::vector<std::string>& args) {
    auto parsed = parseArguments(args);
    return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
}
}  // namespace

TEST(DeviceSimCli, DefaultsSuitAPersonRunningIt) {
    auto o = parseOk({});
    EXPECT_EQ(o.config.host, "127.0.0.1");
    // Port 0 lets the system pick a free port when a socket binds.
    EXPECT_EQ(o.config.port, 0);
    EXPECT_EQ(o.config.transport, Transport::Wifi);
    EXPECT_EQ(o.config.pingInterval, std::chrono::milliseconds(1000));
    EXPECT_FALSE(o.config.keepVideoPayloads);
    EXPECT_TRUE(o.config.pairingCode.empty());
    // The duration is optional, so "no limit given" stays distinct from zero, which is refused as
    // an argument below.
    EXPECT_FALSE(o.duration);
}

TEST(DeviceSimCli, FlagsReachTheConfiguration) {
    auto o = parseOk({"--host", "::1", "--port", "9000", "--transport", "usb", "--name", "Bench iPad", "--code",
                      "123456", "--no-usb-trust", "--pairings", "/tmp/p.json", "--size", "1170x2532", "--scale",
                      "3", "--fixed-size", "--no-hello", "--ping-interval", "0", "--handshake-fault",
                      "pairing-expired", "--duration", "2.5", "--port-file", "/tmp/port", "--save-png",
                      "/tmp/f.png", "--verbose"});
    EXPECT_EQ(o.config.host, "::1");
    EXPECT_EQ(o.config.port, 9000);
    EXPECT_EQ(o.config.transport, Transport::Usb);
    EXPECT_EQ(o.config.deviceName, "Bench iPad");
    // One --name value fills two fields: the device name and the name inside the screen
    // description.
    EXPECT_EQ(o.config.screen.device, "Bench iPad");
    EXPECT_EQ(o.config.pairingCode, "123456");
    EXPECT_FALSE(o.config.allowUsbTrust);
    EXPECT_EQ(o.config.pairingFile, "/tmp/p.json");
    EXPECT_EQ(o.config.screen.pixelsWide, 1170);
    EXPECT_EQ(o.config.screen.pixelsHigh, 2532);
    EXPECT_EQ(o.config.screen.scale, 3.0);
    EXPECT_FALSE(o.config.screen.allowsDesktopResize);
    EXPECT_FALSE(o.config.sendHelloWhenSecured);
    // Zero is a valid ping interval, unlike zero for --duration.
    EXPECT_EQ(o.config.pingInterval, std::chrono::milliseconds(0));
    EXPECT_EQ(o.config.handshakeFault, HandshakeFault::RefusePairingExpired);
    // The flag takes seconds with a fraction: 2.5 becomes 2500 ms.
    EXPECT_EQ(o.duration, std::chrono::milliseconds(2500));
    EXPECT_EQ(o.portFile, "/tmp/port");
    EXPECT_EQ(o.savePng, "/tmp/f.png");
    EXPECT_TRUE(o.verbose);
}

TEST(DeviceSimCli, BadArgumentsAreRefusedWithAReason) {
    // Each entry is one flag with its value, if it has one. Several sit just past a limit: 65536
    // is one above the largest 16-bit port, and 12345 is one digit shorter than the code accepted
    // above. The two hosts are not loopback addresses, and --exit-after-script is given without a
    // script.
    const std::vector<std::vector<std::string>> cases = {
        {"--host", "0.0.0.0"},   {"--host", "192.168.1.2"}, {"--port", "65536"},     {"--port", "-1"},
        {"--port"},              {"--transport", "bt"},     {"--code", "12345"},     {"--code", "12345a"},
        {"--size", "100"},       {"--size", "0x10"},        {"--scale", "nan"},      {"--scale", "-2"},
        {"--duration", "0"},     {"--ping-interval", "-5"}, {"--handshake-fault", "typo"},
        {"--bogus"},             {"--exit-after-script"},   {"--script", "/nonexistent/script"},
    };
    // The wording of the reason is left open; it just has to be there. The size check keeps
    // args[1] from being read for flags that stand alone.
    for (const auto& args : cases) EXPECT_NE(parseError(args), "") << args[0] << (args.size() > 1 ? " " + args[1] : "");
}

TEST(DeviceSimCli, EveryFaultNameRoundTrips) {
    // The kinds are listed by hand, so a new one has to be added here to be covered. The
    // bad-length fault is tested apart because its name needs a number.
    for (auto kind : {Fault::Kind::Silence, Fault::Kind::Resume, Fault::Kind::CloseMidPayload,
                      Fault::Kind::ReplayLastFrame, Fault::Kind::AlteredFrame, Fault::Kind::SealedVideoFrame,
                      Fault::Kind::PlainFrame, Fault::Kind::SkipSequence, Fault::Kind::Close}) {
        auto parsed = parseFault(faultName(Fault{kind}));
        ASSERT_TRUE(parsed) << faultName(Fault{kind});
        EXPECT_EQ(parsed->kind, kind);
    }
    // The parser takes 1,048,576 although it is one above the largest frame length the link
    // allows, because sending such a length is the point of this fault.
    auto bad = parseFault("bad-length:1048576");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->length, 1'048'576u);
    EXPECT_FALSE(parseFault("bad-length"));
    EXPECT_FALSE(parseFault("bad-length:x"));
    EXPECT_FALSE(parseFault("silence:3"));
    // Walks the enumerators by value from 0, which relies on consecutive values and on
    // SilentAfterClientHello being the last. One added after it would not be reached.
    for (int f = 0; f <= static_cast<int>(HandshakeFault::SilentAfterClientHello); ++f) {
        auto fault = static_cast<HandshakeFault>(f);
        EXPECT_EQ(parseHandshakeFault(handshakeFaultName(fault)), fault);
    }
}

TEST(DeviceSimCli, ScriptStepsAndShorthands) {
    ScreenDescription screen{1000, 800, 2.0, "Pad", true};
    // The text has 13 lines, but the leading comment yields no step, hence 12 steps. The screen is
    // passed in because the text of a hello step is already built while parsing.
    auto parsed = parseScript(R"(# a comment
wait-secured 5000
hello
touch began 0.5 0.25
button left down 2
key 4 command shift
text hello # world
media mute
send {"type":"kf"}
fault bad-length:0
wait 100
wait-video 3 2000
close
)",
                              screen);
    // The streamed std::get runs just when the assertion fails. On success the variant holds
    // steps, and reading a string from it would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<ScriptStep>>(parsed)) << std::get<std::string>(parsed);
    auto steps = std::get<std::vector<ScriptStep>>(parsed);
    ASSERT_EQ(steps.size(), 12u);
    EXPECT_EQ(steps[0].kind, ScriptStep::Kind::WaitSecured);
    EXPECT_EQ(steps[0].timeoutMs, 5000);
    EXPECT_EQ(nlohmann::json::parse(steps[1].text)["pixelsWide"], 1000);
    EXPECT_EQ(steps[2].text, message::touch("began", 0.5, 0.25));
    EXPECT_EQ(steps[3].text, message::pointerButton("left", "down", 2));
    EXPECT_EQ(steps[4].text, message::keyPress(4, {"command", "shift"}));
    // A # inside the text of a step belongs to that text and does not start a comment.
    EXPECT_EQ(steps[5].text, message::textInput("hello # world"));
    EXPECT_EQ(steps[6].text, message::mediaAction("mute"));
    EXPECT_EQ(steps[7].text, R"({"type":"kf"})");
    EXPECT_EQ(steps[8].fault->length, 0u);
    EXPECT_EQ(steps[9].number, 100);
    // wait-video 3 2000 puts the count in number and the limit in timeoutMs, while a plain wait
    // puts its 100 in number.
    EXPECT_EQ(steps[10].number, 3);
    EXPECT_EQ(steps[10].timeoutMs, 2000);
    EXPECT_EQ(steps[11].kind, ScriptStep::Kind::Close);

    for (const char* bad : {"wait", "wait x", "touch began 0.5", "fault nonsense", "button left", "jump", "close now"}) {
        // The valid hello in front puts the bad step on the second line, so this also checks that
        // lines are counted from 1.
        auto result = parseScript(std::string("hello\n") + bad + "\n", screen);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << bad;
        EXPECT_NE(std::get<std::string>(result).find("line 2"), std::string::npos) << bad;
    }
}

TEST(DeviceSimCli, ScriptFileIsReadAfterTheScreenFlags) {
    auto dir = std::filesystem::temp_directory_path() / ("devicesim-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "steps.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before parseOk reads it.
    std::ofstream(file) << "hello\n";
    // --script comes before --size here, yet the hello step must report a height of 480, so the
    // script can't be parsed until all flags are known.
    auto o = parseOk({"--script", file.string(), "--size", "640x480", "--exit-after-script"});
    ASSERT_EQ(o.script.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(o.script[0].text)["pixelsHigh"], 480);
    EXPECT_TRUE(o.exitAfterScript);
    std::filesystem::remove_all(dir);
}
