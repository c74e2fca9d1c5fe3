#pragma once
// Turns the device's input into X input on the captured display: touches and
// pointer motion, buttons and drags, scrolling, keys with modifiers, typed
// text, system gestures and media keys. Each input also counts as user
// activity. One injector per capture; it lets go of held buttons when it goes.

#include "core/Time.h"
#include "diagnostics/DiagnosticLog.h"
#include "platform/input/EventSink.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::sender {

class InputInjector {
public:
    using DisplayLookup = std::function<std::optional<input::DisplayGeometry>(std::uint32_t display)>;

    // Where one wheel click goes, in points of scrolling.
    static constexpr double pointsPerWheelStep = 48.0;
    // More clicks than this in one message are not sent; a bigger delta is clamped.
    static constexpr int maxWheelStepsPerMessage = 50;
    // A count beyond this is a mistake, not a click the user made.
    static constexpr int maxClickCount = 3;

    // `lookup` finds the display's area; without one the sink's is used.
    InputInjector(std::uint32_t displayID, std::shared_ptr<input::EventSink> sink, diagnostics::LogSink& log,
                  TimeSource& time = systemTime(), DisplayLookup lookup = {});
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Key names of "keyPress" messages and their virtual key codes.
    static const std::map<std::string, std::uint16_t>& keyCodes();
    // The X keysym of a virtual key code; none for codes without a key here.
    static std::optional<input::Keysym> keysymForKeyCode(std::uint16_t code);
    // The X keysym of a media key type; none for types without one.
    static std::optional<input::Keysym> keysymForMediaKey(std::int32_t type);

    std::uint32_t displayID() const { return displayID_; }

    void declareUserActivity();
    void touch(const std::string& phase, double x, double y);
    void scroll(double dx, double dy);
    void movePointer(double dx, double dy);
    void click(const std::string& button, const std::string& action, std::int64_t count);
    void typeText(const std::string& text);
    void pressKey(std::uint16_t keyCode, const std::vector<std::string>& modifiers);
    void performSystemGesture(const std::string& gesture);
    void launchMissionControl();
    void postMediaKey(std::int32_t keyType);
    // Lets go of every button this injector holds down (its replacement, a lost
    // connection and its destruction all come here).
    void releaseAll();

private:
    enum Modifier : unsigned { control = 1, alt = 2, shift = 4, capsLock = 8, super = 16 };
    void pressKeysym(input::Keysym keysym, unsigned modifiers);
    void press(input::MouseButton button);
    void release(input::MouseButton button);
    std::optional<input::DisplayGeometry> geometry();
    // True (and logged once) where the pointer cannot enter the display, so
    // input that acts where the pointer is must not be posted.
    bool pointerRefused(const std::optional<input::DisplayGeometry>& g, const char* what);

    const std::uint32_t displayID_;
    std::shared_ptr<input::EventSink> sink_;
    diagnostics::LogSink& log_;
    TimeSource& time_;
    DisplayLookup lookup_;

    bool directTouchDown_ = false;
    bool unreachableLogged_ = false;
    std::optional<input::MouseButton> relativeButtonDown_;
    std::optional<SteadyTime> lastActivityDeclaration_;
    unsigned heldButtons_ = 0;  // bit per MouseButton value
    double scrollRemainderX_ = 0;
    double scrollRemainderY_ = 0;
};

}  // namespace sv::sender
