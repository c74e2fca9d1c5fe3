#pragma once
// The head of an HTTPS response as libcurl hands it over, one line per call:
// the status line, the header fields, the empty line that ends the head. Only
// what the getter decides on is kept: the status, Location and
// Content-Length. Any server a redirect leads to writes these lines, so every
// text is taken as it comes and nothing in it is trusted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/Url.h"

namespace sv::http {

class ResponseHead {
  public:
    // Takes one line, with or without its line ending. True when this line
    // ended the final head; an informational (1xx) head is followed by the
    // real one, which starts afresh. Lines after the final head (the trailers
    // of a chunked body) change nothing.
    bool addLine(std::string_view line);

    bool complete() const { return complete_; }
    // The three-digit code (100 to 999) of the last status line; 0 when it has
    // none.
    int status() const { return status_; }
    // The last Location field's value, blanks around it removed and folded
    // continuation lines joined with one space.
    const std::optional<std::string>& location() const { return location_; }
    // The last Content-Length field, when its value is only decimal digits
    // that fit 64 bits.
    std::optional<std::uint64_t> contentLength() const;

  private:
    enum class Field { none, location, contentLength, other };

    int status_ = 0;
    bool complete_ = false;
    // The field that a folded continuation line extends.
    Field last_ = Field::none;
    std::optional<std::string> location_;
    std::optional<std::string> contentLength_;
};

bool isRedirectStatus(int status);

// Header field names are compared without regard to ASCII case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Where a complete head sends the client: for a redirect status (301, 302,
// 303, 307, 308) with a Location, that Location resolved against `current`,
// when the result is an https URL. None otherwise.
std::optional<Url> redirectTarget(const ResponseHead& head, const Url& current);

}  // namespace sv::http
