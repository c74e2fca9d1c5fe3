#include "sender/input/InputInjector.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>

namespace sv::sender {

namespace {

using input::Keysym;
using input::MouseButton;
using input::WheelDirection;

// A screen coordinate from a double that may be anything the device sent.
std::optional<int> toCoordinate(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return int(std::llround(std::clamp(v, -1e9, 1e9)));
}

// The pixel that a fraction of a display's side lands on. The far edge (1.0)
// is the last pixel, not the first one past it; fractions outside 0...1 land
// outside the display.
std::optional<int> pixelAt(int origin, int size, double fraction) {
    if (!std::isfinite(fraction)) return std::nullopt;
    auto offset = toCoordinate(fraction * size);
    if (!offset) return std::nullopt;
    if (fraction >= 0 && fraction <= 1.0 && size > 0) offset = std::min(*offset, size - 1);
    return toCoordinate(double(origin) + *offset);
}

// The keysym that types one code point; 0 for control characters.
Keysym keysymForCodePoint(UChar32 cp) {
    if (cp == '\n' || cp == '\r') return XK_Return;
    if (cp == '\t') return XK_Tab;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp <= 0xFF) return Keysym(cp);  // Latin-1 keysyms are their code points
    return 0x01000000u + Keysym(cp);
}

unsigned bit(MouseButton b) { return 1u << unsigned(b); }

}  // namespace

InputInjector::InputInjector(std::uint32_t displayID, std::shared_ptr<input::EventSink> sink,
                             diagnostics::LogSink& log, TimeSource& time, DisplayLookup lookup)
    : displayID_(displayID), sink_(std::move(sink)), log_(log), time_(time), lookup_(std::move(lookup)) {}

InputInjector::~InputInjector() { releaseAll(); }

const std::map<std::string, std::uint16_t>& InputInjector::keyCodes() {
    static const std::map<std::string, std::uint16_t> codes = {
        {"a", 0},        {"c", 8},        {"v", 9},        {"x", 7},         {"z", 6},
        {"return", 36},  {"tab", 48},     {"space", 49},   {"delete", 51},   {"escape", 53},
        {"forwardDelete", 117}, {"home", 115}, {"end", 119}, {"pageUp", 116}, {"pageDown", 121},
        {"left", 123},   {"right", 124},  {"down", 125},   {"up", 126}};
    return codes;
}

