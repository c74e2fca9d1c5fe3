#pragma once
// The user-defaults store: typed values under string keys, readable from any
// thread, every write persisted atomically to one JSON file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

namespace sv {

using Bytes = std::vector<std::uint8_t>;
using SettingValue = std::variant<bool, std::int64_t, double, std::string, Bytes>;

class Settings {
public:
    // $XDG_CONFIG_HOME/sundervale/settings.json (~/.config when unset).
    static std::filesystem::path defaultPath();

    // Loads the file; a missing file is empty settings. A file that does not
    // parse is moved aside (never overwritten) and the store starts empty.
    explicit Settings(std::filesystem::path file);
    // A store that keeps nothing on disk (tests, previews).
    Settings();

    // Present, whatever its type.
    bool contains(const std::string& key) const;
    std::optional<SettingValue> value(const std::string& key) const;

    // Readable as that type. Booleans follow the platform's reading: numbers
    // are true when non-zero; strings when they start with y, t or a non-zero
    // digit (after white space, a sign and leading zeros).
    std::optional<bool> readBool(const std::string& key) const;
    // Numbers (doubles truncated) and strings that start with an integer.
    std::optional<std::int64_t> readInteger(const std::string& key) const;
    std::optional<double> readDouble(const std::string& key) const;
    // Strings; numbers read as their decimal text.
    std::optional<std::string> readString(const std::string& key) const;
    std::optional<Bytes> readData(const std::string& key) const;

    // The platform's defaulting getters: absent or unreadable gives false/0/"".
    bool boolForKey(const std::string& key) const { return readBool(key).value_or(false); }
    std::int64_t integerForKey(const std::string& key) const { return readInteger(key).value_or(0); }

    // Each write reaches the disk before it returns; a failed write keeps the
    // value in memory and returns false.
    bool set(const std::string& key, SettingValue value);
    bool remove(const std::string& key);

    // Where a corrupt file was moved, if one was found at load.
    std::optional<std::filesystem::path> quarantinedFile() const { return quarantined_; }

private:
    bool persistLocked() const;

    std::optional<std::filesystem::path> file_;
    std::optional<std::filesystem::path> quarantined_;
    mutable std::shared_mutex mutex_;
    std::map<std::string, SettingValue> values_;
};

// Parses the platform's Boolean reading of a string (see Settings::readBool).
bool parseBoolText(const std::string& text);

}  // namespace sv
