#include "platform/http/Url.h"

#include <curl/curl.h>

#include <charconv>

namespace sv::http {
namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

// One part of the URL; nullopt when the URL has no such part.
std::optional<std::string> part(CURLU* h, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(h, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

// A serialisation that a browser, a log line and a stored record all take as
// it is: valid UTF-8 without control characters or blanks. (The parser
// decodes percent-escapes in host names, which could otherwise leave
// arbitrary bytes there.)
bool isCleanText(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c <= 0x20 || c == 0x7F) return false;
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Schemes of any kind parse (so "http://…" is recognised and refused by the
// caller rather than failing as malformed); nothing is guessed or defaulted.
constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

std::optional<Url> Url::fromHandle(void* handle) {
    auto* h = static_cast<CURLU*>(handle);
    auto text = part(h, CURLUPART_URL);
    auto scheme = part(h, CURLUPART_SCHEME);
    if (!text || !scheme || !isCleanText(*text)) return std::nullopt;
    // The text must mean itself: parsed again it gives the same text, so what
    // is stored, compared and opened is what was checked.
    {
        UrlHandle again(curl_url());
        auto same = again && curl_url_set(again.get(), CURLUPART_URL, text->c_str(), kParseFlags) == CURLUE_OK
                        ? part(again.get(), CURLUPART_URL)
                        : std::nullopt;
        if (!same || *same != *text) return std::nullopt;
    }
    Url url;
    url.text_ = std::move(*text);
    url.scheme_ = std::move(*scheme);
    url.host_ = part(h, CURLUPART_HOST).value_or("");
    if (auto port = part(h, CURLUPART_PORT)) {
        std::uint16_t value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (ec != std::errc() || end != port->data() + port->size()) return std::nullopt;
        url.port_ = value;
    }
    url.user_ = part(h, CURLUPART_USER);
    url.password_ = part(h, CURLUPART_PASSWORD);
    return url;
}

std::optional<Url> Url::parse(std::string_view text) {
    UrlHandle h(curl_url());
    if (!h) return std::nullopt;
    // The parser takes a C string: a text with a zero byte inside is not a URL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string copy(text);
    if (curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return fromHandle(h.get());
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    if (reference.find('\0') != std::string_view::npos) return std::nullopt;
    UrlHandle h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, text_.c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    std::string copy(reference);
    if (curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return fromHandle(h.get());
}

}  // namespace sv::http
