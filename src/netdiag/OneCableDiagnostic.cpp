#include "netdiag/OneCableDiagnostic.h"

#include "core/Text.h"

namespace sv::netdiag {

namespace {

// Title and detail are the keys handed to tr here, so callers pass the untranslated wording. A
// detail with a number in it can't come this way; see dns.
OneCableDiagnostic row(std::string id, std::string_view title, std::string_view detail,
                       DiagnosticSeverity severity) {
    return {std::move(id), tr(title), tr(detail), severity};
}

using S = DiagnosticSeverity;
using C = InternetCheckState;

constexpr std::string_view hotspotOffTitle = "Personal Hotspot not enabled";
constexpr std::string_view hotspotOffDetail =
    "Turn on Personal Hotspot on the iPhone. iOS does not allow Sundervale to enable it automatically.";
constexpr std::string_view noSatisfiedPath = "Linux currently reports no satisfied network path.";

}  // namespace

std::string_view rawValue(InternetCheckState state) {
    switch (state) {
        case C::notTested:
            return "notTested";
        case C::checking:
            return "checking";
        case C::reachable:
            return "reachable";
        case C::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "notTested";
}

std::optional<InternetCheckState> internetCheckStateFromRawValue(std::string_view text) {
    // Searches through rawValue, so the two directions can't drift apart, but a new enumerator
    // must be added to this list to be found. The match is exact: "failed" gives C::failed,
    // "Failed" gives nullopt.
    for (auto s : {C::notTested, C::checking, C::reachable, C::failed})
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

std::string_view rawValue(DiagnosticSeverity severity) {
    switch (severity) {
        case S::success:
            return "success";
        case S::warning:
            return "warning";
        case S::unavailable:
            return "unavailable";
        case S::informational:
            return "informational";
    }
    return "informational";
}

std::optional<DiagnosticSeverity> diagnosticSeverityFromRawValue(std::string_view text) {
    for (auto s : {S::success, S::warning, S::unavailable, S::informational})
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

// A running control channel settles the row before presence and trust are looked at, so it reads
// as success even if usbDevicePresent is false. Without it the row moves from no device, through
// an untrusted one, to a trusted one that still needs the app opened.
OneCableDiagnostic OneCableDiagnostic::usbControl(const OneCableInputs& in) {
    const std::string id = "usb-control";
    if (in.usbControlConnected)
        return row(id, "USB control connected",
                   "Screen, keyboard, and pointer data stay on the local USB channel.", S::success);
    if (!in.usbDevicePresent)
        return row(id, "USB device not connected",
                   "Connect and unlock an iPhone or iPad with a data-capable USB cable.", S::unavailable);
    if (in.usbDeviceTrusted)
        return row(id, "USB device detected",
                   "Open Sundervale on the iPhone or iPad to establish the encrypted control channel.",
                   S::warning);
    return row(id, "Waiting for trust",
               "Unlock the iPhone or iPad, tap \u201cTrust This Computer,\u201d then open Sundervale.",
               S::warning);
}

OneCableDiagnostic OneCableDiagnostic::iPhoneInternet(const OneCableInputs& in) {
    const std::string id = "iphone-internet";
    if (!in.iPhoneNetworkPresent && in.usbDevicePresent)
        return row(id, hotspotOffTitle, hotspotOffDetail, S::warning);
    if (!in.iPhoneNetworkPresent)
        return row(id, "iPhone Internet unavailable",
                   "Connect an iPhone or iPad with USB, then enable Personal Hotspot.", S::unavailable);
    if (!in.iPhoneNetworkIsDefault)
        return row(id, "This computer is not using the iPhone network",
                   "This computer is still using Wi-Fi, Ethernet, or another network. Open Network Settings "
                   "to switch.",
                   S::warning);
    if (!in.networkPathSatisfied) return row(id, "iPhone Internet unavailable", noSatisfiedPath, S::warning);
    switch (in.internetCheck) {
        case C::notTested:
            return row(id, "Ready to test iPhone Internet",
                       "This computer is using the iPhone network. Run the optional Internet test to confirm "
                       "access.",
                       S::informational);
        case C::checking:
            return row(id, "Testing iPhone Internet\u2026", "Waiting for a response over the iPhone network.",
                       S::informational);
        case C::reachable:
            if (in.networkPathIsConstrained)
                return row(
                    id, "Connected through iPhone",
                    "Internet is available. Low Data Mode may restrict other traffic from this computer.",
                    S::warning);
            return row(id, "Connected through iPhone",
                       "This computer is using the iPhone network and Internet is reachable.", S::success);
        case C::failed:
            break;
    }
    return row(id, "iPhone Internet unavailable",
               "This computer is using the iPhone network, but the Internet test failed.", S::warning);
}

OneCableDiagnostic OneCableDiagnostic::iPhoneNetwork(const OneCableInputs& in) {
    const std::string id = "iphone-network";
    if (!in.iPhoneNetworkPresent && in.usbDevicePresent)
        return row(id, hotspotOffTitle, hotspotOffDetail, S::warning);
    if (!in.iPhoneNetworkPresent)
        return row(id, "iPhone USB network unavailable",
                   "The network service appears only after the iPhone is connected, trusted, and Personal "
                   "Hotspot is "
                   "available.",
                   S::unavailable);
    if (in.iPhoneNetworkIsDefault && in.networkPathSatisfied && in.internetCheck == C::reachable)
        return row(id, "Cellular network connected",
                   "Inferred from the active iPhone USB network path and a successful Internet check.",
                   S::success);
    return row(id, "iPhone USB network detected",
               "The tethering interface exists; the route and Internet rows show whether Linux is using it.",
               S::informational);
}

OneCableDiagnostic OneCableDiagnostic::defaultRoute(const OneCableInputs& in) {
    const std::string id = "default-route";
    if (!in.iPhoneNetworkPresent)
        return row(id, "No iPhone default route", "Waiting for an iPhone USB network interface.",
                   S::unavailable);
    if (!in.iPhoneNetworkIsDefault)
        return row(id, "This computer is not using the iPhone network",
                   "Another interface is the default route. Sundervale will not change system routing.",
                   S::warning);
    return row(id, "This computer is using the iPhone network",
               "The iPhone USB interface is the current IPv4 default route.", S::success);
}

OneCableDiagnostic OneCableDiagnostic::dns(const OneCableInputs& in) {
    const std::string id = "dns";
    if (in.dnsServerCount < 1)
        return row(id, "DNS unavailable", "Linux has not published a usable DNS configuration.", S::warning);
    std::string_view format =
        in.dnsServerCount == 1 ? "%d system DNS server detected." : "%d system DNS servers detected.";
    return {id, tr("DNS configured"), formatText(tr(format), in.dnsServerCount), S::success};
}

OneCableDiagnostic OneCableDiagnostic::internet(const OneCableInputs& in) {
    const std::string id = "internet";
    switch (in.internetCheck) {
        case C::notTested:
            return row(
                id, "Internet not tested",
                "Run the optional check to send one small HTTPS request to Apple\u2019s captive-network "
                "endpoint.",
                S::informational);
        case C::checking:
            return row(id, "Testing Internet access\u2026", "Waiting for the HTTPS response.",
                       S::informational);
        case C::reachable:
            return row(id, "Internet reachable", "The user-initiated HTTPS check succeeded.", S::success);
        case C::failed:
            break;
    }
    // Only a failed check gets here. The path decides just the explanation; title and severity are
    // the same either way, and a reachable result above is reported without looking at the path.
    if (in.networkPathSatisfied)
        return row(id, "Internet check failed",
                   "A network path exists, but the HTTPS check could not reach the Internet.", S::warning);
    return row(id, "Internet check failed", noSatisfiedPath, S::warning);
}

OneCableDiagnostic OneCableDiagnostic::networkCost(const OneCableInputs& in) {
    const std::string id = "network-cost";
    if (in.networkPathIsConstrained)
        return row(id, "Low Data Mode active",
                   "Linux marks the current path as constrained. Video remains on USB, but other traffic "
                   "from this computer may be restricted.",
                   S::warning);
    if (in.networkPathIsExpensive)
        return row(
            id, "High-cost network",
            "Linux marks the current path as expensive, which is expected for many cellular connections.",
            S::informational);
    return row(id, "Standard-cost network",
               "Linux does not currently mark the default path as expensive or constrained.",
               S::informational);
}

}  // namespace sv::netdiag
