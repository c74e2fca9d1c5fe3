#pragma once
// The fixed, ordered redaction rules that every log line and the exported
// report pass through. Later rules see the output of earlier ones.

#include <string>
#include <string_view>

namespace sv::diagnostics {

class DiagnosticRedactor {
public:
    DiagnosticRedactor() = delete;
    static std::string redact(std::string_view text);
    static constexpr int ruleCount = 13;
};

}  // namespace sv::diagnostics
