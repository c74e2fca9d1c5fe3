/*
 * Checks the seven diagnostic row builders and the text forms of the two enums they depend on.
 * Each table entry edits a default OneCableInputs, hands it to one builder and compares the
 * returned row with a literal id, title, detail and severity. The builders are driven directly
 * with plain values, so no monitor, executor or network takes part. A second test converts enum
 * values to text and back. User-visible wording is spelled out here, so a change of text in a
 * builder has to be matched in the table.
 */
#include <gtest/gtest.h>

#include <functional>

#include "netdiag/OneCableDiagnostic.h"

namespace sv::netdiag {
namespace {

using S = DiagnosticSeverity;
using C = InternetCheckState;
using Builder = OneCableDiagnostic (*)(const OneCableInputs&);

// One line of the table: how to prepare the inputs, which builder to call and the complete row it
// must return. It is an aggregate filled by position, so reordering the members means reordering
// every entry.
struct RowCase {
    // Names repeat between builders: "nothing" and "checking" each occur twice. They identify a
    // case only together with the row id.
    const char* name;
    // Receives default-constructed inputs and changes just what matters to the case. An empty
    // lambda therefore tests the defaults themselves.
    std::function<void(OneCableInputs&)> set;
    // A plain function pointer taking the inputs by const reference, so an entry can name a
    // builder directly with &OneCableDiagnostic::dns.
    Builder builder;
    // Holds all the fields of the row, so a case with the right title but the wrong severity still
    // fails.
    OneCableDiagnostic expected;
};

// Inputs for a phone that is plugged in, tethered, carrying the default route and on a satisfied
// path; only the check state varies. The trust, constrained, expensive, DNS and control fields
// keep their defaults, so cases built on this also show that the iPhone rows do not need
// usbDeviceTrusted.
OneCableInputs tetheredDefault(C check) {
    OneCableInputs in;
    in.usbDevicePresent = true;
    in.iPhoneNetworkPresent = true;
    in.iPhoneNetworkIsDefault = true;
    in.networkPathSatisfied = true;
    in.internetCheck = check;
    return in;
}

// Shared by iphone-internet and iphone-network, which must give the same advice when a device is
// present but no tethering interface exists.
const std::string hotspotOff =
    "Turn on Personal Hotspot on the iPhone. iOS does not allow Sundervale to enable it automatically.";
// Shared by iphone-internet, for a tethered default route without a satisfied path, and by
// internet, for a failed check without one.
const std::string noPath = "Linux currently reports no satisfied network path.";

// Covers the precedence between conditions as well as the wording. Where several conditions hold
// at once, the expected row shows which one wins: a connected control channel beats a missing
// device, and a constrained path beats an expensive one.
TEST(OneCableDiagnostic, EveryRowOfTheSevenBuilders) {
    // Entries are grouped by row id. The DNS group covers the edges of the count: 0 and -1 both
    // give the unavailable row, 1 gives "1 system DNS server detected." and 2 gives the plural "2
    // system DNS servers detected."
    const RowCase cases[] = {
        // usb-control
        {"control connected wins even without a device",
         [](auto& i) { i.usbControlConnected = true; },
         &OneCableDiagnostic::usbControl,
         {"usb-control", "USB control connected",
          "Screen, keyboard, and pointer data stay on the local USB channel.", S::success}},
        {"no device",
         [](auto&) {},
         &OneCableDiagnostic::usbControl,
         {"usb-control", "USB device not connected",
          "Connect and unlock an iPhone or iPad with a data-capable USB cable.", S::unavailable}},
        {"trusted device",
         [](auto& i) { i.usbDevicePresent = i.usbDeviceTrusted = true; },
         &OneCableDiagnostic::usbControl,
         {"usb-control", "USB device detected",
          "Open Sundervale on the iPhone or iPad to establish the encrypted control channel.", S::warning}},
        {"untrusted device",
         [](auto& i) { i.usbDevicePresent = true; },
         &OneCableDiagnostic::usbControl,
         {"usb-control", "Waiting for trust",
          "Unlock the iPhone or iPad, tap \u201cTrust This Computer,\u201d then open Sundervale.",
          S::warning}},

        // iphone-internet
        {"device, no tethering",
         [](auto& i) { i.usbDevicePresent = true; },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "Personal Hotspot not enabled", hotspotOff, S::warning}},
        {"nothing",
         [](auto&) {},
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "iPhone Internet unavailable",
          "Connect an iPhone or iPad with USB, then enable Personal Hotspot.", S::unavailable}},
        {"tethering, not default",
         [](auto& i) { i.iPhoneNetworkPresent = true; },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "This computer is not using the iPhone network",
          "This computer is still using Wi-Fi, Ethernet, or another network. Open Network Settings to "
          "switch.",
          S::warning}},
        {"failed path beats a reachable check",
         [](auto& i) {
             // The helper's result replaces the whole struct, so the single-field edit has to come
             // after it. In the other order the assignment would put networkPathSatisfied back to
             // true.
             i = tetheredDefault(C::reachable);
             // The check still says reachable, yet the unavailable row is expected: the path is
             // consulted before the check state. Only this field differs from the plain
             // "reachable" case below.
             i.networkPathSatisfied = false;
         },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "iPhone Internet unavailable", noPath, S::warning}},
        {"not tested",
         [](auto& i) { i = tetheredDefault(C::notTested); },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "Ready to test iPhone Internet",
          "This computer is using the iPhone network. Run the optional Internet test to confirm access.",
          S::informational}},
        {"checking",
         [](auto& i) { i = tetheredDefault(C::checking); },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "Testing iPhone Internet\u2026",
          "Waiting for a response over the iPhone network.", S::informational}},
        {"reachable and constrained",
         [](auto& i) {
             // Assign first, then edit, because the assignment overwrites every field.
             i = tetheredDefault(C::reachable);
             // Keeps the "Connected through iPhone" title but turns the severity from success to
             // warning and changes the detail. A builder that tested for reachable before looking
             // at this flag would return the success row.
             i.networkPathIsConstrained = true;
         },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "Connected through iPhone",
          "Internet is available. Low Data Mode may restrict other traffic from this computer.", S::warning}},
        {"reachable",
         [](auto& i) { i = tetheredDefault(C::reachable); },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "Connected through iPhone",
          "This computer is using the iPhone network and Internet is reachable.", S::success}},
        {"check failed",
         [](auto& i) { i = tetheredDefault(C::failed); },
         &OneCableDiagnostic::iPhoneInternet,
         {"iphone-internet", "iPhone Internet unavailable",
          "This computer is using the iPhone network, but the Internet test failed.", S::warning}},

        // iphone-network
        {"device, no tethering",
         [](auto& i) { i.usbDevicePresent = true; },
         &OneCableDiagnostic::iPhoneNetwork,
         {"iphone-network", "Personal Hotspot not enabled", hotspotOff, S::warning}},
        {"nothing",
         [](auto&) {},
         &OneCableDiagnostic::iPhoneNetwork,
         {"iphone-network", "iPhone USB network unavailable",
          "The network service appears only after the iPhone is connected, trusted, and Personal Hotspot is "
          "available.",
          S::unavailable}},
        {"default, satisfied, reachable",
         [](auto& i) { i = tetheredDefault(C::reachable); },
         &OneCableDiagnostic::iPhoneNetwork,
         {"iphone-network", "Cellular network connected",
          "Inferred from the active iPhone USB network path and a successful Internet check.", S::success}},
        {"default and satisfied but not tested",
         [](auto& i) { i = tetheredDefault(C::notTested); },
         &OneCableDiagnostic::iPhoneNetwork,
         {"iphone-network", "iPhone USB network detected",
          "The tethering interface exists; the route and Internet rows show whether Linux is using it.",
          S::informational}},
        {"reachable but not the default",
         [](auto& i) {
             // Starts from the inputs that give "Cellular network connected" in the case above and
             // takes away one condition.
             i = tetheredDefault(C::reachable);
             // With a reachable check but another default route, the success cannot be credited to
             // the phone, so the row falls back to the informational "iPhone USB network
             // detected".
             i.iPhoneNetworkIsDefault = false;
         },
         &OneCableDiagnostic::iPhoneNetwork,
         {"iphone-network", "iPhone USB network detected",
          "The tethering interface exists; the route and Internet rows show whether Linux is using it.",
          S::informational}},

        // default-route
        {"no tethering",
         [](auto&) {},
         &OneCableDiagnostic::defaultRoute,
         {"default-route", "No iPhone default route", "Waiting for an iPhone USB network interface.",
          S::unavailable}},
        {"tethering, other default",
         [](auto& i) { i.iPhoneNetworkPresent = true; },
         &OneCableDiagnostic::defaultRoute,
         {"default-route", "This computer is not using the iPhone network",
          "Another interface is the default route. Sundervale will not change system routing.", S::warning}},
        {"through the phone",
         [](auto& i) { i = tetheredDefault(C::notTested); },
         &OneCableDiagnostic::defaultRoute,
         {"default-route", "This computer is using the iPhone network",
          "The iPhone USB interface is the current IPv4 default route.", S::success}},

        // dns
        {"no servers",
         [](auto&) {},
         &OneCableDiagnostic::dns,
         {"dns", "DNS unavailable", "Linux has not published a usable DNS configuration.", S::warning}},
        {"negative count",
         [](auto& i) { i.dnsServerCount = -1; },
         &OneCableDiagnostic::dns,
         {"dns", "DNS unavailable", "Linux has not published a usable DNS configuration.", S::warning}},
        {"one server",
         [](auto& i) { i.dnsServerCount = 1; },
         &OneCableDiagnostic::dns,
         {"dns", "DNS configured", "1 system DNS server detected.", S::success}},
        {"two servers",
         [](auto& i) { i.dnsServerCount = 2; },
         &OneCableDiagnostic::dns,
         {"dns", "DNS configured", "2 system DNS servers detected.", S::success}},
        {"twelve servers",
         [](auto& i) { i.dnsServerCount = 12; },
         &OneCableDiagnostic::dns,
         {"dns", "DNS configured", "12 system DNS servers detected.", S::success}},

        // internet
        {"not tested",
         [](auto&) {},
         &OneCableDiagnostic::internet,
         {"internet", "Internet not tested",
          "Run the optional check to send one small HTTPS request to Apple\u2019s captive-network endpoint.",
          S::informational}},
        {"checking",
         [](auto& i) { i.internetCheck = C::checking; },
         &OneCableDiagnostic::internet,
         {"internet", "Testing Internet access\u2026", "Waiting for the HTTPS response.", S::informational}},
        {"reachable without any tethering",
         [](auto& i) { i.internetCheck = C::reachable; },
         &OneCableDiagnostic::internet,
         {"internet", "Internet reachable", "The user-initiated HTTPS check succeeded.", S::success}},
        {"failed with a path",
         [](auto& i) {
             // The two failed cases share a title and a severity; the path flag selects the
             // detail. With it set the text says a path exists, and in the next case, where it
             // keeps its default, the noPath text is expected.
             i.internetCheck = C::failed;
             i.networkPathSatisfied = true;
         },
         &OneCableDiagnostic::internet,
         {"internet", "Internet check failed",
          "A network path exists, but the HTTPS check could not reach the Internet.", S::warning}},
        {"failed without a path",
         [](auto& i) { i.internetCheck = C::failed; },
         &OneCableDiagnostic::internet,
         {"internet", "Internet check failed", noPath, S::warning}},

        // network-cost
        {"constrained and expensive",
         [](auto& i) { i.networkPathIsConstrained = i.networkPathIsExpensive = true; },
         &OneCableDiagnostic::networkCost,
         {"network-cost", "Low Data Mode active",
          "Linux marks the current path as constrained. Video remains on USB, but other traffic from this "
          "computer may be restricted.",
          S::warning}},
        {"expensive",
         [](auto& i) { i.networkPathIsExpensive = true; },
         &OneCableDiagnostic::networkCost,
         {"network-cost", "High-cost network",
          "Linux marks the current path as expensive, which is expected for many cellular connections.",
          S::informational}},
        {"standard",
         [](auto&) {},
         &OneCableDiagnostic::networkCost,
         {"network-cost", "Standard-cost network",
          "Linux does not currently mark the default path as expensive or constrained.", S::informational}},
    };
    // Entries are independent of each other, and EXPECT_EQ lets the loop continue after a
    // mismatch, so one run reports every wrong row.
    for (auto& c : cases) {
        // Created anew for each entry so that no field set by an earlier case leaks into a later
        // one.
        OneCableInputs in;
        c.set(in);
        // The id is printed before the name because names alone are ambiguous; a failure reads
        // like "dns: one server".
        EXPECT_EQ(c.builder(in), c.expected) << c.expected.id << ": " << c.name;
    }
}

// The parsers return an optional: a known text yields its enum value and an unknown one yields
// nullopt rather than a default.
TEST(OneCableDiagnostic, RawValuesRoundTripAndUnknownTextGivesNone) {
    // The list is written out by hand, so a new severity has to be added here to be covered.
    for (auto s : {S::success, S::warning, S::unavailable, S::informational})
        EXPECT_EQ(diagnosticSeverityFromRawValue(rawValue(s)), s);
    // Same as above for the check states; a new state needs an entry here.
    for (auto c : {C::notTested, C::checking, C::reachable, C::failed})
        EXPECT_EQ(internetCheckStateFromRawValue(rawValue(c)), c);
    // Pins one literal spelling. The round trips alone would still pass if the text were changed
    // in both directions at once.
    EXPECT_EQ(rawValue(C::notTested), "notTested");
    // Matching is case-sensitive: this differs from an accepted spelling by its capital letter at
    // most, and no nearest match is attempted.
    EXPECT_EQ(diagnosticSeverityFromRawValue("Success"), std::nullopt);
    EXPECT_EQ(internetCheckStateFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace sv::netdiag
