#include "core/JsonText.h"

namespace sv {

namespace {
template <class Iterator>
std::optional<nlohmann::json> parseBounded(Iterator begin, Iterator end, int maxNesting) {
    using Event = nlohmann::json::parse_event_t;
    bool tooDeep = false;
    // `depth` counts the containers around the one that starts. Refusing it
    // keeps nothing below it; the rest of the text is still checked.
    auto limit = [&](int depth, Event event, nlohmann::json&) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= maxNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    auto value = nlohmann::json::parse(begin, end, limit, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
}
}  // namespace

std::optional<nlohmann::json> parseJsonText(std::span<const std::uint8_t> text, int maxNesting) {
    return parseBounded(text.begin(), text.end(), maxNesting);
}

std::optional<nlohmann::json> parseJsonText(std::string_view text, int maxNesting) {
    return parseBounded(text.begin(), text.end(), maxNesting);
}

}  // namespace sv
