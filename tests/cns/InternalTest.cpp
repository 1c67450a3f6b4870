/*
 * Checks the hex length decoder, the exchange with the card and the wiping guard with inputs that
 * are hard to get from a real card. The exchange tests go through a scripted fake: Script sets the
 * answers for the next commands and Sent gives the commands issued, so Script has to come before
 * the call under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "CNS.h"
#include "DecodeHexLength.h"
#include "FakeKestro.h"
#include "SecureZero.h"

namespace {

// Each pair of digits is one byte and the bytes are added, not joined: 000123 gives 0 + 1 + 35 =
// 36. An odd length or a character that is no hex digit throws.
TEST(DecodeHexLength, SumsPairs) {
    const struct {
        const char* text;
        int value;  // -1: throws the int -1
    } cases[] = {{"", 0},         {"000123", 36}, {"A0", 160},      {"0F", 15}, {"0f", 15},
                 {"FFFFFF", 765}, {"00", 0},      {"123", -1},      {"1", -1},  {"0G", -1},
                 {"G0", -1},      {" 1", -1},     {"\x80\x80", -1}, {"0x", -1}};
    for (const auto& c : cases) {
        if (c.value >= 0) {
            EXPECT_EQ(DecodeHexLength(c.text), c.value) << c.text;
        } else {
            try {
                DecodeHexLength(c.text);
                ADD_FAILURE() << c.text;
            } catch (int e) {
                EXPECT_EQ(e, -1) << c.text;
            }
        }
    }
}

TEST(ReadBinary, DataLengthOutsideTheBufferIsAFailedCommand) {
    KESTRO::CSmartCardConnection connection(nullptr);
    CCNS cns(&connection);
    // Just outside the range 0 to 256 on both sides, and the two extremes of a short.
    for (short bad : {short{-1}, short{-32768}, short{257}, short{32767}}) {
        // The first chunk is good, so its 128 bytes must stay in out when the second answer fails
        // the read.
        cns::fake::Script(
            {cns::fake::Answer{0, 1, static_cast<short>(0x9000), 128, std::string(128, 'a')},
             cns::fake::Answer{0, 1, static_cast<short>(0x9000), bad, "b"}});
        std::string out;
        EXPECT_EQ(cns.ReadBinary(400, out), CNS_E_INVALID_RESPONSE) << bad;
        EXPECT_EQ(out, std::string(128, 'a'));
        EXPECT_EQ(cns::fake::Sent().size(), 2u);
    }
    // An empty second answer ends the read with 0, although 400 bytes were asked for.
    cns::fake::Script(
        {cns::fake::Answer{0, 1, static_cast<short>(0x9000), 256, std::string(256, 'c')},
         cns::fake::Answer{0, 1, static_cast<short>(0x9000), 0, ""}});
    std::string out;
    EXPECT_EQ(cns.ReadBinary(400, out), 0);  // 256 is the most a response holds
    EXPECT_EQ(out, std::string(128, 'c'));   // of which the 128 asked for are kept
}

TEST(ExchangeStep, SuccessDecidesAndTheStatusWordIsOnlyReadOnFailure) {
    KESTRO::CSmartCardConnection connection(nullptr);
    CCNS cns(&connection);
    std::string pin = "1";
    cns::fake::Script({cns::fake::Answer{0, 1, static_cast<short>(0x6A82), 0, ""}});
    EXPECT_EQ(cns.VerifyPIN(1, pin), 0);  // success() accepted it, whatever the SW says
    // As a short 0x9000 is -28672, not 0, so the caller still sees a failure.
    cns::fake::Script({cns::fake::Answer{0, 0, static_cast<short>(0x9000), 0, ""}});
    EXPECT_EQ(cns.VerifyPIN(1, pin), static_cast<short>(0x9000));
}

// The buffer lives outside the try block, so it can still be read after unwinding has destroyed
// the guard.
TEST(SecureZero, ClearsOnEveryWayOut) {
    unsigned char buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    try {
        cns::secure::ScopedZero wipe(buffer, sizeof buffer);
        throw std::runtime_error("way out");
    } catch (const std::runtime_error&) {
    }
    for (unsigned char b : buffer) {
        EXPECT_EQ(b, 0);
    }
}

}  // namespace
