#include "platform/http/ResponseHead.h"

#include <algorithm>
#include <charconv>

namespace sv::http {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view withoutLineEnd(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/1.1 302 Found": exactly three digits after the version, the first
// not 0 (no class of status starts with it), then a blank or the end of the
// line.
int statusCode(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    auto rest = withoutLineEnd(line.substr(space + 1));
    if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, isDigit)) return 0;
    if (rest[0] == '0' || (rest.size() > 3 && !isBlank(rest[3]))) return 0;
    return (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
}

}  // namespace

bool ResponseHead::addLine(std::string_view line) {
    if (complete_) return false;
    if (line.starts_with("HTTP/")) {
        // A new head (an informational 1xx may come first): forget the last.
        status_ = statusCode(line);
        location_.reset();
        contentLength_.reset();
        last_ = Field::none;
        return false;
    }
    // Only an empty line ends the head; one of blanks is a folded line.
    if (withoutLineEnd(line).empty()) {
        last_ = Field::none;
        if (status_ >= 100 && status_ < 200) return false;  // the real head follows
        complete_ = true;
        return true;
    }
    if (isBlank(line.front())) {
        // A folded line continues the field before it, as if joined by a blank.
        auto more = trim(line);
        std::optional<std::string>* value = last_ == Field::location        ? &location_
                                            : last_ == Field::contentLength ? &contentLength_
                                                                            : nullptr;
        if (value && !more.empty()) (*value)->append((*value)->empty() ? "" : " ").append(more);
        return false;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        last_ = Field::none;
        return false;
    }
    auto name = trim(line.substr(0, colon));
    auto value = std::string(trim(line.substr(colon + 1)));
    if (equalsIgnoringCase(name, "location")) {
        location_ = std::move(value);
        last_ = Field::location;
    } else if (equalsIgnoringCase(name, "content-length")) {
        contentLength_ = std::move(value);
        last_ = Field::contentLength;
    } else {
        last_ = Field::other;
    }
    return false;
}

std::optional<std::uint64_t> ResponseHead::contentLength() const {
    if (!contentLength_) return std::nullopt;
    // Unsigned: no sign, no blank, no prefix is accepted, only digits.
    std::uint64_t n = 0;
    const char* end = contentLength_->data() + contentLength_->size();
    auto [stop, ec] = std::from_chars(contentLength_->data(), end, n);
    if (ec != std::errc() || stop != end) return std::nullopt;
    return n;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<Url> redirectTarget(const ResponseHead& head, const Url& current) {
    if (!head.complete() || !isRedirectStatus(head.status()) || !head.location()) return std::nullopt;
    auto target = current.resolve(*head.location());
    if (!target || target->scheme() != "https") return std::nullopt;
    return target;
}

}  // namespace sv::http
