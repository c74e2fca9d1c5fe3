/*
 * Decodes, validates and writes the update manifest, and holds the version, link and date tests
 * this needs. Bytes go through decode to fromJson, which turns the required keys into typed fields
 * but does not judge them; a caller has to run validate on the result before relying on it. The
 * two stages fail with different exceptions: DecodingError for the shape of the document,
 * UpdateManifestError for its content.
 */
#include "updates/UpdateManifest.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/BuildInfo.h"
#include "core/Text.h"
#include "updates/JsonDecoding.h"

namespace sv::updates {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a code without
// a case. At run time such a code would get the checksum text.
std::string describe(UpdateManifestError::Code code) {
    using C = UpdateManifestError::Code;
    switch (code) {
        case C::unsupportedSchema:
            return tr("The update manifest schema is not supported.");
        case C::invalidFields:
            return tr("The update manifest contains invalid fields.");
        case C::wrongDeveloperTeam:
            return tr("The update is not assigned to the Sundervale developer team.");
        case C::untrustedURL:
            return tr("The update link is outside the official Sundervale website.");
        case C::invalidChecksum:
            break;
    }
    return tr("The update checksum is invalid.");
}

std::string describe(DecodingError::Code code) {
    switch (code) {
        case DecodingError::Code::keyNotFound:
            return tr("The data couldn’t be read because it is missing.");
        case DecodingError::Code::dataCorrupted:
        case DecodingError::Code::typeMismatch:
            break;
    }
    return tr("The data couldn’t be read because it isn’t in the correct format.");
}

}  // namespace

namespace {

// Splits at the dots without rejecting anything. Empty pieces are dropped, not counted as 0, so
// "1..2" gives 1 and 2, and an empty string gives no numbers at all.
std::vector<std::int64_t> versionNumbers(std::string_view version) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // After a trailing dot start equals size(), which substr still accepts; one past that would
    // throw.
    while (start <= version.size()) {
        auto dot = version.find('.', start);
        auto piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) numbers.push_back(parseDecimal(piece).value_or(0));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The hexadecimal digits of the checksum test: ASCII, and their fullwidth
// forms, counted as characters. Returns the number of characters, or -1 at
// the first one that is not a hexadecimal digit (or not valid UTF-8).
long countHexDigits(std::string_view text) {
    long count = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            ++i;
        } else if (c == 0xEF && i + 2 < text.size()) {
            // U+FF10..U+FF19 (EF BC 90..99), U+FF21..U+FF26 (EF BC A1..A6),
            // U+FF41..U+FF46 (EF BD 81..86).
            auto b1 = static_cast<unsigned char>(text[i + 1]);
            auto b2 = static_cast<unsigned char>(text[i + 2]);
            bool fullwidth = (b1 == 0xBC && ((b2 >= 0x90 && b2 <= 0x99) || (b2 >= 0xA1 && b2 <= 0xA6))) ||
                             (b1 == 0xBD && b2 >= 0x81 && b2 <= 0x86);
            if (!fullwidth) return -1;
            // The three bytes are one character, so 64 fullwidth digits (192 bytes) count as 64,
            // just as 64 ASCII ones do.
            i += 3;
        } else {
            return -1;
        }
        ++count;
    }
    return count;
}

