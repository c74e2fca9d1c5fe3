// Feeds arbitrary bytes to the stored update policy's decoder, as an edited or
// corrupted settings file would hold them, then runs what the checker does
// with a decoded record: reconcile it, ask the reminder rule, store it again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "updates/AutomaticUpdatePolicy.h"

using namespace sv::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AutomaticUpdatePolicy policy;
    try {
        policy = AutomaticUpdatePolicy::decode(std::span(data, size));
    } catch (const DecodingError&) {
        return 0;
    }
    // What was decoded encodes and decodes to the same record.
    auto stored = policy.encode();
    if (!(AutomaticUpdatePolicy::decode(stored) == policy)) std::abort();

    const Date now{788'000'000};
    auto reconciled = policy;
    reconciled.reconcileClock(now, "boot-A", 12'345.5);
    if (!reconciled.clockReference || reconciled.clockReference->wallDate != now) std::abort();
    if (reconciled.cachedManifest) (void)reconciled.shouldRemind(*reconciled.cachedManifest, now);
    (void)reconciled.encode();
    // A second reconciliation with the same readings changes nothing more.
    auto twice = reconciled;
    twice.reconcileClock(now, "boot-A", 12'345.5);
    if (!(twice == reconciled)) std::abort();
    return 0;
}
