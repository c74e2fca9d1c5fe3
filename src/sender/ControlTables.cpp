/*
 * Translates between control-channel values and their JSON or key-code forms, and condenses touch
 * latencies into two figures. Lookups scan or search constant tables and give an empty result or
 * -1 for an unknown entry. Latency samples pass through addLatencySample into a window owned by
 * the caller, latencyPercentiles reduces that window, and pingText writes the result out. The
 * outgoing texts are assembled by hand, which fixes their key order and number of decimals.
 */
#include "sender/ControlTables.h"

#include "core/JsonText.h"
#include "core/Text.h"
#include "sender/input/InputInjector.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace sv::sender {

std::string RemotePong::encode() const {
    // nlohmann's ordered_json keeps insertion order and writes doubles with
    // full round-trip precision.
    nlohmann::ordered_json j;
    j["type"] = type;
    j["t"] = t;
    j["mt"] = mt;
    if (capabilities) j["capabilities"] = *capabilities;
    // An indent of -1 gives compact output; the replace handler substitutes invalid UTF-8, where
    // the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Returns nothing if a required member is missing or mistyped. The type's text is kept as received
// and not compared with "pong".
std::optional<RemotePong> RemotePong::decode(std::string_view text) {
    auto parsed = parseJsonText(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto& j = *parsed;
    auto type = j.find("type");
    auto t = j.find("t");
    auto mt = j.find("mt");
    if (type == j.end() || !type->is_string() || t == j.end() || !t->is_number() || mt == j.end() ||
        !mt->is_number())
        return std::nullopt;
    RemotePong pong{type->get<std::string>(), t->get<double>(), mt->get<double>(), std::nullopt};
    // A null list counts as absent, but a non-array or a single non-string element rejects the
    // whole pong.
    if (auto caps = j.find("capabilities"); caps != j.end() && !caps->is_null()) {
        if (!caps->is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (auto& c : *caps) {
            if (!c.is_string()) return std::nullopt;
            list.push_back(c.get<std::string>());
        }
        pong.capabilities = std::move(list);
    }
    return pong;
}

namespace {
struct MediaRow {
    std::string_view raw;
    RemoteMediaAction action;
    std::int32_t keyType;
};
// One table serves both lookups, by text and by action, so a new action needs just one row here.
constexpr MediaRow mediaRows[] = {
    {"rewind", RemoteMediaAction::rewind, 20},         {"playPause", RemoteMediaAction::playPause, 16},
    {"fastForward", RemoteMediaAction::fastForward, 19}, {"volumeDown", RemoteMediaAction::volumeDown, 1},
    {"mute", RemoteMediaAction::mute, 7},               {"volumeUp", RemoteMediaAction::volumeUp, 0},
};

// Built once, on first use; C++ makes the initialisation of a local static thread-safe, and the
// map is constant afterwards.
const std::map<std::int64_t, std::uint16_t>& hidTable() {
    static const auto table = [] {
        std::map<std::int64_t, std::uint16_t> t;
        // Assigns codes to consecutive usages: the run at 0x04 maps 0x04 to 0 and 0x05 to 11.
        // Inserting or dropping a code shifts the rest of its run.
        auto run = [&](std::int64_t first, std::initializer_list<std::uint16_t> codes) {
            for (auto c : codes) t[first++] = c;
        };
        run(0x04, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6});
        run(0x1E, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29});
        run(0x28, {36, 53, 51, 48, 49});
        // 42 appears twice on purpose of position: usages 0x31 and 0x32 both map to it, and
        // removing one would shift the later entries.
        run(0x2D, {27, 24, 33, 30, 42, 42, 41, 39, 50, 43, 47, 44});
        run(0x39, {57});
        run(0x3A, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111});
        run(0x46, {105, 107, 113});
        run(0x49, {114, 115, 116, 117, 119, 121});
        run(0x4F, {124, 123, 125, 126});
        run(0x53, {71, 75, 67, 78, 69, 76});
        run(0x59, {83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65});
        run(0x64, {10, 110});
        run(0x67, {81});
        run(0x68, {105, 107, 113, 106, 64, 79, 80, 90});
        run(0x75, {114});
        run(0x7F, {74, 72, 73});
        run(0x90, {104, 102});
        return t;
    }();
    return table;
}

double roundHalfAway(double v) { return std::round(v); }
}  // namespace

