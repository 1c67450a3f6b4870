// Hex text: formatting, parsing, and APDUs with their reference data masked.
#include <gtest/gtest.h>

#include "KESTRO.h"
#include "ScriptedCard.h"

using cns::test::Hex;

namespace {

// Instructions 20, 21, 24 and 2C have each data byte replaced by **, while header and Lc stay
// readable. Others are shown whole, and a command that ends after its header has nothing to mask.
TEST(FormatCommand, MasksTheDataOfEveryInstructionThatCarriesReferenceData) {
    const struct {
        const char* command;
        const char* text;
    } cases[] = {
        {"00 20 00 81 08 31 32 33 34 35 FF FF FF", "00 20 00 81 08 ** ** ** ** ** ** ** **"},
        {"00 21 00 81 02 31 32", "00 21 00 81 02 ** **"},
        {"00 24 00 81 02 31 32", "00 24 00 81 02 ** **"},
        {"00 2C 00 81 02 31 32", "00 2C 00 81 02 ** **"},
        {"00 20 00 81", "00 20 00 81"},
        {"00 A4 08 00 02 3F 00", "00 A4 08 00 02 3F 00"},
        {"00 B0 00 00 80", "00 B0 00 00 80"},
    };
    for (const auto& c : cases) {
        const cns::test::Bytes bytes = Hex(c.command);
        EXPECT_EQ(KESTRO::FormatCommand(bytes.data(), bytes.size()), c.text) << c.command;
    }
    const cns::test::Bytes response = Hex("6F 00 90 00");
    EXPECT_EQ(KESTRO::FormatResponse(response.data(), response.size()), "6F 00 90 00");
}

// The separator stands only between bytes, never after the last, and is a single space unless
// given. No bytes give an empty text.
TEST(Hex, FormatsWithTheSeparatorGiven) {
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(KESTRO::FormatHex(bytes, 4), "00 0F A5 FF");
    EXPECT_EQ(KESTRO::FormatHex(bytes, 4, ":"), "00:0F:A5:FF");
    EXPECT_EQ(KESTRO::FormatHex(bytes, 4, ""), "000FA5FF");
    EXPECT_EQ(KESTRO::FormatHex(bytes, 0), "");
}

// White space is skipped even inside a byte, so "1 2" reads as 12. An odd number of digits, a 0x
// prefix or another separator is refused.
TEST(Hex, ParsesDigitsOfEitherCaseAndRefusesAnythingElse) {
    const struct {
        const char* text;
        bool ok;
        cns::test::Bytes bytes;  // what the output holds afterwards (it starts as 77)
    } cases[] = {
        {"00 a4 08", true, {0x00, 0xA4, 0x08}},
        {"0fF0\t\n1 2", true, {0x0F, 0xF0, 0x12}},
        {"", true, {}},
        {"   ", true, {}},
        {"ABC", false, {0x77}},
        {"0G", false, {0x77}},
        {"0x12", false, {0x77}},
        {"12:34", false, {0x77}},
        {"-1", false, {0x77}},
    };
    for (const auto& c : cases) {
        // The 77 tells the two outcomes apart: success replaces the old content, even with nothing
        // for an empty text, while a refusal leaves it untouched.
        cns::test::Bytes out = {0x77};
        EXPECT_EQ(KESTRO::ParseHex(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

}  // namespace
