#pragma once
// The update manifest the official website publishes: its JSON coding, the
// validation every manifest passes before it is shown or opened, and the
// version and URL tests the rest of the update checker shares.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http/Url.h"

namespace sv::updates {

class UpdateManifestError : public std::runtime_error {
  public:
    enum class Code { unsupportedSchema, invalidFields, wrongDeveloperTeam, untrustedURL, invalidChecksum };
    // `what()` is the localized description.
    explicit UpdateManifestError(Code code);
    Code code() const { return code_; }

  private:
    Code code_;
};

// A JSON document that is not the expected record: a key missing, a value of
// the wrong type, an integer that is not integral or does not fit 64 bits.
class DecodingError : public std::runtime_error {
  public:
    enum class Code { dataCorrupted, keyNotFound, typeMismatch };
    DecodingError(Code code, std::string path);
    Code code() const { return code_; }
    // Where in the document ("teamID", "clockReference.bootID").
    const std::string& path() const { return path_; }

  private:
    Code code_;
    std::string path_;
};

struct UpdateManifest {
    std::int64_t schema = 0;
    std::string version;
    std::int64_t build = 0;
    std::string minimumMacOS;
    http::Url downloadURL;
    http::Url releaseNotesURL;
    std::string sha256;
    std::int64_t size = 0;
    std::string publishedAt;
    std::string teamID;

    // Throws the first UpdateManifestError that applies. Pure.
    void validate() const;

    bool operator==(const UpdateManifest&) const = default;

    // All ten keys required; unknown keys ignored. Throws DecodingError.
    static UpdateManifest fromJson(const nlohmann::json& json, const std::string& path = {});
    nlohmann::json toJson() const;
    // A UTF-8 JSON document holding one manifest. Throws DecodingError.
    static UpdateManifest decode(std::span<const std::uint8_t> bytes);
};

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`, comparing the
// dot-separated numbers one by one (missing ones count as 0, so 1.2 == 1.2.0;
// a piece that is not a decimal number within 64 bits counts as 0).
int compareVersions(std::string_view a, std::string_view b);

// Dot-separated pieces, each one or more ASCII digits whose value fits a
// signed 64-bit integer: exactly the pieces compareVersions reads by value.
bool isValidVersionString(std::string_view version);

// https, exactly the official host (any case), port 443 or none, no user name
// or password. Path, query and fragment are not examined.
bool isOfficialWebsiteURL(const http::Url& url);

// The document form of publishedAt: 2025-03-01T12:00:00Z or with an offset
// such as +08:00; no fractional seconds.
bool isInternetDateTime(std::string_view text);

}  // namespace sv::updates
