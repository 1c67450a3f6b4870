// cnstool's JSON: any bytes give valid JSON, and objects and arrays keep their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Json.h"

namespace {

TEST(Json, StringsEscapeQuotesBackslashesAndEveryByteOutsideAscii) {
    const struct {
        std::string bytes;
        const char* json;
    } cases[] = {
        {"", "\"\""},
        {"ROSSI 05", "\"ROSSI 05\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\0\n\x1F\x7F", 4), "\"\\u0000\\u000A\\u001F\\u007F\""},
        {"\xC3\xA8", "\"\\u00C3\\u00A8\""},  // bytes, not UTF-8: each one a Latin-1 code point
        {"~ /", "\"~ /\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.bytes), c.json) << c.json;
    }
}

TEST(Json, ObjectsAndArraysInTheOrderGiven) {
    EXPECT_EQ(JsonArray({}), "[]");
    EXPECT_EQ(JsonArray({"b", "a\""}), "[\"b\", \"a\\\"\"]");
    EXPECT_EQ(JsonObject().str(), "{}");
    JsonObject inner;
    inner.text("result", "passed");
    JsonObject outer;
    outer.text("z\n", "1").json("inner", inner.str()).json("none", "null");
    EXPECT_EQ(outer.str(),
              "{\"z\\u000A\": \"1\", \"inner\": {\"result\": \"passed\"}, \"none\": null}");
}

}  // namespace