std::optional<Keysym> InputInjector::keysymForKeyCode(std::uint16_t code) {
    // The keys of a US keyboard by their virtual key codes; Help sits where Insert is.
    static const std::map<std::uint16_t, Keysym> keysyms = {
        {0, XK_a}, {1, XK_s}, {2, XK_d}, {3, XK_f}, {4, XK_h}, {5, XK_g}, {6, XK_z}, {7, XK_x}, {8, XK_c},
        {9, XK_v}, {10, XK_less}, {11, XK_b}, {12, XK_q}, {13, XK_w}, {14, XK_e}, {15, XK_r}, {16, XK_y},
        {17, XK_t}, {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {22, XK_6}, {23, XK_5}, {24, XK_equal},
        {25, XK_9}, {26, XK_7}, {27, XK_minus}, {28, XK_8}, {29, XK_0}, {30, XK_bracketright}, {31, XK_o},
        {32, XK_u}, {33, XK_bracketleft}, {34, XK_i}, {35, XK_p}, {36, XK_Return}, {37, XK_l}, {38, XK_j},
        {39, XK_apostrophe}, {40, XK_k}, {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},
        {44, XK_slash}, {45, XK_n}, {46, XK_m}, {47, XK_period}, {48, XK_Tab}, {49, XK_space}, {50, XK_grave},
        {51, XK_BackSpace}, {53, XK_Escape}, {57, XK_Caps_Lock}, {64, XK_F17}, {65, XK_KP_Decimal},
        {67, XK_KP_Multiply}, {69, XK_KP_Add}, {71, XK_Num_Lock}, {72, XF86XK_AudioRaiseVolume},
        {73, XF86XK_AudioLowerVolume}, {74, XF86XK_AudioMute}, {75, XK_KP_Divide}, {76, XK_KP_Enter},
        {78, XK_KP_Subtract}, {79, XK_F18}, {80, XK_F19}, {81, XK_KP_Equal}, {82, XK_KP_0}, {83, XK_KP_1},
        {84, XK_KP_2}, {85, XK_KP_3}, {86, XK_KP_4}, {87, XK_KP_5}, {88, XK_KP_6}, {89, XK_KP_7}, {90, XK_F20},
        {91, XK_KP_8}, {92, XK_KP_9}, {96, XK_F5}, {97, XK_F6}, {98, XK_F7}, {99, XK_F3}, {100, XK_F8},
        {101, XK_F9}, {102, XK_Eisu_toggle}, {103, XK_F11}, {104, XK_Hiragana_Katakana}, {105, XK_F13},
        {106, XK_F16}, {107, XK_F14}, {109, XK_F10}, {110, XK_Menu}, {111, XK_F12}, {113, XK_F15},
        {114, XK_Insert}, {115, XK_Home}, {116, XK_Prior}, {117, XK_Delete}, {118, XK_F4}, {119, XK_End},
        {120, XK_F2}, {121, XK_Next}, {122, XK_F1}, {123, XK_Left}, {124, XK_Right}, {125, XK_Down},
        {126, XK_Up}};
    auto it = keysyms.find(code);
    if (it == keysyms.end()) return std::nullopt;
    return it->second;
}

std::optional<Keysym> InputInjector::keysymForMediaKey(std::int32_t type) {
    switch (type) {
        case 0: return XF86XK_AudioRaiseVolume;
        case 1: return XF86XK_AudioLowerVolume;
        case 2: return XF86XK_MonBrightnessUp;
        case 3: return XF86XK_MonBrightnessDown;
        case 7: return XF86XK_AudioMute;
        case 14: return XF86XK_Eject;
        case 16: return XF86XK_AudioPlay;
        case 17: return XF86XK_AudioNext;
        case 18: return XF86XK_AudioPrev;
        case 19: return XF86XK_AudioForward;
        case 20: return XF86XK_AudioRewind;
        default: return std::nullopt;
    }
}

std::optional<input::DisplayGeometry> InputInjector::geometry() {
    return lookup_ ? lookup_(displayID_) : sink_->displayGeometry(displayID_);
}

void InputInjector::declareUserActivity() {
    SteadyTime now = time_.steadyNow();
    if (lastActivityDeclaration_ && now - *lastActivityDeclaration_ <= seconds(1.0)) return;
    lastActivityDeclaration_ = now;
    sink_->resetScreenSaver();
}

void InputInjector::press(MouseButton button) {
    sink_->button(button, true);
    heldButtons_ |= bit(button);
}

void InputInjector::release(MouseButton button) {
    sink_->button(button, false);
    heldButtons_ &= ~bit(button);
}

bool InputInjector::pointerRefused(const std::optional<input::DisplayGeometry>& g, const char* what) {
    if (!g || g->pointerReachable) return false;
    // Moving there would only pull the local pointer to the edge of another
    // display, and a click or a wheel step would act on what lies under it.
    if (!unreachableLogged_)
        log_.log(std::string(what) + " ignored: the pointer cannot reach display " + std::to_string(displayID_));
    unreachableLogged_ = true;
    return true;
}

void InputInjector::touch(const std::string& phase, double x, double y) {
    declareUserActivity();
    bool began = phase == "began", moved = phase == "moved", ended = phase == "ended" || phase == "cancelled";
    if (!began && !moved && !ended) return;
    if (ended && !directTouchDown_) return;
    std::optional<input::Point> at;
    auto g = geometry();
    if (!ended && pointerRefused(g, "touch")) return;
    if (g) {
        auto px = pixelAt(g->x, g->width, x), py = pixelAt(g->y, g->height, y);
        if (px && py) at = input::Point{*px, *py};
    }
    if (ended) {
        // Let go even where the position is unusable, so the button is not left held.
        directTouchDown_ = false;
        if (at) sink_->movePointer(*at);
        release(MouseButton::left);
        return;
    }
    if (!at) return;
    bool reached = sink_->movePointer(*at);
    if (began) {
        // A press where the pointer could not go would click whatever lies
        // under it on another display.
        if (!reached) {
            if (!unreachableLogged_) log_.log("touch ignored: the pointer cannot reach display " + std::to_string(displayID_));
            unreachableLogged_ = true;
            return;
        }
        directTouchDown_ = true;
        press(MouseButton::left);
    }
}

void InputInjector::scroll(double dx, double dy) {
    declareUserActivity();
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    auto g = geometry();
    if (pointerRefused(g, "pointer input")) return;
    double scale = g && g->width > 0 && g->scale > 0 ? g->scale : 2.0;
    const double limit = maxWheelStepsPerMessage * pointsPerWheelStep;
    auto steps = [&](double delta, double& remainder) {
        delta = std::clamp(delta / scale, -limit, limit);
        if (delta * remainder < 0) remainder = 0;  // a change of direction starts afresh
        remainder += delta;
        double whole = std::trunc(remainder / pointsPerWheelStep);
        remainder -= whole * pointsPerWheelStep;
        return std::clamp(int(whole), -maxWheelStepsPerMessage, maxWheelStepsPerMessage);
    };
    // Positive deltas scroll up and left, as the device means them.
    int vertical = steps(dy, scrollRemainderY_), horizontal = steps(dx, scrollRemainderX_);
    if (vertical > 0) sink_->wheel(WheelDirection::up, vertical);
    if (vertical < 0) sink_->wheel(WheelDirection::down, -vertical);
    if (horizontal > 0) sink_->wheel(WheelDirection::left, horizontal);
    if (horizontal < 0) sink_->wheel(WheelDirection::right, -horizontal);
}

void InputInjector::movePointer(double dx, double dy) {
    declareUserActivity();
    if (pointerRefused(geometry(), "pointer input")) return;
    auto from = sink_->pointerPosition();
    if (!from) return;
    auto x = toCoordinate(from->x + dx), y = toCoordinate(from->y + dy);
    if (!x || !y) return;
    // With a button held this is a drag: X tells the two apart by the button state.
    sink_->movePointer(input::Point{*x, *y});
}

void InputInjector::click(const std::string& button, const std::string& action, std::int64_t count) {
    declareUserActivity();
    MouseButton b = button == "right" ? MouseButton::right : MouseButton::left;
    // Letting go is always allowed, so that no button stays held.
    if (action != "up" && pointerRefused(geometry(), "pointer input")) return;
    if (!sink_->pointerPosition()) return;
    int n = int(std::clamp<std::int64_t>(count, 1, maxClickCount));
    if (action == "down") {
        relativeButtonDown_ = b;
        press(b);
    } else if (action == "up") {
        release(b);
        relativeButtonDown_.reset();
    } else if (action == "click") {
        for (int i = 0; i < n; ++i) {
            press(b);
            release(b);
        }
    }
}

void InputInjector::typeText(const std::string& text) {
    declareUserActivity();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return;
    icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
    clusters->setText(utf16);
    for (int start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         start = end, end = clusters->next()) {
        icu::UnicodeString cluster(utf16, start, end - start);
        // One user-perceived character; X types a keysym per code point, and
        // a line break written as CR LF is still one Return.
        if (cluster == icu::UnicodeString(u"\r\n")) {
            sink_->typeCharacter(XK_Return);
            continue;
        }
        for (int i = 0; i < cluster.length(); i = cluster.moveIndex32(i, 1))
            if (Keysym k = keysymForCodePoint(cluster.char32At(i))) sink_->typeCharacter(k);
    }
}

void InputInjector::pressKey(std::uint16_t keyCode, const std::vector<std::string>& modifiers) {
    declareUserActivity();
    // Command shortcuts of the device are Control shortcuts here; fn has no key of its own.
    static const std::map<std::string, unsigned> modifierBits = {
        {"command", control}, {"control", control}, {"option", alt}, {"shift", shift}, {"capsLock", capsLock}};
    unsigned bits = 0;
    for (auto& name : modifiers)
        if (auto it = modifierBits.find(name); it != modifierBits.end()) bits |= it->second;
    if (auto keysym = keysymForKeyCode(keyCode)) pressKeysym(*keysym, bits);
}

void InputInjector::pressKeysym(Keysym keysym, unsigned modifiers) {
    static const std::pair<unsigned, Keysym> order[] = {
        {control, XK_Control_L}, {alt, XK_Alt_L}, {shift, XK_Shift_L}, {super, XK_Super_L}};
    auto toggleCapsLock = [&] {
        sink_->key(XK_Caps_Lock, true);
        sink_->key(XK_Caps_Lock, false);
    };
    // Caps Lock locks on a press, so it is switched on for the key and off
    // again; where it is already on, it is left alone.
    bool toggleCaps = (modifiers & capsLock) && !sink_->capsLockOn();
    if (toggleCaps) toggleCapsLock();
    for (auto [b, sym] : order)
        if (modifiers & b) sink_->key(sym, true);
    sink_->key(keysym, true);
    sink_->key(keysym, false);
    for (auto it = std::rbegin(order); it != std::rend(order); ++it)
        if (modifiers & it->first) sink_->key(it->second, false);
    if (toggleCaps) toggleCapsLock();
}

void InputInjector::performSystemGesture(const std::string& gesture) {
    declareUserActivity();
    // The desktop shortcuts of X desktops for the same actions.
    if (gesture == "previousSpace") {
        pressKeysym(XK_Left, control | alt);
    } else if (gesture == "nextSpace") {
        pressKeysym(XK_Right, control | alt);
    } else if (gesture == "appExpose") {
        pressKeysym(XK_Down, control);
    } else if (gesture == "showDesktop") {
        pressKeysym(XK_d, super);
    } else if (gesture == "missionControl") {
        launchMissionControl();
    }
}

void InputInjector::launchMissionControl() {
    // There is no such helper application on X; its key takes its place.
    log_.log("Mission Control helper unavailable — using Control-Up");
    pressKey(126, {"control"});
}

void InputInjector::postMediaKey(std::int32_t keyType) {
    auto keysym = keysymForMediaKey(keyType);
    if (!keysym) return;
    sink_->key(*keysym, true);
    sink_->key(*keysym, false);
}

void InputInjector::releaseAll() {
    for (MouseButton b : {MouseButton::left, MouseButton::middle, MouseButton::right})
        if (heldButtons_ & bit(b)) release(b);
    directTouchDown_ = false;
    relativeButtonDown_.reset();
    scrollRemainderX_ = scrollRemainderY_ = 0;
}

}  // namespace sv::sender
