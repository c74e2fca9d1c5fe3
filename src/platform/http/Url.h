#pragma once
// An absolute URL as curl's URL parser understands it. Validation, fetching and
// opening in the browser all go through this one type, so they never disagree
// about what a URL text means.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sv::http {

class Url {
  public:
    // An empty placeholder (no text, no scheme) that no parse ever returns.
    Url() = default;

    // Parses an absolute URL of any scheme ("https://host/path"); nullopt for a
    // relative, malformed or empty text.
    static std::optional<Url> parse(std::string_view text);

    // Resolves `reference` (absolute, or relative such as "/a" or "../b")
    // against this URL, as a browser resolves a link or a Location header.
    std::optional<Url> resolve(std::string_view reference) const;

    // The parser's serialisation: the scheme lower-cased, an explicit empty
    // port dropped. This is the text that is fetched, stored and opened.
    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // Empty when the URL has no host.
    const std::string& host() const { return host_; }
    // Only an explicit port; none when the URL names none.
    std::optional<std::uint16_t> port() const { return port_; }
    // Present, possibly empty, when the URL carries a user part ("https://@h/"
    // carries an empty user name).
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }

    bool operator==(const Url& other) const { return text_ == other.text_; }

  private:
    static std::optional<Url> fromHandle(void* handle);

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
};

}  // namespace sv::http
