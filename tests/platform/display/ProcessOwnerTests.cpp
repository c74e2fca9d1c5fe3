// Whether the process a virtual display record names still runs, told by its
// start time in /proc/<pid>/stat. Any process names itself, so the command
// name in that text may hold blanks, parentheses and line feeds.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <string>

#include "platform/display/ProcessOwner.h"

namespace sv::display {
namespace {

// A stat text as the kernel writes it, with `comm` as the command name and
// `start` as field 22.
std::string statText(const std::string& comm, const std::string& start) {
    std::string text = "4242 (" + comm + ")";
    for (const char* field : {"S", "1", "4242", "4242", "0", "-1", "4194560", "1", "0", "0", "0", "7", "3",
                              "0", "0", "20", "0", "1", "0"})
        text += std::string(" ") + field;
    return text + " " + start + " 12345 678 18446744073709551615 1 1 0\n";
}

TEST(ProcessOwner, ReadsTheStartTimeBehindTheLastParenthesis) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> ticks;
    };
    const Case cases[] = {
        {"plain", statText("sundervale", "987654"), 987654},
        {"blanks and parentheses in the name", statText("a) (b c) 1 2", "987654"), 987654},
        {"a line feed in the name", statText("a\n) 1 2", "987654"), 987654},
        {"largest", statText("x", "18446744073709551615"), 18446744073709551615u},
        {"too large", statText("x", "18446744073709551616"), std::nullopt},
        {"signed", statText("x", "-5"), std::nullopt},
        {"not a number", statText("x", "98x"), std::nullopt},
        {"cut before field 22", "4242 (x) S 1 2 3", std::nullopt},
        {"no parenthesis", "4242 x S 1", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statStartTicks(c.text), c.ticks);
    }
}

// Renames this process (its main thread, whose name /proc/<pid>/stat shows)
// for the length of a test.
class ProcessName {
  public:
    explicit ProcessName(const char* name) {
        prctl(PR_GET_NAME, saved_);
        prctl(PR_SET_NAME, name);
    }
    ~ProcessName() { prctl(PR_SET_NAME, saved_); }

  private:
    char saved_[17] = {};
};

TEST(ProcessOwner, AProcessThatNamedItselfWithALineFeedIsStillJudged) {
    auto before = currentProcessOwner();
    ASSERT_NE(before.startTicks, 0u);
    ProcessName renamed("sv\n) 1 2 3");
    auto owner = currentProcessOwner();
    EXPECT_EQ(owner.startTicks, before.startTicks);
    EXPECT_EQ(ownerState(owner), OwnerState::running);
    // The same id with another start time: a later process that reused it.
    owner.startTicks += 1;
    EXPECT_EQ(ownerState(owner), OwnerState::gone);
}

}  // namespace
}  // namespace sv::display
