/*
 * Builds the device's control messages as compact JSON texts, one function per kind of message.
 * They all go through one helper that puts the type first and then copies the members in the order
 * given. Nothing is kept between calls, and apart from the statistics text the values are written
 * without being checked.
 */
#include "DeviceMessages.h"

#include <nlohmann/json.hpp>

namespace sv::devicesim::message {

using Json = nlohmann::ordered_json;

namespace {
// A member called "type" would overwrite the message type, so callers must not pass one. dump()
// throws on strings that are not valid UTF-8.
std::string typed(const char* type, Json members = Json::object()) {
    Json j = Json::object();
    j["type"] = type;
    for (auto& [k, v] : members.items()) j[k] = v;
    return j.dump();
}
}  // namespace

std::string hello(const ScreenDescription& s) {
    return typed("hello", {{"pixelsWide", s.pixelsWide},
                           {"pixelsHigh", s.pixelsHigh},
                           {"scale", s.scale},
                           {"device", s.device},
                           {"allowsDesktopResize", s.allowsDesktopResize}});
}

std::string ping(double t) { return typed("ping", {{"t", t}}); }

std::string stats(const std::string& fieldsJson) {
    Json fields = Json::parse(fieldsJson, nullptr, false);
    // Parsing runs without exceptions, so bad text or a non-object such as "[1]" ends up as a
    // plain {"type":"stats"}.
    if (!fields.is_object()) fields = Json::object();
    fields.erase("type");
    return typed("stats", fields);
}

std::string touch(const std::string& phase, double x, double y, std::optional<double> t) {
    Json m = {{"phase", phase}, {"x", x}, {"y", y}};
    // Without a time the member is left out altogether, not sent as null.
    if (t) m["t"] = *t;
    return typed("touch", m);
}

std::string scroll(double dx, double dy) { return typed("scroll", {{"dx", dx}, {"dy", dy}}); }
std::string pointerMotion(double dx, double dy) { return typed("pointerMotion", {{"dx", dx}, {"dy", dy}}); }

std::string pointerButton(const std::string& button, const std::string& action, std::optional<std::int64_t> count) {
    Json m = {{"button", button}, {"action", action}};
    if (count) m["count"] = *count;
    return typed("pointerButton", m);
}

std::string textInput(const std::string& text) { return typed("textInput", {{"text", text}}); }

// With no modifiers the member is still written, as an empty array.
std::string keyPress(std::int64_t hidUsage, const std::vector<std::string>& modifiers) {
    return typed("keyPress", {{"hidUsage", hidUsage}, {"modifiers", modifiers}});
}

// Shares the "keyPress" type with the function above; the receiver can tell them apart by "key" in
// place of "hidUsage".
std::string keyPressNamed(const std::string& key, const std::vector<std::string>& modifiers) {
    return typed("keyPress", {{"key", key}, {"modifiers", modifiers}});
}

std::string systemGesture(const std::string& gesture) { return typed("systemGesture", {{"gesture", gesture}}); }
std::string mediaAction(const std::string& action) { return typed("mediaAction", {{"action", action}}); }
std::string keyFrameRequest() { return typed("kf"); }

}  // namespace sv::devicesim::message
