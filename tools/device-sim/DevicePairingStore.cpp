/*
 * Loads the device's private key and its pairing keys from a JSON file once, at construction, and
 * from then on answers lookups from memory. Each change rewrites the whole file while the mutex is
 * still held, so the file takes changes in the same order as memory. Without a file path the same
 * calls work on memory alone.
 */
#include "DevicePairingStore.h"

#include "core/Base64.h"
#include "core/FileUtil.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sv::devicesim {

namespace {
KeyBytes decodeKey(const nlohmann::json& value, const std::string& what) {
    if (!value.is_string()) throw std::runtime_error("pairing file: " + what + " is not a string");
    auto bytes = base64Decode(value.get<std::string>());
    if (!bytes || bytes->size() != 32) throw std::runtime_error("pairing file: " + what + " is not a 32-byte key");
    return *bytes;
}
}  // namespace

DevicePairingStore::DevicePairingStore(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (!std::filesystem::exists(*file_, ec)) return;
    std::ifstream in(*file_, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the pairing file " + file_->string());
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON gives a discarded value, which is not an object either, so one
    // check covers broken text and a wrong top-level type.
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (!j.is_object()) throw std::runtime_error("the pairing file " + file_->string() + " is not a JSON object");
    if (j.contains("identity")) identity_ = decodeKey(j["identity"], "identity");
    if (j.contains("pairings")) {
        if (!j["pairings"].is_object()) throw std::runtime_error("pairing file: pairings is not an object");
        for (auto& [mac, key] : j["pairings"].items()) pairings_[mac] = decodeKey(key, "pairing " + mac);
    }
}

std::optional<KeyBytes> DevicePairingStore::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

void DevicePairingStore::setIdentity(const KeyBytes& privateKey) {
    std::lock_guard lock(mutex_);
    // Memory changes before the file: if the write throws, the new key is still in effect for this
    // process.
    identity_ = privateKey;
    persistLocked();
}

std::optional<KeyBytes> DevicePairingStore::pairing(const std::string& macKeyHex) const {
    std::lock_guard lock(mutex_);
    auto it = pairings_.find(macKeyHex);
    if (it == pairings_.end()) return std::nullopt;
    return it->second;
}

void DevicePairingStore::savePairing(const std::string& macKeyHex, const KeyBytes& key) {
    std::lock_guard lock(mutex_);
    pairings_[macKeyHex] = key;
    persistLocked();
}

void DevicePairingStore::removePairing(const std::string& macKeyHex) {
    std::lock_guard lock(mutex_);
    // Erasing an unknown key does nothing, but the file is rewritten all the same.
    pairings_.erase(macKeyHex);
    persistLocked();
}

std::size_t DevicePairingStore::pairingCount() const {
    std::lock_guard lock(mutex_);
    return pairings_.size();
}

// The caller must hold mutex_; it is not recursive, so locking again here would deadlock.
void DevicePairingStore::persistLocked() const {
    if (!file_) return;
    nlohmann::json j = nlohmann::json::object();
    // An unset identity is left out rather than written as null, which decodeKey would reject on
    // the next load.
    if (identity_) j["identity"] = base64Encode(*identity_);
    j["pairings"] = nlohmann::json::object();
    for (const auto& [mac, key] : pairings_) j["pairings"][mac] = base64Encode(key);
    if (file_->has_parent_path()) makeDirectories(file_->parent_path());
    if (auto ec = writeFileAtomically(*file_, j.dump(2) + "\n", 0600))
        throw std::runtime_error("cannot write the pairing file " + file_->string() + ": " + ec.message());
}

}  // namespace sv::devicesim
