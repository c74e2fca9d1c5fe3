/*
 * Checks the manifest's three layers in turn: strict decoding from JSON, validation of the decoded
 * fields, and the comparison of versions used to rank them. Most tests are tables that change one
 * thing in a valid manifest and compare the resulting error code, with an empty optional standing
 * for success. Decoding and validation have separate error types, and the helpers validationError
 * and decodingError each catch just their own. An exception of another type therefore fails the
 * test instead of passing as the expected fault.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "UpdateTestSupport.h"

namespace sv::updates {
namespace {

using testing::officialHost;
using testing::validManifest;
using Code = UpdateManifestError::Code;

std::optional<Code> validationError(const UpdateManifest& m) {
    try {
        m.validate();
    } catch (const UpdateManifestError& e) {
        return e.code();
    }
    return std::nullopt;
}

// Throws on text that does not parse, so a slip in the test data cannot pass for a fault found by
// validation.
http::Url url(const std::string& text) {
    auto u = http::Url::parse(text);
    if (!u) throw std::runtime_error("test URL does not parse: " + text);
    return *u;
}

TEST(UpdateManifestTests, ValidationReportsTheEarliestFault) {
    struct Case {
        const char* name;
        std::function<void(UpdateManifest&)> change;
        std::optional<Code> expected;
    };
    // The order the table pins down is schema, version, build and size, then team, links, checksum
    // and date. A bad date reports invalidFields like a bad build, but only after the checksum, so
    // a manifest with both a bad checksum and a bad date reports invalidChecksum.
    const Case cases[] = {
        {"valid", [](UpdateManifest&) {}, std::nullopt},
        {"schema 2", [](UpdateManifest& m) { m.schema = 2; }, Code::unsupportedSchema},
        {"schema 2 hides the rest",
         [](UpdateManifest& m) {
             m.schema = 2;
             m.build = 0;
             m.teamID = "OTHERTEAM1";
         },
         Code::unsupportedSchema},
        {"bad build before a foreign team",
         [](UpdateManifest& m) {
             m.build = 0;
             m.teamID = "OTHERTEAM1";
         },
         Code::invalidFields},
        {"bad version", [](UpdateManifest& m) { m.version = "1.4-beta"; }, Code::invalidFields},
        {"bad minimum system", [](UpdateManifest& m) { m.minimumMacOS = "v14"; }, Code::invalidFields},
        {"negative build", [](UpdateManifest& m) { m.build = -3; }, Code::invalidFields},
        {"zero size", [](UpdateManifest& m) { m.size = 0; }, Code::invalidFields},
        {"team in lower case",
         [](UpdateManifest& m) {
             m.teamID = testing::teamID();
             // One letter differs in case and nothing else, which shows that the team is compared
             // exactly.
             m.teamID[0] = char(std::tolower(m.teamID[0]));
         },
         Code::wrongDeveloperTeam},
        {"foreign team before a foreign link",
         [](UpdateManifest& m) {
             m.teamID = "OTHERTEAM1";
             m.downloadURL = url("https://example.org/x");
         },
         Code::wrongDeveloperTeam},
        {"foreign download", [](UpdateManifest& m) { m.downloadURL = url("https://example.org/x"); },
         Code::untrustedURL},
        {"plain release notes",
         [](UpdateManifest& m) { m.releaseNotesURL = url("http://" + officialHost() + "/notes"); },
         Code::untrustedURL},
        {"foreign link before a bad checksum",
         [](UpdateManifest& m) {
             m.releaseNotesURL = url("https://example.org/x");
             m.sha256 = "short";
         },
         Code::untrustedURL},
        {"bad checksum before a bad date",
         [](UpdateManifest& m) {
             m.sha256 = "short";
             m.publishedAt = "yesterday";
         },
         Code::invalidChecksum},
        {"bad date", [](UpdateManifest& m) { m.publishedAt = "2025-03-01"; }, Code::invalidFields},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = validManifest();
        c.change(m);
        EXPECT_EQ(validationError(m), c.expected);
    }
}

TEST(UpdateManifestTests, VersionStrings) {
    // The largest accepted piece is 9223372036854775807, the highest signed 64-bit value; one more
    // is refused below. Leading zeros are allowed.
    for (const char* valid : {"1.4", "10.0.1", "0", "007.1", "9223372036854775807.1"}) {
        SCOPED_TRACE(valid);
        EXPECT_TRUE(isValidVersionString(valid));
    }
    // A piece beyond 64 bits would compare as 0, and non-ASCII numerals
    // (here Arabic-Indic digits and a superscript two) would too: both are
    // refused so that every valid piece compares by its value.
    for (const char* invalid : {"1..4", ".1", "1.", "v1.4", "1.4-beta", "", " 1.4", "1.4 ", "+1.4", "-1",
                                "1,4", "9223372036854775808", "\xd9\xa1.\xd9\xa2", "1.\xc2\xb2"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(isValidVersionString(invalid));
    }
}

TEST(UpdateManifestTests, VersionComparison) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The comparison also takes strings that validation refuses, so it needs an answer for them.
    // Empty pieces are dropped, which makes "1..2" equal to "1.2" and not to "1.0.2". Pieces that
    // are not numbers count as 0, as do pieces missing at the end. The rest compare as numbers, so
    // 1.9 is below 1.10.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},
        {"1.2.1", "1.2", 1},
        {"1.9", "1.10", -1},
        {"2", "10", -1},
        {"1.x", "1.0", 0},
        {"1..2", "1.2", 0},
        {".1.2.", "1.2", 0},
        {"", "0", 0},
        {"", "0.0.1", -1},
        {"007", "7", 0},
        {"9223372036854775807", "9223372036854775806", 1},
        // Out of range counts as 0.
        {"9223372036854775808", "0", 0},
        // Ordinary decimal parsing accepts a sign.
        {"-1", "0", -1},
        {"+2", "2", 0},
        {"\xd9\xa1", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected);
        // The swapped call has to give the exact opposite, so an ordering that depends on which
        // side is longer would fail here.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected);
    }
}

TEST(UpdateManifestTests, OfficialWebsiteUrls) {
    std::string host = officialHost();
    std::string shouting = host;
    // toupper is defined for unsigned char values and EOF, so a char that may be negative is
    // converted first.
    for (auto& ch : shouting) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const std::pair<std::string, bool> cases[] = {
        {"https://" + host + "/download", true},
        {"HTTPS://" + shouting + ":443/download?x=1#top", true},
        {"https://" + host, true},
        {"http://" + host + "/download", false},
        {"https://" + host + ":8443/download", false},
        {"https://" + host + ":80/", false},
        {"https://www." + host + "/download", false},
        {"https://" + host + "./download", false},
        {"https://" + host + ".example.org/", false},
        {"https://evil" + host + "/", false},
        {"https://user@" + host + "/", false},
        {"https://@" + host + "/", false},
        {"https://:secret@" + host + "/", false},
        {"https://user:secret@" + host + "/", false},
        {"ftp://" + host + "/", false},
        {"file:///" + host, false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto parsed = http::Url::parse(text);
        // The URL has to parse first, so an expected false is an answer about the website and not
        // about the syntax.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(isOfficialWebsiteURL(*parsed), expected);
    }
}

TEST(UpdateManifestTests, Checksums) {
    // Each of these takes three bytes in UTF-8. With 61 zeros the three make 64 characters in 70
    // bytes, so a check of the byte length would refuse a checksum that is accepted.
    std::string fullwidthA = "\xef\xbc\xa1";     // U+FF21
    std::string fullwidthNine = "\xef\xbc\x99";  // U+FF19
    std::string fullwidthF = "\xef\xbd\x86";     // U+FF46
    // Exactly 64 hexadecimal digits, in either case or mixed. The entries with a "g", a fullwidth
    // G, an accented letter or a blank also have 64 characters, so the character is what fails
    // them and not the count.
    const std::pair<std::string, bool> cases[] = {
        {std::string(64, 'F'), true},
        {std::string(32, 'a') + std::string(32, 'B'), true},
        {std::string(63, '0'), false},
        {std::string(65, '0'), false},
        {std::string(63, '0') + "g", false},
        {std::string(61, '0') + fullwidthA + fullwidthNine + fullwidthF, true},  // counted in characters
        {std::string(62, '0') + "\xef\xbc\xa7" + "0", false},                    // fullwidth G
        {std::string(63, '0') + "\xc3\xa9", false},
        {std::string(63, '0') + " ", false},
        {"", false},
    };
    for (const auto& [sha, expected] : cases) {
        SCOPED_TRACE(sha);
        auto m = validManifest();
        m.sha256 = sha;
        EXPECT_EQ(validationError(m), expected ? std::nullopt : std::optional(Code::invalidChecksum));
    }
}

TEST(UpdateManifestTests, PublicationDates) {
    // The form is date, capital T, time with seconds but no fraction, then Z or an offset with a
    // colon. The calendar is checked too: 29 February passes in 2024, a leap year, and fails in
    // 2025. Hour 24 and minute 60 are out of range.
    const std::pair<const char*, bool> cases[] = {
        {"2025-03-01T12:00:00Z", true},
        {"2025-03-01T12:00:00+08:00", true},
        {"2025-03-01T12:00:00-05:30", true},
        {"2024-02-29T23:59:59Z", true},
        {"2025-03-01", false},
        {"2025-03-01 12:00:00Z", false},
        {"2025-03-01T12:00:00.5Z", false},
        {"2025-03-01T12:00:00", false},
        {"2025-03-01T12:00Z", false},
        {"2025-03-01T12:00:00+0800", false},
        {"2025-02-29T12:00:00Z", false},
        {"2025-13-01T12:00:00Z", false},
        {"2025-03-01T24:00:00Z", false},
        {"2025-03-01T12:60:00Z", false},
        {"2025-03-01t12:00:00z", false},
        {"", false},
    };
    for (const auto& [date, expected] : cases) {
        SCOPED_TRACE(date);
        auto m = validManifest();
        m.publishedAt = date;
        EXPECT_EQ(validationError(m), expected ? std::nullopt : std::optional(Code::invalidFields));
    }
}

std::optional<DecodingError::Code> decodingError(const std::string& text) {
    try {
        // The span views the bytes of the text without copying them, so the text has to live until
        // decode returns.
        UpdateManifest::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const DecodingError& e) {
        return e.code();
    }
    return std::nullopt;
}

TEST(UpdateManifestTests, DecodingIsStrict) {
    auto base = validManifest().toJson();
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        std::optional<DecodingError::Code> expected;
    };
    using D = DecodingError::Code;
    // A null counts as a missing key, and numbers are not converted: 1.0 is refused for size
    // although it is whole. A URL has to be text before it is parsed, so a number is a type
    // mismatch while unusable text is corrupted data. In "sunder%devale.app" the "%de" is an
    // escape for the byte 0xDE, which opens a two-byte UTF-8 sequence that the following "v" does
    // not complete.
    const Case cases[] = {
        {"valid", [](nlohmann::json&) {}, std::nullopt},
        {"unknown keys ignored",
         [](nlohmann::json& j) {
             j["extra"] = {1, 2};
         },
         std::nullopt},
        {"no teamID", [](nlohmann::json& j) { j.erase("teamID"); }, D::keyNotFound},
        {"null version", [](nlohmann::json& j) { j["version"] = nullptr; }, D::keyNotFound},
        {"build as text", [](nlohmann::json& j) { j["build"] = "420"; }, D::typeMismatch},
        {"build 1.5", [](nlohmann::json& j) { j["build"] = 1.5; }, D::typeMismatch},
        {"size 1.0", [](nlohmann::json& j) { j["size"] = 1.0; }, D::typeMismatch},
        {"schema true", [](nlohmann::json& j) { j["schema"] = true; }, D::typeMismatch},
        {"size at the 64-bit limit", [](nlohmann::json& j) { j["size"] = INT64_MAX; }, std::nullopt},
        {"size beyond 64 bits", [](nlohmann::json& j) { j["size"] = std::uint64_t(INT64_MAX) + 1; },
         D::typeMismatch},
        {"relative download URL", [](nlohmann::json& j) { j["downloadURL"] = "download/x"; },
         D::dataCorrupted},
        {"URL with a blank", [](nlohmann::json& j) { j["releaseNotesURL"] = "https://a b/"; },
         D::dataCorrupted},
        {"URL whose host escapes to a stray byte",
         [](nlohmann::json& j) { j["downloadURL"] = "https://sunder%devale.app/"; }, D::dataCorrupted},
        {"URL as a number", [](nlohmann::json& j) { j["releaseNotesURL"] = 3; }, D::typeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not add up.
        auto j = base;
        c.change(j);
        EXPECT_EQ(decodingError(j.dump()), c.expected);
    }
    // An array is sound JSON of the wrong type, while text that does not parse, or that goes on
    // after the object, is corrupted data.
    EXPECT_EQ(decodingError("[]"), D::typeMismatch);
    EXPECT_EQ(decodingError("not json"), D::dataCorrupted);
    EXPECT_EQ(decodingError(base.dump() + " x"), D::dataCorrupted);
    std::string huge = base.dump();
    // Done on the text, because a JSON object in memory cannot hold an integer of 30 digits. The
    // search has to find the manifest's own "12345678"; if the sample value changes, replace
    // throws.
    huge.replace(huge.find("12345678"), 8, "123456789012345678901234567890");
    EXPECT_EQ(decodingError(huge), D::typeMismatch);
    std::string badUtf8 = base.dump();
    // Puts the byte 0xFF, which never occurs in UTF-8, in place of the version's first digit. It
    // is written into the finished text because dump() itself refuses invalid UTF-8.
    badUtf8.replace(badUtf8.find("9.4.2"), 1, "\xff");
    EXPECT_EQ(decodingError(badUtf8), D::dataCorrupted);
}

TEST(UpdateManifestTests, CodingRoundTripsAndEqualityComparesEveryField) {
    auto m = validManifest();
    auto text = testing::manifestText(m);
    auto decoded =
        UpdateManifest::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(decoded, m);
    auto later = m;
    later.publishedAt = "2025-03-02T12:00:00Z";
    EXPECT_NE(later, m);
    auto otherLink = m;
    otherLink.releaseNotesURL = testing::officialUrl("/releases/other");
    EXPECT_NE(otherLink, m);
    // One key for each manifest field. A field added to toJson needs this count raised.
    EXPECT_EQ(m.toJson().size(), 10u);
    EXPECT_EQ(m.toJson()["downloadURL"], m.downloadURL.text());
}

}  // namespace
}  // namespace sv::updates
