// A response head from any server a redirect leads to, fed line by line as
// libcurl hands it over, and the redirect it asks for: the final head ends
// once; a status is three digits or none; the values read from a head
// written out again read back the same; a redirect target is an absolute
// https URL whose text means itself.
//
// The first byte picks the current URL, the rest is the head.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/ResponseHead.h"
#include "platform/http/Url.h"

using namespace sv::http;

namespace {

// Current URLs of the kinds the getter fetches from.
constexpr const char* currentUrls[] = {
    "https://captive.apple.com/hotspot-detect.html",
    "https://site.test/a/b/c?q=1#f",
    "https://[::1]:8443/",
    "https://user:pw@xn--bcher-kva.test./%7Ex/..;y",
};

ResponseHead readHead(std::string_view text, bool* endedTwice = nullptr) {
    ResponseHead head;
    bool ended = false;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        bool wasComplete = head.complete();
        int status = head.status();
        auto location = head.location();
        auto length = head.contentLength();
        if (head.addLine(text.substr(start, end - start))) {
            if (ended && endedTwice) *endedTwice = true;
            ended = true;
        }
        // Once the final head is complete, nothing changes it.
        if (wasComplete &&
            (status != head.status() || location != head.location() || length != head.contentLength()))
            std::abort();
        start = end;
    }
    if (ended != head.complete()) std::abort();
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Url bases[] = {*Url::parse(currentUrls[0]), *Url::parse(currentUrls[1]),
                                *Url::parse(currentUrls[2]), *Url::parse(currentUrls[3])};
    const Url& current = bases[data[0] % std::size(bases)];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    bool endedTwice = false;
    auto head = readHead(text, &endedTwice);
    if (endedTwice) std::abort();
    int status = head.status();
    if (status != 0 && (status < 100 || status > 999)) std::abort();

    if (head.complete() && status >= 200) {
        std::string again = "HTTP/1.1 " + std::to_string(status) + " Again\r\n";
        if (head.location()) again += "Location: " + *head.location() + "\r\n";
        if (auto length = head.contentLength())
            again += "Content-Length: " + std::to_string(*length) + "\r\n";
        again += "\r\n";
        auto reread = readHead(again);
        if (!reread.complete() || reread.status() != status || reread.location() != head.location() ||
            reread.contentLength() != head.contentLength())
            std::abort();
    }

    if (auto target = redirectTarget(head, current)) {
        if (!head.complete() || !isRedirectStatus(status) || !head.location()) std::abort();
        if (target->scheme() != "https" || target->host().empty() || !target->text().starts_with("https://"))
            std::abort();
        if (Url::parse(target->text()) != target) std::abort();
    }
    return 0;
}
