#pragma once
// The user-defaults store: typed values under string keys, readable from any
// thread, every write persisted atomically to one JSON file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace sv {

using Bytes = std::vector<std::uint8_t>;
using SettingValue = std::variant<bool, std::int64_t, double, std::string, Bytes>;

class Settings {
  public:
    // $XDG_CONFIG_HOME/sundervale/settings.json (~/.config when unset).
    static std::filesystem::path defaultPath();

    // Writes the whole file atomically (writeFileAtomically by default).
    using FileWriter =
        std::function<std::error_code(const std::filesystem::path&, std::string_view contents)>;

    // Loads the file; a missing file is empty settings. A file that does not
    // parse is moved aside (never overwritten) and the store starts empty. A
    // file that exists but cannot be read, or cannot be moved aside, is left
    // as it is: the store starts empty and keeps every write in memory.
    explicit Settings(std::filesystem::path file, FileWriter writer = {});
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
    // value in memory and returns false. Readers see the new value at once and
    // never wait for the disk; writes reach the file in the order they were made.
    // Values in the file that none of the types above can hold, or that would
    // be written back otherwise, go back as they were until their key is set
    // or removed.
    bool set(const std::string& key, SettingValue value);
    bool remove(const std::string& key);

    // Where a corrupt file was moved, if one was found at load.
    std::optional<std::filesystem::path> quarantinedFile() const { return quarantined_; }
    // The file, when it exists but could not be read or moved aside; nothing
    // is saved to it (or anywhere) by this store.
    std::optional<std::filesystem::path> unreadableFile() const { return unreadable_; }
    // What became of the file at load, in one line naming it; empty when it
    // was read or there was none.
    const std::string& loadProblem() const { return loadProblem_; }

  private:
    // Called with writeMutex_ held: snapshots the values under a short
    // exclusive hold of mutex_ (taken by the caller's change), then writes.
    bool persist(std::unique_lock<std::shared_mutex> valuesLock);

    std::optional<std::filesystem::path> file_;
    std::optional<std::filesystem::path> quarantined_;
    std::optional<std::filesystem::path> unreadable_;
    std::string loadProblem_;
    FileWriter writer_;
    // Orders the writers and their trips to the disk; readers never take it.
    std::mutex writeMutex_;
    mutable std::shared_mutex mutex_;
    std::map<std::string, SettingValue> values_;
    // The file's own JSON text of the values above that would not write back
    // as they were read, and of those that could not be read at all.
    std::map<std::string, std::string> keptAsRead_;
};

// Parses the platform's Boolean reading of a string (see Settings::readBool).
bool parseBoolText(const std::string& text);

}  // namespace sv
