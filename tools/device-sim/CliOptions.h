#pragma once
// The device simulator's command line: flags into a SimulatorConfig plus what
// the program does around it (a script of timed actions, how long to run,
// where to report the port and save a picture).

#include "DeviceSimulator.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sv::devicesim {

// One line of a script, run in order once the simulator listens.
struct ScriptStep {
    enum class Kind {
        Wait,        // wait <milliseconds>
        WaitSecured, // wait-secured [timeout ms]: until a secured connection
        WaitVideo,   // wait-video <frames> [timeout ms]
        Send,        // send <JSON>   (also the shorthands below)
        Fault,       // fault <name>
        Close,       // close
    };
    Kind kind{};
    std::int64_t number = 0;   // milliseconds, or frames
    std::int64_t timeoutMs = 30'000;
    std::string text;          // the JSON to send
    bool stampPing = false;    // a "ping" whose "t" is the time it is sent
    std::optional<Fault> fault;
};

// Parses a script: one step a line, '#' starts a comment. Besides
// "send <JSON>" the shorthands build the device's messages:
//   hello | ping | kf | stats | touch <phase> <x> <y> | scroll <dx> <dy> |
//   motion <dx> <dy> | button <button> <action> [count] | text <text…> |
//   key <hidUsage> [modifier…] | keyname <key> [modifier…] |
//   gesture <name> | media <action>
// Returns the steps or an error naming the line.
std::variant<std::vector<ScriptStep>, std::string> parseScript(const std::string& text,
                                                               const ScreenDescription& screen);

struct CliOptions {
    SimulatorConfig config;
    std::vector<ScriptStep> script;
    std::optional<std::chrono::milliseconds> duration;  // run this long; otherwise until a signal or the script ends
    bool exitAfterScript = false;
    std::filesystem::path portFile;  // the port is written here too
    std::filesystem::path savePng;   // a decoded picture is saved here
    bool verbose = false;
    bool help = false;
};

std::string usageText();
// The parsed options, or an error message for the user.
std::variant<CliOptions, std::string> parseArguments(const std::vector<std::string>& args);

}  // namespace sv::devicesim
