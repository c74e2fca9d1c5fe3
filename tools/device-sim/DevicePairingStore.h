#pragma once
// The simulated device's own long-term key and the pairing keys of the Macs
// it has paired with, keyed by the hexadecimal SHA-256 of each Mac's public
// key. Kept in memory, or in a JSON file (0600, written atomically) so that a
// device run from the command line stays paired across runs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sv::devicesim {

using KeyBytes = std::vector<std::uint8_t>;

class DevicePairingStore {
public:
    // In memory only.
    DevicePairingStore() = default;
    // Backed by `file`; a missing file is an empty store. Throws
    // std::runtime_error when the file exists but cannot be read or parsed.
    explicit DevicePairingStore(std::filesystem::path file);

    std::optional<KeyBytes> identity() const;
    void setIdentity(const KeyBytes& privateKey);

    std::optional<KeyBytes> pairing(const std::string& macKeyHex) const;
    void savePairing(const std::string& macKeyHex, const KeyBytes& key);
    void removePairing(const std::string& macKeyHex);
    std::size_t pairingCount() const;

private:
    void persistLocked() const;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    std::optional<KeyBytes> identity_;
    std::map<std::string, KeyBytes> pairings_;
};

}  // namespace sv::devicesim
