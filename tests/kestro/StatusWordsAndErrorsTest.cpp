// What a result code means: status words told from PC/SC codes, and their texts.
#include <gtest/gtest.h>

#include "KESTRO.h"

namespace {

TEST(IsStatusWord, TellsStatusWordsFromPcscCodesAndSuccess) {
    const struct {
        long code;
        bool statusWord;
    } cases[] = {
        {0, false},                            // success
        {0x6983, true},                        // SW1 below 80
        {-31744, true},                        // 8400: SW1 at or above 80, as a signed short
        {-28672, true},                        // 9000 never is a result code, but it is a word
        {1, true},                             // 0001: what a card sent, however odd
        {32767, true},                         // 7FFF
        {-32768, true},                        // 8000
        {32768, false},                        // past 16 bits
        {-32769, false},                       //
        {0x10000, false},                      // a refusal without a status word (0000)
        {KESTRO::kErrInvalidValue, false},     // 80100011
        {KESTRO::kErrRemovedCard, false},      // 80100069
        {KESTRO::PcscCode(0x8010000B), false}  // SCARD_E_SHARING_VIOLATION
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KESTRO::IsStatusWord(c.code), c.statusWord) << c.code;
    }
}

TEST(StatusWordText, GivesTheHexAndTheIsoMeaning) {
    const struct {
        long code;
        const char* text;
    } cases[] = {
        {0x63C2, "63C2: wrong PIN, 2 tries left"},
        {0x63C1, "63C1: wrong PIN, 1 try left"},
        {0x63C0, "63C0: wrong PIN, 0 tries left"},
        {0x63CF, "63CF: wrong PIN, 15 tries left"},
        {0x6300, "6300: wrong PIN, tries left unknown"},
        {0x6381, "6381: the card refused the command"},
        {0x6983, "6983: PIN blocked"},
        {0x6982, "6982: security status not satisfied"},
        {0x6A82, "6A82: file or application not found"},
        {0x6B00, "6B00: wrong parameters P1-P2 (offset outside the file)"},
        {0x6A87, "6A87: wrong parameters"},  // SW1 only
        {0x6C10, "6C10: wrong Le field"},
        {0x6F00, "6F00: no precise diagnosis"},
        {0x6F01, "6F01: the card refused the command"},
        {-27904, "9300: the card refused the command"},  // SW1 93, signed
        {-31744, "8400: the card refused the command"},
        {0x0001, "0001: the card refused the command"},
        {0, ""},
        {0x10000, ""},
        {KESTRO::kErrInvalidValue, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KESTRO::StatusWordText(c.code), c.text) << c.code;
    }
}

TEST(TriesLeft, TheCountOfAWrongPinOrZeroWhenBlocked) {
    const struct {
        long code;
        int left;
    } cases[] = {
        {0x63C0, 0},  {0x63C2, 2}, {0x63CF, 15}, {0x6983, 0},   {0x6300, -1},       {0x63BF, -1},
        {0x63D0, -1}, {0, -1},     {0x6982, -1}, {0x10000, -1}, {-2146435062L, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KESTRO::TriesLeft(c.code), c.left) << std::hex << c.code;
    }
}

TEST(ErrorText, TellsAServiceGoneFromOtherCodes) {
    const struct {
        long code;
        bool lost;
    } cases[] = {
        {-2146435043L, true},   // SCARD_E_NO_SERVICE
        {-2146435042L, true},   // SCARD_E_SERVICE_STOPPED
        {-2146435053L, true},   // SCARD_F_COMM_ERROR
        {-2146435069L, true},   // SCARD_E_INVALID_HANDLE: the context died with the service
        {-2146435062L, false},  // SCARD_E_TIMEOUT
        {-2146434967L, false},  // SCARD_W_REMOVED_CARD
        {0, false},
        {0x6983, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KESTRO::IsServiceLost(c.code), c.lost) << c.code;
    }
}

TEST(ErrorText, DescribesSuccessAndPcscCodes) {
    EXPECT_STREQ(KESTRO::ErrorText(0), "Command successful.");
    EXPECT_STREQ(KESTRO::ErrorName(0), "SCARD_S_SUCCESS");
    EXPECT_STREQ(KESTRO::ErrorText(KESTRO::kErrInvalidValue), "Invalid value given.");
    EXPECT_STREQ(KESTRO::ErrorText(0x6983), "Unknown error.");
}

TEST(ErrorName, NamesPcscCodesWithTheSameValueOnEveryPlatform) {
    EXPECT_EQ(KESTRO::kErrInvalidHandle, -2146435069L);
    EXPECT_STREQ(KESTRO::ErrorName(KESTRO::kErrRemovedCard), "SCARD_W_REMOVED_CARD");
    // The codes of programs sharing a reader.
    EXPECT_EQ(KESTRO::kErrSharingViolation, -2146435061L);
    EXPECT_STREQ(KESTRO::ErrorName(KESTRO::kErrSharingViolation), "SCARD_E_SHARING_VIOLATION");
    EXPECT_STREQ(KESTRO::ErrorText(KESTRO::kErrResetCard), "Card was reset.");
    EXPECT_STREQ(KESTRO::ErrorName(KESTRO::kErrServiceStopped), "SCARD_E_SERVICE_STOPPED");
    // What pcsc-lite gives for a call its service hung up on, when the service still runs.
    EXPECT_EQ(KESTRO::kErrSecurityViolation, -2146434966L);
    EXPECT_STREQ(KESTRO::ErrorName(-2146434966L), "SCARD_W_SECURITY_VIOLATION");
    EXPECT_EQ(KESTRO::ErrorName(0x6982), nullptr);
    EXPECT_STREQ(KESTRO::ErrorText(12345), "Unknown error.");
}

// The one label every face shows for a code: the trace, cnstool's messages, cns_result_text.
TEST(ErrorLabel, NameOrThe32BitsInHex) {
    const struct {
        long code;
        const char* label;
    } cases[] = {
        {KESTRO::kErrTimeout, "SCARD_E_TIMEOUT"},
        {-2146434970L, "SCARD_W_UNRESPONSIVE_CARD"},
        {-2146434944L, "0x80100080"},  // a PC/SC code without a name here
        {-1, "0xFFFFFFFF"},
        {0x6982, "0x00006982"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KESTRO::ErrorLabel(c.code), c.label) << c.code;
    }
    EXPECT_EQ(KESTRO::kErrUnresponsiveCard, -2146434970L);
}

}  // namespace
