// When a change drawn in many requests counts as drawn: a quiet interval
// after the last damage, a cap after the first, on the caller's clock.

#include <gtest/gtest.h>

#include <vector>

#include "platform/capture/DamageSettle.h"

namespace sv::capture {
namespace {

using State = DamageSettle::State;

struct Case {
    const char* name;
    std::vector<int> damageAtUs;  // damage reports, in microseconds from the start
    int lookAtUs;
    State expected;
    int readyAtUs;  // -1: no damage pending
};

TEST(DamageSettleTest, QuietAfterTheLastDamageCappedAfterTheFirst) {
    const SteadyTime start{};
    auto at = [&](int us) { return start + std::chrono::microseconds(us); };
    // Quiet interval 1.5 ms, cap 8 ms.
    const Case cases[] = {
        {"nothing damaged", {}, 5000, State::none, -1},
        {"just damaged", {0}, 0, State::waiting, 1500},
        {"still drawing", {0, 1000}, 2000, State::waiting, 2500},
        {"quiet once the interval passed", {0, 1000}, 2500, State::quiet, 2500},
        {"reports out of order keep the latest", {0, 1000, 400}, 2000, State::waiting, 2500},
        {"damage that never pauses is capped", {0, 1400, 2800, 4200, 5600, 7000}, 8000, State::capped, 8000},
        {"the cap comes before a quiet interval ends", {0, 7000}, 7900, State::waiting, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DamageSettle settle(std::chrono::microseconds(1500), std::chrono::milliseconds(8));
        for (int us : c.damageAtUs) settle.damaged(at(us));
        EXPECT_EQ(settle.state(at(c.lookAtUs)), c.expected);
        if (c.readyAtUs >= 0) {
            EXPECT_EQ(settle.readyAt(), at(c.readyAtUs));
        }
    }
}

TEST(DamageSettleTest, WaitingForTheServersAnswerDoesNotCountTowardsTheCap) {
    DamageSettle settle(std::chrono::microseconds(1500), std::chrono::milliseconds(8));
    const SteadyTime start{};
    settle.damaged(start);
    // Quiet at 1.5 ms; the server answers the check only 10 ms later, with
    // more of the change.
    settle.serverAnswered(std::chrono::milliseconds(10));
    auto answered = start + std::chrono::microseconds(11'500);
    settle.damaged(answered);
    EXPECT_EQ(settle.state(answered + std::chrono::milliseconds(1)), State::waiting);
    EXPECT_EQ(settle.state(answered + std::chrono::microseconds(1500)), State::quiet);
    // Without such waits, damage that keeps coming is capped 8 ms after the first.
    settle.damaged(answered + std::chrono::milliseconds(5));
    EXPECT_EQ(settle.state(start + std::chrono::milliseconds(18)), State::capped);
}

TEST(DamageSettleTest, AZeroCapGrabsAtTheFirstDamageAndAGrabStartsTheNextChange) {
    DamageSettle immediate(std::chrono::microseconds(1500), Duration::zero());
    immediate.damaged(SteadyTime{});
    EXPECT_EQ(immediate.state(SteadyTime{}), State::capped);

    DamageSettle settle(std::chrono::microseconds(1500), std::chrono::milliseconds(8));
    settle.damaged(SteadyTime{});
    auto later = SteadyTime{} + std::chrono::milliseconds(20);
    EXPECT_EQ(settle.state(later), State::capped);
    settle.reset();
    EXPECT_EQ(settle.state(later), State::none);
    // The next change's cap runs from its own first damage.
    settle.damaged(later);
    EXPECT_EQ(settle.state(later + std::chrono::milliseconds(1)), State::waiting);
    EXPECT_EQ(settle.readyAt(), later + std::chrono::microseconds(1500));
}

}  // namespace
}  // namespace sv::capture
