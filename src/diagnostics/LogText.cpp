/*
 * Rewrites control characters and Unicode line breaks as visible escapes in one pass over the
 * bytes. Other bytes are copied unchanged, so ordinary UTF-8 text stays readable.
 */
#include "diagnostics/LogText.h"

namespace sv::diagnostics {

std::string escapeForLog(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Writes one byte as two upper-case hex digits, high half first: 0x1B becomes \x1B.
    auto escapeByte = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // The short forms come before the range test below, which would otherwise turn a line feed
        // into \x0A.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            escapeByte(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080..U+009F), NEL among them.
            escapeByte(c);
            // The increment consumes the second byte, so the loop does not visit it again: C2 85
            // becomes \xC2\x85.
            escapeByte(static_cast<unsigned char>(text[++i]));
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029, line and paragraph separators.
            escapeByte(c);
            escapeByte(static_cast<unsigned char>(text[++i]));
            escapeByte(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace sv::diagnostics
