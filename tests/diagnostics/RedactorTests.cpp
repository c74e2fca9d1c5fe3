/*
 * Runs fixed log lines through the static redact call and compares the whole returned string, so
 * the text around a placeholder is pinned as firmly as the placeholder itself. A table covers the
 * single rules and the places where two of them compete, and a second test repeats one of its
 * inputs from several threads at once.
 */
#include "diagnostics/DiagnosticRedactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using sv::diagnostics::DiagnosticRedactor;

namespace {

struct Case {
    const char* name;
    const char* input;
    const char* expected;
};

const Case kCases[] = {
    {"uuid", "session 123E4567-e89b-12d3-a456-426614174000 open", "session <uuid> open"},
    {"device id of 40 hex digits", "udid 00008030001a2b3c4d5e6f7a8b9c0d1e2f3a4b5c ok", "udid <device-id> ok"},
    {"23 hex digits stay", "id 0123456789abcdef0123456 x", "id 0123456789abcdef0123456 x"},
    {"serial number of a current device", "usbmux attached: 00008101-001A2B3C4D5E6F7A",
     "usbmux attached: <device-id>"},
    {"serial number inside a word stays", "x00008101-001A2B3C4D5E6F7A", "x00008101-001A2B3C4D5E6F7A"},
    {"15 digits after the hyphen stay", "sn 00008101-001A2B3C4D5E6F7", "sn 00008101-001A2B3C4D5E6F7"},
    {"ipv4", "dial 192.168.1.20 now", "dial <ip-address> now"},
    {"transport phrase after an address rule", "transport connected to 10.0.0.5:9000",
     "transport connected to <device>"},
    {"device name before a size", "Extending to Ann's iPad (1024×683)", "Extending to <device>(1024×683)"},
    {"mirroring phrase", "Mirroring to Pixel Pad\nnext", "Mirroring to <device>\nnext"},
    {"session ready phrase", "authenticated encrypted session ready for Bob", "authenticated encrypted session ready for <device>"},
    {"connected securely", "Connected securely to Kim", "Connected securely to <device>"},
    {"six hex pairs alone are an ipv6 address", "mac a1:b2:c3:d4:e5:f6 seen", "mac <ip-address> seen"},
    {"six hex pairs then a colon are a hardware address", "mac a1:b2:c3:d4:e5:f6: seen",
     "mac <hardware-address>: seen"},
    {"link-local ipv6 with zone", "via fe80::1c2d:3e4f%en5 up", "via <ip-address> up"},
    {"loopback with double colon", "bind ::1 ok", "bind <ip-address> ok"},
    {"eight full groups", "addr 2001:0db8:0000:0000:0000:ff00:0042:8329 ok", "addr <ip-address> ok"},
    {"three two-digit numbers stay", "at 12:34:56 today", "at 12:34:56 today"},
    {"home folder on Linux", "wrote /home/alice/.local/share/x.log", "wrote ~/.local/share/x.log"},
    {"home folder from the device's platform", "path /Users/bob/Library/x", "path ~/Library/x"},
    {"email", "mail Jane.Doe+x@example.co.uk ok", "mail <email> ok"},
    {"key words keep their case, value ends at the ampersand", "?CODE=123456&Token=abc def&x=1 secret=s key=k",
     "?CODE=<redacted>&Token=<redacted> def&x=1 secret=<redacted> key=<redacted>"},
    {"re-advertising with typographic quotes", "re-advertising as “Ann's iPad” now",
     "re-advertising as <device>"},
    {"re-advertising with plain quotes", "re-advertising as \"Desk\" later", "re-advertising as <device> later"},
    {"four-number version looks like an address", "App: 1.2.3.4 (5)", "App: <ip-address> (5)"},
    {"nothing to redact", "capture stopped: display gone", "capture stopped: display gone"},
};

}  // namespace

TEST(DiagnosticRedactor, RuleTable) {
    for (const auto& c : kCases) {
        // EXPECT lets the remaining rows run after a mismatch, and the name tells which row
        // failed.
        EXPECT_EQ(DiagnosticRedactor::redact(c.input), c.expected) << c.name;
    }
}

TEST(DiagnosticRedactor, SafeFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // The threads only count mismatches, 1600 calls in all, and the single assertion follows on
    // the main thread.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (DiagnosticRedactor::redact("dial 192.168.1.20 now") != "dial <ip-address> now") ++wrong;
        });
    }
    // Joining comes before the count is read and before the locals captured by reference go away;
    // destroying a thread that is still joinable would end the process.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
