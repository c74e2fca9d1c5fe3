/*
 * Runs a private Xorg on the dummy driver, with its configuration and log in a temporary folder of
 * its own. The constructor writes the configuration, starts the server, then sets the monitor's
 * size through xrandr; a step that fails leaves its reason in error_ instead of throwing. Tests
 * reach the one instance through shared(), which hands that reason on.
 */
#include "xvfb/XorgDummyServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "xvfb/XvfbServer.h"

namespace sv::testing {

namespace {

// The dummy driver with room for a large screen and no input devices of its
// own (XTEST still drives the core pointer and keyboard), so that nothing on
// this machine reaches the server.
constexpr const char* configText = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AllowMouseOpenFail" "true"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
)";

}  // namespace

XorgDummyServer::XorgDummyServer() {
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "sundervale-xorg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/conf.d");
    {
        // The inner block closes the stream, which flushes the file before the server reads it.
        std::ofstream config(folder_ + "/xorg.conf");
        config << configText;
        if (!config) {
            error_ = "cannot write the server's configuration";
            return;
        }
    }
    auto started = startServer(
        "Xorg",
        {"Xorg", "-config", folder_ + "/xorg.conf", "-configdir", folder_ + "/conf.d", "-displayfd",
         "{displayfd}", "-noreset", "-nolisten", "tcp", "-logfile", folder_ + "/Xorg.log", "-novtswitch",
         "-keeptty"},
        "Xorg could not be started (are xserver-xorg-core and xserver-xorg-video-dummy installed?)");
    if (started.pid <= 0) {
        error_ = started.error + " (its log: " + folder_ + "/Xorg.log)";
        return;
    }
    // Stored before xrandr runs, so the destructor can stop the server even when setting the mode
    // fails.
    pid_ = started.pid;
    display_ = started.display;
    std::string mode = std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight);
    if (runClient({"xrandr", "--output", "DUMMY0", "--mode", mode, "--fb", mode}) != 0)
        error_ = "xrandr could not set DUMMY0 to " + mode + " (is x11-xserver-utils installed?)";
}

// The server goes first because its log lies in the folder being removed. The error_code overload
// keeps a failed removal from throwing out of the destructor.
XorgDummyServer::~XorgDummyServer() {
    stopServer(pid_);
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

int XorgDummyServer::runClient(const std::vector<std::string>& argv) const {
    return spawnAndWait(argv, display_);
}

// The static is initialised once, so a failed start is not retried: later calls report the same
// instance's error. `why` may be null.
XorgDummyServer* XorgDummyServer::shared(std::string* why) {
    static XorgDummyServer* server = [] {
        auto* s = new XorgDummyServer();  // lives until the process exits
        std::atexit([] {
            if (server) server->~XorgDummyServer();
        });
        return s;
    }();
    if (!server->running()) {
        if (why) *why = server->error();
        return nullptr;
    }
    return server;
}

}  // namespace sv::testing
