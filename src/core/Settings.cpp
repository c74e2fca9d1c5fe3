#include "core/Settings.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/Base64.h"
#include "core/FileUtil.h"

namespace sv {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path Settings::defaultPath() {
    return configHome() / "sundervale" / "settings.json";
}

namespace {

// Data values are stored as {"data": "<base64>"} so that they stay apart from strings.
json toJson(const SettingValue& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            // Without this branch the bytes would become a JSON array of numbers, which fromJson()
            // does not read back.
            if constexpr (std::is_same_v<T, Bytes>) {
                return json{{"data", base64Encode(x)}};
            } else {
                return json(x);
            }
        },
        v);
}

// Null, arrays and objects of another shape give nullopt. The constructor then leaves the key out
// of the map, so the next write drops it from the file.
std::optional<SettingValue> fromJson(const json& j) {
    if (j.is_boolean()) return SettingValue(j.get<bool>());
    if (j.is_number_integer()) {
        // is_number_integer() is also true for unsigned numbers. One above INT64_MAX, such as
        // 9223372036854775808, has no int64 form and is kept as a double.
        if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return SettingValue(static_cast<double>(j.get<std::uint64_t>()));
        return SettingValue(j.get<std::int64_t>());
    }
    if (j.is_number_float()) return SettingValue(j.get<double>());
    if (j.is_string()) return SettingValue(j.get<std::string>());
    if (j.is_object() && j.size() == 1 && j.contains("data") && j["data"].is_string()) {
        if (auto bytes = base64Decode(j["data"].get<std::string>())) return SettingValue(std::move(*bytes));
    }
    return std::nullopt;
}

// Gives the shortest text that reads back as the same double: 0.1 gives "0.1" and 3.0 gives "3".
// That takes at most 24 characters, so to_chars cannot run out of room.
std::string numberText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Leading integer of a string, as the platform's integer reading does.
std::optional<std::int64_t> leadingInteger(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    std::int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        int d = s[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. For
        // "9223372036854775808" v is 922337203685477580 and d is 8; the limit is
        // 922337203685477579, so the result is pinned to INT64_MAX, or to INT64_MIN after a minus
        // sign.
        if (v > (INT64_MAX - d) / 10) return neg ? INT64_MIN : INT64_MAX;
        v = v * 10 + d;
    }
    return neg ? -v : v;
}

}  // namespace

bool parseBoolText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    if (c == 'y' || c == 'Y' || c == 't' || c == 'T') return true;
    if (c == '+' || c == '-') ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // "-007" reaches the 7 and is true; "0.5" stops at the point and "0x1" at the x, so both are
    // false.
    return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

Settings::Settings() = default;

Settings::Settings(fs::path file, FileWriter writer) : file_(std::move(file)), writer_(std::move(writer)) {
    if (!writer_)
        writer_ = [](const fs::path& f, std::string_view contents) {
            return writeFileAtomically(f, contents, 0600);
        };
    std::string text;
    if (auto ec = readWholeFile(*file_, text)) {
        if (ec == std::errc::no_such_file_or_directory) return;  // none yet: empty settings
        // Never write over what could not be read: the defaults, in memory only.
        loadProblem_ = "cannot read the settings file " + file_->string() + ": " + ec.message() +
                       "; running on the defaults, and changes are not saved";
        unreadable_ = std::exchange(file_, std::nullopt);
        return;
    }
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the user's file for inspection; the next write starts a new one.
        auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        fs::path aside = *file_;
        aside += ".corrupt-" + std::to_string(stamp);
        for (int n = 1; fs::exists(aside); ++n) {
            aside = *file_;
            aside += ".corrupt-" + std::to_string(stamp) + "-" + std::to_string(n);
        }
        std::error_code ec;
        fs::rename(*file_, aside, ec);
        if (!ec) {
            quarantined_ = aside;
            loadProblem_ = "the settings file " + file_->string() + " was damaged; it was moved to " +
                           aside.string() + " and the defaults are used";
        } else {
            // It could not be moved: keep it untouched and never write over it.
            loadProblem_ = "the settings file " + file_->string() +
                           " is damaged and could not be moved aside: " + ec.message() +
                           "; running on the defaults, and changes are not saved";
            unreadable_ = std::exchange(file_, std::nullopt);
        }
        return;
    }
    for (auto& [key, j] : parsed.items()) {
        auto v = fromJson(j);
        // What we cannot hold, or would write back otherwise, goes back as it was.
        if (!v || toJson(*v).dump() != j.dump()) keptAsRead_.emplace(key, j.dump());
        if (v) values_.emplace(key, std::move(*v));
    }
}

bool Settings::contains(const std::string& key) const {
    std::shared_lock lock(mutex_);
    return values_.count(key) != 0;
}

std::optional<SettingValue> Settings::value(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<bool> Settings::readBool(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
    if (auto* d = std::get_if<double>(&*v)) return *d != 0.0 && !std::isnan(*d);
    if (auto* s = std::get_if<std::string>(&*v)) return parseBoolText(*s);
    return std::nullopt;
}

std::optional<std::int64_t> Settings::readInteger(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
    if (auto* d = std::get_if<double>(&*v)) {
        if (!std::isfinite(*d)) return std::nullopt;
        // Casting a double outside the int64 range is undefined. The bounds lie slightly inside
        // 2^63 (about 9.223e18), so values between 9.2e18 and that limit are pinned as well.
        if (*d >= 9.2e18) return INT64_MAX;
        if (*d <= -9.2e18) return INT64_MIN;
        return static_cast<std::int64_t>(*d);
    }
    if (auto* s = std::get_if<std::string>(&*v)) return leadingInteger(*s);
    return std::nullopt;
}

std::optional<double> Settings::readDouble(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&*v)) return *d;
    if (auto* s = std::get_if<std::string>(&*v)) {
        double d = 0;
        auto begin = s->data();
        while (begin < s->data() + s->size() && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
        auto r = std::from_chars(begin, s->data() + s->size(), d);
        // Text after the number is ignored, so "2.5 px" gives 2.5; text that does not start with a
        // number gives nullopt.
        if (r.ec != std::errc()) return std::nullopt;
        return d;
    }
    return std::nullopt;
}

std::optional<std::string> Settings::readString(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&*v)) return numberText(*d);
    if (auto* b = std::get_if<bool>(&*v)) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

std::optional<Bytes> Settings::readData(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (auto* d = std::get_if<Bytes>(&*v)) return *d;
    return std::nullopt;
}

bool Settings::set(const std::string& key, SettingValue value) {
    std::lock_guard writing(writeMutex_);
    std::unique_lock lock(mutex_);
    keptAsRead_.erase(key);
    values_[key] = std::move(value);
    return persist(std::move(lock));
}

bool Settings::remove(const std::string& key) {
    std::lock_guard writing(writeMutex_);
    std::unique_lock lock(mutex_);
    if (values_.erase(key) + keptAsRead_.erase(key) == 0) return true;
    return persist(std::move(lock));
}

bool Settings::persist(std::unique_lock<std::shared_mutex> valuesLock) {
    if (!file_) return !unreadable_;
    json doc = json::object();
    for (auto& [k, v] : values_) doc[k] = toJson(v);
    for (auto& [k, text] : keptAsRead_) doc[k] = json::parse(text);
    // The snapshot is taken; the file write and its fsyncs happen without
    // holding up readers. writeMutex_ keeps the writers' order on disk.
    valuesLock.unlock();
    if (makeDirectories(file_->parent_path(), 0700)) return false;
    return !writer_(*file_, doc.dump(2) + "\n");
}

}  // namespace sv
