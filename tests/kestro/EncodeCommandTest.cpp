// ISO/IEC 7816-4 short-form encoding of a command, and its limits.
#include <gtest/gtest.h>

#include "KESTRO.h"
#include "ScriptedCard.h"

using cns::test::HexOf;

namespace {

// The short in a command is Le when no data pointer follows, and Lc when one does, even a null
// one. bytes is compared only where rc is 0.
struct EncodeCase {
    const char* name;
    KESTRO::CCommandAPDU command;
    long rc;
    const char* bytes;
};

// Larger than any Lc used here, so the refusal of Lc 256 is about the limit and not about too
// little data. The first six bytes are the ones case 3 expects.
unsigned char kData[300] = {0x3F, 0x00, 0x11, 0x00, 0x11, 0x01};

// Both limits come from the single length byte: Le runs to 256 because 256 is written as 00, while
// Lc stops at 255. A length of 0 leaves the byte out altogether.
TEST(EncodeCommand, ShortFormCases) {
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
        if (c.rc == 0) {
            EXPECT_EQ(HexOf(cns::test::Bytes(out, out + length)), c.bytes) << c.name;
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
    // One byte less than the 260 just needed must be refused. The size is passed by value before
    // the call, so reusing length as the output does not disturb it.
    EXPECT_EQ(KESTRO::EncodeCommand(command, out, length - 1, &length),
              KESTRO::kErrInsufficientBuffer);
}

}  // namespace
