#pragma once
// The control messages the companion app sends once the link is secured, as
// JSON texts ready to be sealed. Each builder writes exactly the members the
// receiving session reads; tests that need an ill-typed member build the JSON
// themselves and hand it to DeviceSimulator::send().

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sv::devicesim {

// The device's screen, as its "hello" describes it.
struct ScreenDescription {
    std::int64_t pixelsWide = 2388;
    std::int64_t pixelsHigh = 1668;
    double scale = 2.0;
    std::string device = "Simulated iPad";
    bool allowsDesktopResize = true;
};

namespace message {

std::string hello(const ScreenDescription& screen);
// "t" is the device's wall clock in milliseconds since 1970.
std::string ping(double t);
// Free-form statistics; `fields` is a JSON object text whose members are added.
std::string stats(const std::string& fieldsJson = "{}");
std::string touch(const std::string& phase, double x, double y, std::optional<double> t = std::nullopt);
std::string scroll(double dx, double dy);
std::string pointerMotion(double dx, double dy);
std::string pointerButton(const std::string& button, const std::string& action,
                          std::optional<std::int64_t> count = std::nullopt);
std::string textInput(const std::string& text);
std::string keyPress(std::int64_t hidUsage, const std::vector<std::string>& modifiers = {});
std::string keyPressNamed(const std::string& key, const std::vector<std::string>& modifiers = {});
std::string systemGesture(const std::string& gesture);
// One of "rewind", "playPause", "fastForward", "volumeDown", "mute", "volumeUp".
std::string mediaAction(const std::string& action);
std::string keyFrameRequest();

}  // namespace message
}  // namespace sv::devicesim
