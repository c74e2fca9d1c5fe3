#pragma once
// The seven diagnostic rows shown for sharing the phone's Internet connection
// over the USB cable. Each builder is a pure function of the monitor's inputs.

#include <string>

#include "netdiag/OneCableInputs.h"

namespace sv::netdiag {

enum class DiagnosticSeverity { success, warning, unavailable, informational };

std::string_view rawValue(DiagnosticSeverity severity);
std::optional<DiagnosticSeverity> diagnosticSeverityFromRawValue(std::string_view text);

struct OneCableDiagnostic {
    std::string id;
    std::string title;
    std::string detail;
    DiagnosticSeverity severity = DiagnosticSeverity::informational;

    bool operator==(const OneCableDiagnostic&) const = default;

    static OneCableDiagnostic usbControl(const OneCableInputs& inputs);
    static OneCableDiagnostic iPhoneInternet(const OneCableInputs& inputs);
    static OneCableDiagnostic iPhoneNetwork(const OneCableInputs& inputs);
    static OneCableDiagnostic defaultRoute(const OneCableInputs& inputs);
    static OneCableDiagnostic dns(const OneCableInputs& inputs);
    static OneCableDiagnostic internet(const OneCableInputs& inputs);
    static OneCableDiagnostic networkCost(const OneCableInputs& inputs);
};

}  // namespace sv::netdiag
