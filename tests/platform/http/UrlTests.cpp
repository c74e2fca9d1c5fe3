#include <gtest/gtest.h>

#include "platform/http/Url.h"

namespace sv::http {
namespace {

TEST(UrlTests, ParsesTheParts) {
    struct Case {
        const char* text;
        const char* serialised;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
        std::optional<std::string> user;
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {"https://sundervale.test/updates/latest.json", "https://sundervale.test/updates/latest.json",
         "https", "sundervale.test", std::nullopt, std::nullopt, std::nullopt},
        // The scheme is lower-cased by the parser, the host kept as written.
        {"HTTPS://Sundervale.TEST:443/x", "https://Sundervale.TEST:443/x", "https", "Sundervale.TEST", 443,
         std::nullopt, std::nullopt},
        {"https://sundervale.test:/", "https://sundervale.test/", "https", "sundervale.test", std::nullopt,
         std::nullopt, std::nullopt},
        {"https://@sundervale.test/", "https://@sundervale.test/", "https", "sundervale.test", std::nullopt,
         "", std::nullopt},
        {"https://me:secret@sundervale.test/", "https://me:secret@sundervale.test/", "https",
         "sundervale.test", std::nullopt, "me", "secret"},
        {"http://sundervale.test", "http://sundervale.test/", "http", "sundervale.test", std::nullopt,
         std::nullopt, std::nullopt},
        // Escapes in the host are decoded.
        {"https://sunder%76ale.test/", "https://sundervale.test/", "https", "sundervale.test", std::nullopt,
         std::nullopt, std::nullopt},
        {"https://sundervale.test.:8443/", "https://sundervale.test.:8443/", "https", "sundervale.test.",
         8443, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), c.serialised);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        // The serialisation parses back to itself.
        EXPECT_EQ(Url::parse(url->text()), url);
    }
}

TEST(UrlTests, RefusesWhatIsNotAnAbsoluteUrl) {
    for (const char* text :
         {"", "updates/latest.json", "/updates", "mailto:someone@sundervale.test", "https:sundervale.test",
          "https://sunder vale.test/", "https://sundervale.test/a b", " https://sundervale.test/",
          "https://sundervale.test:99999/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
    EXPECT_FALSE(Url::parse(std::string_view("https://sundervale.test/\0x", 26)));
}

TEST(UrlTests, ResolvesReferencesAgainstTheCurrentUrl) {
    auto base = Url::parse("https://sundervale.test/updates/latest.json?x=1");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"/updates/moved.json", "https://sundervale.test/updates/moved.json"},
        {"moved.json", "https://sundervale.test/updates/moved.json"},
        {"../other", "https://sundervale.test/other"},
        {"?y=2", "https://sundervale.test/updates/latest.json?y=2"},
        {"//cdn.sundervale.test/a", "https://cdn.sundervale.test/a"},
        {"http://sundervale.test/a", "http://sundervale.test/a"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->text(), expected);
    }
}

}  // namespace
}  // namespace sv::http
