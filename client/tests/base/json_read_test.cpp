// The one reader of outside JSON: what it takes and what it refuses.
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/deep_json.h"

namespace tamsel {
namespace {

// Pieces joined by appending: GCC 12 at -O3 misreads a chain of string
// additions as an overlapping copy.
std::string joined(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const std::string& p : pieces) out.append(p);
    return out;
}

TEST(JsonRead, NestingPastTheLimitIsRefusedLikeTextThatIsNotJson) {
    struct Case {
        std::string text;
        bool parsed;
    } cases[] = {
        {test::nestedArrays(64), true},
        {test::nestedArrays(65), false},
        {test::nestedArrays(100000), false},
        {test::objectNesting("a", 64), true},
        {test::objectNesting("a", 65), false},
        // Brackets inside strings are text, escaped quotes included.
        {joined({"[\"", std::string(200, '['), "\\\"", std::string(200, '{'), "\"]"}), true},
        {joined({"{\"k\\\"[[[\":", test::nestedArrays(63), "}"}), true},
        // Siblings do not add up: only depth counts.
        {joined({"[", test::nestedArrays(63), ",", test::nestedArrays(63), "]"}), true},
        {"[1,", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(!parseJson(c.text).is_discarded(), c.parsed);
        EXPECT_EQ(!parseOrderedJson(c.text).is_discarded(), c.parsed);
    }
    // What it takes is exactly what the library makes of the text.
    const std::string text = R"({"b":[1,{"c":"x]"}],"a":null})";
    EXPECT_EQ(parseJson(text), nlohmann::json::parse(text));
    EXPECT_EQ(parseOrderedJson(text).dump(), R"({"b":[1,{"c":"x]"}],"a":null})");
}

}  // namespace
}  // namespace tamsel
