// The response head as libcurl hands it over, line by line, from whatever
// server a redirect led to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/ResponseHead.h"

namespace sv::http {
namespace {

struct Read {
    ResponseHead head;
    // The index of the line that ended the final head; -1 when none did.
    int endedAt = -1;
};

// Feeds `text` line by line, each with its line feed, as curl does.
Read read(const std::string& text) {
    Read r;
    int index = 0;
    for (std::size_t start = 0; start < text.size(); ++index) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (r.head.addLine(std::string_view(text).substr(start, end - start))) {
            EXPECT_EQ(r.endedAt, -1) << "a second end";
            r.endedAt = index;
        }
        start = end;
    }
    return r;
}

TEST(ResponseHeadTests, ReadsTheStatusLocationAndLengthOfTheFinalHead) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::optional<std::string> location;
        std::optional<std::uint64_t> length;
        int endedAt;
    };
    const Case cases[] = {
        {"plain", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 12\r\n\r\n", 302, "/next", 12, 3},
        {"HTTP/2 and LF only", "HTTP/2 200 \nlocation:\t/x \ncontent-LENGTH: 0\n\n", 200, "/x", 0, 3},
        {"no reason phrase", "HTTP/1.1 204\r\n\r\n", 204, std::nullopt, std::nullopt, 1},
        {"informational first", "HTTP/1.1 100 Continue\r\nLocation: /a\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200,
         std::nullopt, std::nullopt, 4},
        {"the last field wins", "HTTP/1.1 301 x\r\nLocation: /a\r\nLocation: /b\r\n\r\n", 301, "/b",
         std::nullopt, 3},
        {"trailers change nothing", "HTTP/1.1 200 OK\r\n\r\nLocation: /t\r\nHTTP/1.1 302 x\r\n\r\n", 200,
         std::nullopt, std::nullopt, 1},
        {"unfinished", "HTTP/1.1 302 Found\r\nLocation: /a\r\n", 302, "/a", std::nullopt, -1},
        // A status is three digits, the first not 0, and nothing else.
        {"four digits", "HTTP/1.1 3020 x\r\n\r\n", 0, std::nullopt, std::nullopt, 1},
        {"negative", "HTTP/1.1 -12 x\r\n\r\n", 0, std::nullopt, std::nullopt, 1},
        {"a leading zero", "HTTP/1.1 013 x\r\n\r\n", 0, std::nullopt, std::nullopt, 1},
        {"two digits", "HTTP/1.1 20\r\n\r\n", 0, std::nullopt, std::nullopt, 1},
        {"no code", "HTTP/1.1\r\n\r\n", 0, std::nullopt, std::nullopt, 1},
        // A length is digits that fit 64 bits, nothing else.
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", 200, std::nullopt, std::nullopt,
         2},
        {"two lengths in one", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", 200, std::nullopt,
         std::nullopt, 2},
        {"too long a length", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", 200,
         std::nullopt, std::nullopt, 2},
        {"longest length", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", 200,
         std::nullopt, 18446744073709551615u, 2},
        // A folded line continues the field before it, joined by one blank.
        {"folded location", "HTTP/1.1 302 x\r\nLocation: https://a.test/\r\n  b\r\n\r\n", 302,
         "https://a.test/ b", std::nullopt, 3},
        {"folded length", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\t2\r\n\r\n", 200, std::nullopt,
         std::nullopt, 3},
        {"folded after an empty value", "HTTP/1.1 302 x\r\nLocation:\r\n /next\r\n\r\n", 302, "/next",
         std::nullopt, 3},
        {"a fold is no field", "HTTP/1.1 302 x\r\nX-Note: a\r\n Location: https://b.test/\r\n\r\n", 302,
         std::nullopt, std::nullopt, 3},
        {"a fold before any field", "HTTP/1.1 302 x\r\n Location: /a\r\n\r\n", 302, std::nullopt,
         std::nullopt, 2},
        // Only an empty line ends the head; one of blanks is a fold of nothing.
        {"a line of blanks", "HTTP/1.1 302 x\r\nLocation: /a\r\n \r\nLocation: /b\r\n\r\n", 302, "/b",
         std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(c.text);
        EXPECT_EQ(r.head.status(), c.status);
        EXPECT_EQ(r.head.location(), c.location);
        EXPECT_EQ(r.head.contentLength(), c.length);
        EXPECT_EQ(r.endedAt, c.endedAt);
        EXPECT_EQ(r.head.complete(), c.endedAt >= 0);
    }
}

TEST(ResponseHeadTests, RedirectsOnlyWithARedirectStatusALocationAndAnHttpsTarget) {
    auto current = Url::parse("https://site.test/a/b?q=1");
    ASSERT_TRUE(current);
    struct Case {
        std::string text;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"HTTP/1.1 302 x\r\nLocation: c\r\n\r\n", "https://site.test/a/c"},
        {"HTTP/1.1 301 x\r\nLocation: //other.test/\r\n\r\n", "https://other.test/"},
        {"HTTP/1.1 308 x\r\nLocation: https://other.test:8443/p\r\n\r\n", "https://other.test:8443/p"},
        {"HTTP/1.1 303 x\r\nLocation: ?r=2\r\n\r\n", "https://site.test/a/b?r=2"},
        {"HTTP/1.1 307 x\r\nLocation: http://site.test/\r\n\r\n", std::nullopt},
        {"HTTP/1.1 302 x\r\nLocation: ftp://site.test/\r\n\r\n", std::nullopt},
        {"HTTP/1.1 302 x\r\nLocation: https://a b.test/\r\n\r\n", std::nullopt},
        {"HTTP/1.1 302 x\r\nLocation: https://a.test/\r\n b\r\n\r\n", std::nullopt},  // folded into a blank
        {"HTTP/1.1 300 x\r\nLocation: /c\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 x\r\nLocation: /c\r\n\r\n", std::nullopt},
        {"HTTP/1.1 302 x\r\n\r\n", std::nullopt},
        {"HTTP/1.1 302 x\r\nLocation: /c\r\n", std::nullopt},  // the head is not complete
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto target = redirectTarget(read(c.text).head, *current);
        EXPECT_EQ(target ? std::optional<std::string>(target->text()) : std::nullopt, c.target);
    }
}

}  // namespace
}  // namespace sv::http
