/*
 * Covers the small text helpers: placeholder formatting, decimal output, translation lookup and
 * Base64, along with observable properties. The formatting tests fix what happens when arguments
 * are missing, unsuited or contain placeholders themselves, where C's printf would be undefined.
 * The observable tests count callbacks to separate publishing from changing, and check that
 * subscriptions can end in any order relative to the property.
 */
#include "core/Base64.h"
#include "core/Observable.h"
#include "core/Settings.h"
#include "core/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>

using namespace sv;

TEST(Text, FormatsPlaceholders) {
    EXPECT_EQ(formatText("Failed: %@", std::string("no device")), "Failed: no device");
    EXPECT_EQ(formatText("Extending to %@ (%d×%d)", "iPad", 1024, 683), "Extending to iPad (1024×683)");
    // Shifting 1 by 40 gives 1099511627776, too large for 32 bits, so a narrowed argument would
    // show.
    EXPECT_EQ(formatText("%lld frames, %ld, %u", std::int64_t{1} << 40, -3L, 7u), "1099511627776 frames, -3, 7");
    EXPECT_EQ(formatText("%.1f Mbit/s, 100%%", 9.96), "10.0 Mbit/s, 100%");
    // A placeholder without an argument becomes empty text, while an unknown one or a lone percent
    // sign stays as written.
    EXPECT_EQ(formatText("missing %@ and %d"), "missing  and ");
    EXPECT_EQ(formatText("odd %q stays", 1), "odd %q stays");
    EXPECT_EQ(formatText("trailing %"), "trailing %");
}

TEST(Text, ArgumentsAreNeverReadAsFormats) {
    // A device name holding placeholders is text, not a format.
    EXPECT_EQ(formatText("hello %@", "%@%d%n%s"), "hello %@%d%n%s");
}

// Converting such doubles directly to an integer is undefined in C++, so they must be pinned
// first: NaN to 0, the others to the 64-bit limits. An ordinary value is cut towards zero, -2.7 to
// -2.
TEST(Text, NonFiniteOrHugeDoublesAsIntegersArePinned) {
    EXPECT_EQ(formatText("%d", std::nan("")), "0");
    EXPECT_EQ(formatText("%d", 1e300), "9223372036854775807");
    EXPECT_EQ(formatText("%d", -HUGE_VAL), "-9223372036854775808");
    EXPECT_EQ(formatText("%d", -2.7), "-2");
}

TEST(Text, DecimalsUseAPointWhateverTheLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because the next setlocale call may overwrite the returned string.
    std::string saved = previous ? previous : "C";
    // A comma-decimal locale if the machine has one; the test holds either way.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(formatDecimal(0.5, 3), "0.500");
    EXPECT_EQ(formatText("%.2f", 1234.5), "1234.50");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Text, EnglishCatalogueIsTheIdentity) { EXPECT_EQ(tr("Stopped"), "Stopped"); }

TEST(Base64, RoundTripAndStrictDecoding) {
    // Lengths 0 to 6 cover each padding case: none, one and two equals signs.
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        Bytes b(s.begin(), s.end());
        auto enc = base64Encode(b);
        EXPECT_EQ(base64Decode(enc), b) << s;
    }
    EXPECT_EQ(base64Encode(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    // "Zm9vYh==" has correct length and padding, but its last letter sets bits that belong to no
    // byte; the valid spelling ends in "Yg==".
    for (const char* bad : {"Zm9vYg=", "Zm9vYg", "Zm9v!g==", "Zm=vYg==", "Zm9vYh==", "Zm9vYmE=x", "Zg=a"})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(Observable, PublishedAlwaysChangedOnlyOnDifference) {
    Published<int> p(1);
    int published = 0, changed = 0;
    int lastOld = -1;
    auto s1 = p.onPublish([&](const int&) { ++published; });
    auto s2 = p.onChange([&](const int& o, const int&) {
        ++changed;
        lastOld = o;
    });
    // Setting 1, 2 and 2 publishes three times but changes once, from 1 to 2, so the recorded old
    // value is 1.
    p.set(1);
    p.set(2);
    p = 2;
    EXPECT_EQ(published, 3);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(lastOld, 1);
    s1.reset();
    p.set(3);
    EXPECT_EQ(published, 3);
    EXPECT_EQ(changed, 2);
}

TEST(Observable, ListenerMayUnsubscribeItselfAndOutliveTheProperty) {
    Subscription keep;
    {
        Published<std::string> p;
        Subscription self;
        int calls = 0;
        // The callback ends its own subscription while it is being called, so the second set must
        // not reach it.
        self = p.onPublish([&](const std::string&) {
            ++calls;
            self.reset();
        });
        keep = p.onChange([](const std::string&, const std::string&) {});
        p.set("a");
        p.set("b");
        EXPECT_EQ(calls, 1);
    }
    keep.reset();  // the property is gone; this must do nothing
}
