// Feeds arbitrary bytes to the update manifest's decoder, as the official
// website's answer would arrive, and checks what a decoded manifest must keep:
// validation never crashes, and encoding then decoding gives it back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>

#include "updates/UpdateManifest.h"

using namespace sv::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::decode(std::span(data, size));
    } catch (const DecodingError&) {
        return 0;
    }
    bool valid = true;
    try {
        manifest.validate();
    } catch (const UpdateManifestError&) {
        valid = false;
    }
    (void)compareVersions(manifest.version, manifest.minimumMacOS);
    (void)isOfficialWebsiteURL(manifest.downloadURL);

    auto text = manifest.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    auto again =
        UpdateManifest::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!(again == manifest)) std::abort();
    bool stillValid = true;
    try {
        again.validate();
    } catch (const UpdateManifestError&) {
        stillValid = false;
    }
    if (stillValid != valid) std::abort();
    // A valid version compares equal to itself and is never below "0".
    if (valid && (compareVersions(manifest.version, manifest.version) != 0 ||
                  compareVersions(manifest.version, "0") == -1))
        std::abort();
    return 0;
}