// Reads exactly n ASCII digits, or nothing when the text is too short or holds another character,
// a sign or space included. Callers ask for at most four digits, so value cannot overflow.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
    if (at + n > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!isAsciiDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// month must be 1 to 12, since it indexes the table unchecked. February has 29 days in 2000 and
// 2024, but 28 in 1900 and 2023.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

UpdateManifestError::UpdateManifestError(Code code) : std::runtime_error(describe(code)), code_(code) {}

// The path is not part of what(), so a log that should name the failing key has to read path().
DecodingError::DecodingError(Code code, std::string path)
    : std::runtime_error(describe(code)), code_(code), path_(std::move(path)) {}

int compareVersions(std::string_view a, std::string_view b) {
    auto left = versionNumbers(a);
    auto right = versionNumbers(b);
    // The shorter list is padded with zeros, and numbers are compared by value, not as text: for
    // 1.10 and 1.9 the first pair ties, then 10 against 9 gives 1.
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::int64_t x = i < left.size() ? left[i] : 0;
        std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isValidVersionString(std::string_view version) {
    std::size_t start = 0;
    for (;;) {
        auto dot = version.find('.', start);
        auto piece =
            version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Refuses an empty string, a leading or trailing dot and two dots in a row, each of which
        // yields an empty piece.
        if (piece.empty()) return false;
        for (char c : piece)
            if (!isAsciiDigit(c)) return false;
        if (!parseDecimal(piece)) return false;  // beyond 64 bits
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool isOfficialWebsiteURL(const http::Url& url) {
    // Lowers ASCII letters only, so the result does not depend on the locale. The official host is
    // compared as written, so that constant has to be lower case to match.
    auto lower = [](std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    if (url.scheme().empty() || lower(url.scheme()) != "https") return false;
    if (url.host().empty() || lower(url.host()) != buildinfo::officialWebsiteHost) return false;
    if (url.port() && *url.port() != 443) return false;
    return !url.user() && !url.password();
}

bool isInternetDateTime(std::string_view t) {
    // 2025-03-01T12:00:00Z or 2025-03-01T12:00:00+08:00
    if (t.size() != 20 && t.size() != 25) return false;
    auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return false;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    // The month is tested first because daysInMonth needs it in range. 2023-02-29 fails here,
    // 2024-02-29 passes.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return false;
    // A leap second written as :60 is refused.
    if (*hour > 23 || *minute > 59 || *second > 59) return false;
    if (t.size() == 20) return t[19] == 'Z';
    if (t[19] != '+' && t[19] != '-') return false;
    auto offsetHours = digits(t, 20, 2), offsetMinutes = digits(t, 23, 2);
    return offsetHours && offsetMinutes && t[22] == ':' && *offsetHours <= 23 && *offsetMinutes <= 59;
}

// The order of the tests decides which error a manifest with several faults reports: a bad
// checksum together with a bad date gives invalidChecksum, as the date comes last.
void UpdateManifest::validate() const {
    using C = UpdateManifestError::Code;
    if (schema != 1) throw UpdateManifestError(C::unsupportedSchema);
    if (!isValidVersionString(version) || !isValidVersionString(minimumMacOS))
        throw UpdateManifestError(C::invalidFields);
    if (build <= 0 || size <= 0) throw UpdateManifestError(C::invalidFields);
    if (teamID != buildinfo::developerTeamID) throw UpdateManifestError(C::wrongDeveloperTeam);
    if (!isOfficialWebsiteURL(downloadURL) || !isOfficialWebsiteURL(releaseNotesURL))
        throw UpdateManifestError(C::untrustedURL);
    // countHexDigits gives -1 for a foreign character, so this one comparison refuses wrong
    // lengths and wrong characters alike.
    if (countHexDigits(sha256) != 64) throw UpdateManifestError(C::invalidChecksum);
    if (!isInternetDateTime(publishedAt)) throw UpdateManifestError(C::invalidFields);
}

// The first field that cannot be read throws, so a half-filled manifest is never returned. No
// limits are put on the values here; signs, hosts and formats are left to validate.
UpdateManifest UpdateManifest::fromJson(const nlohmann::json& value, const std::string& path) {
    const auto& o = json::object(value, path);
    auto field = [&](const char* key) -> const nlohmann::json& { return json::required(o, key, path); };
    auto at = [&](const char* key) { return json::join(path, key); };
    UpdateManifest m;
    m.schema = json::integer(field("schema"), at("schema"));
    m.version = json::string(field("version"), at("version"));
    m.build = json::integer(field("build"), at("build"));
    m.minimumMacOS = json::string(field("minimumMacOS"), at("minimumMacOS"));
    m.downloadURL = json::url(field("downloadURL"), at("downloadURL"));
    m.releaseNotesURL = json::url(field("releaseNotesURL"), at("releaseNotesURL"));
    m.sha256 = json::string(field("sha256"), at("sha256"));
    m.size = json::integer(field("size"), at("size"));
    m.publishedAt = json::string(field("publishedAt"), at("publishedAt"));
    m.teamID = json::string(field("teamID"), at("teamID"));
    return m;
}

nlohmann::json UpdateManifest::toJson() const {
    // The keys must stay the same as those fromJson requires, or a written manifest could not be
    // read back.
    return nlohmann::json{{"schema", schema},
                          {"version", version},
                          {"build", build},
                          {"minimumMacOS", minimumMacOS},
                          {"downloadURL", downloadURL.text()},
                          {"releaseNotesURL", releaseNotesURL.text()},
                          {"sha256", sha256},
                          {"size", size},
                          {"publishedAt", publishedAt},
                          {"teamID", teamID}};
}

UpdateManifest UpdateManifest::decode(std::span<const std::uint8_t> bytes) {
    return fromJson(json::parse(bytes));
}

}  // namespace sv::updates
