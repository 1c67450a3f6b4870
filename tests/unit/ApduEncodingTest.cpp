/*
 * Checks the byte-level helpers without any card: command structures become bytes, bytes become
 * log text, hex text becomes bytes again, and result codes become names. Most tests walk a table
 * of inputs and expected results, naming the failing row in the message. Hex and HexOf keep the
 * tables readable, and they rest on the same KESTRO parser and formatter that the later tests
 * check directly.
 */
#include <gtest/gtest.h>

#include "KESTRO.h"
#include "ScriptedCard.h"

using cns_test::Hex;
using cns_test::HexOf;

namespace {

struct EncodeCase {
    const char* name;
    KESTRO::CCommandAPDU command;
    long rc;
    const char* bytes;
};

// The first six bytes are the data of the case 3 row and the rest are zero. With 300 bytes, even
// the refused Lc of 256 stays within the array.
unsigned char kData[300] = {0x3F, 0x00, 0x11, 0x00, 0x11, 0x01};

TEST(EncodeCommand, ShortFormCases) {
    // The short constructor argument is Le when no data pointer follows it and Lc when one does.
    // Le runs to 256, which one byte can only carry as 00, while Lc stops at 255. An Lc of 0 drops
    // the length byte altogether, leaving the bare four-byte header.
    const EncodeCase cases[] = {
        {"case 1", {0x00, 0xA4, 0x00, 0x00, short{0}}, 0, "00 A4 00 00"},
        {"case 2, Le 4", {0x00, 0xB0, 0x01, 0x80, short{4}}, 0, "00 B0 01 80 04"},
        {"case 2, Le 256 as 00", {0x00, 0xC0, 0x00, 0x00, short{256}}, 0, "00 C0 00 00 00"},
        {"case 3",
         {0x00, 0xA4, 0x08, 0x00, short{6}, kData},
         0,
         "00 A4 08 00 06 3F 00 11 00 11 01"},
        {"case 3, Lc 0 is case 1", {0x00, 0x20, 0x00, 0x81, short{0}, kData}, 0, "00 20 00 81"},
        {"Le 257", {0x00, 0xB0, 0x00, 0x00, short{257}}, KESTRO::kErrInvalidParameter, ""},
        {"Le negative", {0x00, 0xB0, 0x00, 0x00, short{-1}}, KESTRO::kErrInvalidParameter, ""},
        {"Lc 256", {0x00, 0x20, 0x00, 0x81, short{256}, kData}, KESTRO::kErrInvalidParameter, ""},
        {"Lc negative",
         {0x00, 0x20, 0x00, 0x81, short{-3}, kData},
         KESTRO::kErrInvalidParameter,
         ""},
        {"Lc without data",
         {0x00, 0x20, 0x00, 0x81, short{8}, nullptr},
         KESTRO::kErrInvalidParameter,
         ""},
    };
    for (const EncodeCase& c : cases) {
        unsigned char out[KESTRO::kMaxCommandBytes];
        std::size_t length = 0;
        EXPECT_EQ(KESTRO::EncodeCommand(c.command, out, sizeof out, &length), c.rc) << c.name;
        // The buffer is compared only on success; the empty text in the refused rows is a filler
        // that is never checked.
        if (c.rc == 0) {
            EXPECT_EQ(HexOf(cns_test::Bytes(out, out + length)), c.bytes) << c.name;
        }
    }
}

TEST(EncodeCommand, LongestCommandFitsTheNamedSize) {
    const KESTRO::CCommandAPDU command(0x00, 0x20, 0x00, 0x81, short{255}, kData);
    unsigned char out[KESTRO::kMaxCommandBytes];
    std::size_t length = 0;
    ASSERT_EQ(KESTRO::EncodeCommand(command, out, sizeof out, &length), 0);
    EXPECT_EQ(length, 4u + 1u + 255u);
    EXPECT_EQ(out[4], 0xFF);
    // The full command takes 4 + 1 + 255 = 260 bytes, so a capacity of 259 is one too small. The
    // capacity is worked out before the call, so passing the same variable for the output length
    // is harmless.
    EXPECT_EQ(KESTRO::EncodeCommand(command, out, length - 1, &length),
              KESTRO::kErrInsufficientBuffer);
}

// Only the data bytes turn into asterisks; the header and Lc stay readable. Instructions 20, 21,
// 24 and 2C are masked, while the data of A4 is shown, and a command without data has nothing to
// hide.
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
        const cns_test::Bytes bytes = Hex(c.command);
        EXPECT_EQ(KESTRO::FormatCommand(bytes.data(), bytes.size()), c.text) << c.command;
    }
    const cns_test::Bytes response = Hex("6F 00 90 00");
    EXPECT_EQ(KESTRO::FormatResponse(response.data(), response.size()), "6F 00 90 00");
}

TEST(Hex, FormatsWithTheSeparatorGiven) {
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(KESTRO::FormatHex(bytes, 4), "00 0F A5 FF");
    EXPECT_EQ(KESTRO::FormatHex(bytes, 4, ":"), "00:0F:A5:FF");
    EXPECT_EQ(KESTRO::FormatHex(bytes, 4, ""), "000FA5FF");
    EXPECT_EQ(KESTRO::FormatHex(bytes, 0), "");
}

TEST(Hex, ParsesDigitsOfEitherCaseAndRefusesAnythingElse) {
    const struct {
        const char* text;
        bool ok;
        cns_test::Bytes bytes;  // what the output holds afterwards (it starts as 77)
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
        // The 77 placed beforehand tells the outcomes apart: a successful parse replaces it, even
        // with nothing for blank text, and a refused one leaves it alone, even when the first
        // digit was valid.
        cns_test::Bytes out = {0x77};
        EXPECT_EQ(KESTRO::ParseHex(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(ErrorName, NamesPcscCodesWithTheSameValueOnEveryPlatform) {
    // The value is 0x80100003 read as a signed 32-bit number. The literal pins it negative also
    // where long has 64 bits.
    EXPECT_EQ(KESTRO::kErrInvalidHandle, -2146435069L);
    EXPECT_STREQ(KESTRO::ErrorName(KESTRO::kErrRemovedCard), "SCARD_W_REMOVED_CARD");
    // The codes of programs sharing a reader.
    EXPECT_EQ(KESTRO::kErrSharingViolation, -2146435061L);
    EXPECT_STREQ(KESTRO::ErrorName(KESTRO::kErrSharingViolation), "SCARD_E_SHARING_VIOLATION");
    EXPECT_STREQ(KESTRO::ErrorText(KESTRO::kErrResetCard), "Card was reset.");
    EXPECT_STREQ(KESTRO::ErrorName(KESTRO::kErrServiceStopped), "SCARD_E_SERVICE_STOPPED");
    // A card's status word is no PC/SC code: the name lookup gives null, so callers must check it
    // before printing, while the text lookup falls back to a fixed sentence.
    EXPECT_EQ(KESTRO::ErrorName(0x6982), nullptr);
    EXPECT_STREQ(KESTRO::ErrorText(12345), "Unknown error.");
}

}  // namespace
