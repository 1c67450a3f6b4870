/*
 * Checks the VERIFY command that VerifyPIN builds and what it returns. The reference goes into P2
 * with bit 8 set, and a PIN under eight bytes is padded with FF to eight, while a longer one goes
 * as it is with its own length in Lc. A PIN too long for the one-byte Lc is refused before
 * anything is sent.
 */
#include <gtest/gtest.h>

#include "CNS.h"
#include "ScriptedCard.h"

using namespace cns::test;

namespace {

TEST(VerifyPIN, CommandBytes) {
    const struct {
        const char* name;
        // Setting bit 8 turns 05 into 85 and leaves 85 unchanged, so both give the same command.
        unsigned char reference;
        std::string pin;
        const char* command;
    } cases[] = {
        {"five digits, reference 1", 0x01, "12345", "00 20 00 81 08 31 32 33 34 35 FF FF FF"},
        {"empty", 0x01, "", "00 20 00 81 08 FF FF FF FF FF FF FF FF"},
        {"seven bytes", 0x01, "1234567", "00 20 00 81 08 31 32 33 34 35 36 37 FF"},
        {"eight bytes", 0x01, "12345678", "00 20 00 81 08 31 32 33 34 35 36 37 38"},
        {"ten bytes", 0x01, "1234567890", "00 20 00 81 0A 31 32 33 34 35 36 37 38 39 30"},
        {"zero byte kept", 0x01,
         std::string("1\0"
                     "2",
                     3),
         "00 20 00 81 08 31 00 32 FF FF FF FF FF"},
        {"reference 05", 0x05, "1234", "00 20 00 85 08 31 32 33 34 FF FF FF FF"},
        {"reference 85", 0x85, "1234", "00 20 00 85 08 31 32 33 34 FF FF FF FF"},
        {"reference 00", 0x00, "1234", "00 20 00 80 08 31 32 33 34 FF FF FF FF"},
    };
    for (const auto& c : cases) {
        // The command must not depend on the answer; 63C1 comes back to the caller unchanged.
        for (const std::uint16_t sw : {std::uint16_t{0x9000}, std::uint16_t{0x63C1}}) {
            ScriptedConnection s({Reply(sw)});
            CCNS cns(s.connection.get());
            std::string pin = c.pin;
            EXPECT_EQ(cns.VerifyPIN(c.reference, pin), sw == 0x9000 ? 0 : 0x63C1) << c.name;
            EXPECT_EQ(s.recorder->commandsHex(), std::vector<std::string>{c.command}) << c.name;
            EXPECT_EQ(pin, c.pin) << c.name;  // the caller's PIN is never changed
        }
    }
}

TEST(VerifyPIN, LongestPinGoesWholeAndLongerIsRefusedUnsent) {
    ScriptedConnection s({Reply(0x9000)});
    CCNS cns(s.connection.get());
    std::string pin255(255, '7');
    EXPECT_EQ(cns.VerifyPIN(1, pin255), 0);
    ASSERT_EQ(s.recorder->commands().size(), 1u);
    // Five header bytes, the last being Lc, then the PIN; no Le follows.
    EXPECT_EQ(s.recorder->commands()[0].size(), 5u + 255u);
    EXPECT_EQ(s.recorder->commands()[0][4], 0xFF);

    // In one byte, 256 would wrap to 0 and 257 to 1.
    for (std::size_t length : {256u, 257u, 1000u}) {
        std::string pin(length, '7');
        EXPECT_EQ(cns.VerifyPIN(1, pin), CNS_SW_WRONG_LENGTH) << length;
        EXPECT_EQ(pin, std::string(length, '7'));
    }
    // Still the one command from the 255-byte PIN.
    EXPECT_EQ(s.recorder->commands().size(), 1u);
}

}  // namespace