std::optional<RemoteMediaAction> remoteMediaActionFromRaw(std::string_view raw) {
    for (auto& row : mediaRows)
        if (row.raw == raw) return row.action;
    return std::nullopt;
}

std::int32_t mediaKeyType(RemoteMediaAction action) {
    for (auto& row : mediaRows)
        if (row.action == action) return row.keyType;
    // Zero is a real key type (volumeUp), so a missing row is signalled with -1.
    return -1;
}

std::optional<std::uint16_t> hidUsageToKeyCode(std::int64_t usage) {
    auto& t = hidTable();
    auto it = t.find(usage);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

std::size_t hidUsageTableSize() { return hidTable().size(); }

std::optional<std::uint16_t> namedKeyCode(std::string_view name) {
    auto& t = InputInjector::keyCodes();
    auto it = t.find(std::string(name));
    if (it == t.end()) return std::nullopt;
    return it->second;
}

void addLatencySample(std::vector<double>& window, double latencyMs) {
    // Written as a negated range test because comparisons with NaN are false. Both bounds are
    // excluded: 1000 is dropped, while -10 passes and is stored as 0.
    if (!(latencyMs > latencyLowerBoundMs && latencyMs < latencyUpperBoundMs)) return;  // NaN fails too
    // Trimming in blocks avoids shifting the vector on every sample: a window of 240 drops to 120,
    // then grows to 121.
    if (window.size() >= 240) window.erase(window.begin(), window.begin() + 120);
    window.push_back(std::max(latencyMs, 0.0));
}

LatencyPercentiles latencyPercentiles(const std::vector<double>& window) {
    if (window.empty()) return {};
    // Sorts a copy, because addLatencySample relies on arrival order to discard the oldest
    // samples.
    auto sorted = window;
    std::sort(sorted.begin(), sorted.end());
    auto n = sorted.size();
    // With 10 samples, 9.5 is floored to index 9, the largest value, and n / 2 picks index 5, the
    // sixth smallest.
    auto p95Index = std::min(static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.95)), n - 1);
    return {roundHalfAway(sorted[n / 2]), roundHalfAway(sorted[p95Index])};
}

std::string pingText(std::int64_t drops, std::int64_t pending, LatencyPercentiles latency, std::int64_t capFps) {
    return R"({"type":"ping","drops":)" + std::to_string(drops) + R"(,"pending":)" + std::to_string(pending) +
           R"(,"inp50":)" + formatDecimal(latency.p50, 1) + R"(,"inp95":)" + formatDecimal(latency.p95, 1) +
           R"(,"capFps":)" + std::to_string(capFps) + "}";
}

std::string cursorPositionText(double x, double y) {
    return R"({"type":"cursor","x":)" + formatDecimal(x, 4) + R"(,"y":)" + formatDecimal(y, 4) + R"(,"v":1})";
}

std::string cursorImageText(double nw, double nh, double ax, double ay, std::string_view pngBase64) {
    std::string text = R"({"type":"cursorImg","nw":)" + formatDecimal(nw, 5) + R"(,"nh":)" + formatDecimal(nh, 5) +
                       R"(,"ax":)" + formatDecimal(ax, 3) + R"(,"ay":)" + formatDecimal(ay, 3) + R"(,"png":")";
    // Appended without JSON escaping, so the caller must pass real Base64, whose alphabet needs
    // none.
    text += pngBase64;
    text += "\"}";
    return text;
}

}  // namespace sv::sender
