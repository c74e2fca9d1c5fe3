// Parsing of outside JSON: strict, and refused beyond the nesting limit.

#include <gtest/gtest.h>

#include <string>

#include "core/JsonText.h"

namespace sv {
namespace {

std::string nested(int levels, const std::string& inner = "1") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += (i % 2 ? "{\"k\":" : "[");
    text += inner;
    for (int i = levels - 1; i >= 0; --i) text += (i % 2 ? "}" : "]");
    return text;
}

TEST(JsonText, NestingUpToTheLimitParsesAndDeeperIsRefused) {
    struct Row {
        std::string text;
        bool parses;
    } rows[] = {
        {nested(1), true},
        {nested(maxJsonNesting), true},
        {nested(maxJsonNesting + 1), false},
        {nested(100'000), false},
        // Brackets inside strings are text, not nesting.
        {"[\"" + std::string(100'000, '[') + "\"]", true},
        {"{\"type\":\"stats\",\"x\":" + nested(maxJsonNesting) + "}", false},
        {"{\"type\":\"stats\",\"x\":" + nested(maxJsonNesting - 1) + "}", true},
        // Still strict: trailing text, bad UTF-8, nothing at all.
        {"{} {}", false},
        {"[\"\xff\"]", false},
        {"", false},
    };
    for (auto& r : rows) EXPECT_EQ(parseJsonText(r.text).has_value(), r.parses) << r.text.substr(0, 80);
}

TEST(JsonText, TheParsedValueIsKeptWhole) {
    auto value = parseJsonText(R"({"type":"hello","a":[1,{"b":null}]})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(), R"({"a":[1,{"b":null}],"type":"hello"})");
}

}  // namespace
}  // namespace sv
