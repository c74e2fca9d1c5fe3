#include "diagnostics/DiagnosticRedactor.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sv::diagnostics {

namespace {

struct Rule {
    std::unique_ptr<icu::RegexPattern> expression;
    icu::UnicodeString replacement;
};

struct RuleText {
    const char* pattern;
    const char* replacement;
};

// ICU syntax, compiled case-insensitive. The order is part of the behaviour:
// a MAC address standing alone is caught by the IPv6 rule before the hardware
// rule sees it, and addresses are replaced before the device-name phrases.
constexpr std::array<RuleText, DiagnosticRedactor::ruleCount> kRules{{
    {R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "<uuid>"},
    {R"(\b[0-9a-f]{24,64}\b)", "<device-id>"},
    {R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)", "<ip-address>"},
    {R"((?<![0-9a-f:])(?:[0-9a-f]{1,4}:){3,7}[0-9a-f]{1,4}(?![0-9a-f:]))", "<ip-address>"},
    {R"((?<![0-9a-f:])(?:[0-9a-f]{1,4}:){1,6}:(?:[0-9a-f]{1,4}:){0,6}[0-9a-f]{1,4}(?:%[a-z0-9]+)?(?![0-9a-f:]))",
     "<ip-address>"},
    {R"((?<![0-9a-f:]):(?::[0-9a-f]{1,4}){1,7}(?:%[a-z0-9]+)?(?![0-9a-f:]))", "<ip-address>"},
    {R"(\b(?:[0-9a-f]{2}:){5}[0-9a-f]{2}\b)", "<hardware-address>"},
    // The user's home folder, which carries the login name: /home/<name> here,
    // /Users/<name> in paths that come from the device's platform.
    {R"(/(?:home|Users)/[^/\s]+)", "~"},
    {R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", "<email>"},
    {R"(\b(code|token|secret|key)=([^&\s]+))", "$1=<redacted>"},
    {R"((connected securely to|transport connected to|session ready for|Extending to|Mirroring to)\s+[^(\n]+)",
     "$1 <device>"},
    {"re-advertising as\\s+\xE2\x80\x9C?\\\"?[^\\\"\\n]+\\\"?\xE2\x80\x9D?", "re-advertising as <device>"},
    // The serial number of current devices, 8 and 16 hexadecimal digits joined
    // by a hyphen, which the USB watcher logs on every attach and which no
    // earlier rule catches.
    {R"(\b[0-9a-f]{8}-[0-9a-f]{16}\b)", "<device-id>"},
}};

const std::vector<Rule>& rules() {
    static const std::vector<Rule> compiled = [] {
        std::vector<Rule> out;
        for (const auto& r : kRules) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(r.pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
            if (U_FAILURE(status) || !pattern) {
                // Fixed texts: a failure here is a programming error, never input.
                std::fprintf(stderr, "DiagnosticRedactor: rule failed to compile: %s\n", r.pattern);
                std::abort();
            }
            out.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(r.replacement)});
        }
        return out;
    }();
    return compiled;
}

}  // namespace

std::string DiagnosticRedactor::redact(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    for (const auto& rule : rules()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.expression->matcher(current, status));
        if (U_FAILURE(status)) continue;
        icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
        if (U_SUCCESS(status)) current = replaced;
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

}  // namespace sv::diagnostics
