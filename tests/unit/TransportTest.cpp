// The connection's transport rules, as every channel gets them.
#include <gtest/gtest.h>

#include <cstring>

#include "KESTRO.h"
#include "ScriptedCard.h"

using namespace cns_test;

namespace {

// No data and an expected length (Le) of 128, which ends the command as the byte 80 in the
// recorded hex below.
const KESTRO::CCommandAPDU kRead(0x00, 0xB0, 0x00, 0x00, short{128});

std::string DataOf(const KESTRO::CResponseAPDU& r) {
    return HexOf(Bytes(r.data, r.data + r.dataLength));
}

TEST(Transport, PlainAnswerFillsEveryMember) {
    ScriptedConnection c({Reply(Hex("01 02 03"), 0x9000)});
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(c.connection->send(kRead, &r), 0);
    EXPECT_EQ(r.dataLength, 3);
    EXPECT_EQ(DataOf(r), "01 02 03");
    EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), 0x9000);
    EXPECT_EQ(c.recorder->commandsHex(), std::vector<std::string>{"00 B0 00 00 80"});
}

TEST(Transport, MoreDataIsFetchedWithGetResponseUntilComplete) {
    // 61xx says xx more bytes wait, and the next GET RESPONSE asks for just that many: 6105 leads
    // to Le 05, and after two bytes 6103 leads to Le 03. The parts join in order, 2 + 3 = 5 bytes.
    ScriptedConnection c(
        {Reply(0x6105), Reply(Hex("01 02"), 0x6103), Reply(Hex("03 04 05"), 0x9000)});
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(c.connection->send(kRead, &r), 0);
    EXPECT_EQ(DataOf(r), "01 02 03 04 05");
    EXPECT_EQ(c.recorder->commandsHex(),
              (std::vector<std::string>{"00 B0 00 00 80", "00 C0 00 00 05", "00 C0 00 00 03"}));
}

TEST(Transport, WrongLeIsResentOnceWithTheCardsLe) {
    // The first 6C10 replaces Le 80 with 10; the second is not followed, or a card that keeps
    // correcting would never let send return.
    ScriptedConnection c({Reply(0x6C10), Reply(0x6C08)});
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(c.connection->send(kRead, &r), 0);
    EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), 0x6C08);  // a second 6Cxx is the answer
    EXPECT_EQ(c.recorder->commandsHex(),
              (std::vector<std::string>{"00 B0 00 00 80", "00 B0 00 00 10"}));
}

TEST(Transport, WrongLeThenMoreData) {
    // Both rules in one exchange: 6C03 resends the read with Le 03, then 6103 fetches the three
    // bytes that became ready.
    ScriptedConnection c({Reply(0x6C03), Reply(0x6103), Reply(Hex("AA BB CC"), 0x9000)});
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(c.connection->send(kRead, &r), 0);
    EXPECT_EQ(DataOf(r), "AA BB CC");
    EXPECT_EQ(c.recorder->commandsHex(),
              (std::vector<std::string>{"00 B0 00 00 80", "00 B0 00 00 03", "00 C0 00 00 03"}));
}

TEST(Transport, WrongLeOnACommandWithoutLeIsTheAnswer) {
    // Two data bytes and no Le: there is nothing for 6C02 to correct, so one command is recorded.
    unsigned char path[] = {0x3F, 0x00};
    ScriptedConnection c({Reply(0x6C02)});
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(c.connection->send(KESTRO::CCommandAPDU(0, 0xA4, 0, 0, short{2}, path), &r), 0);
    EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), 0x6C02);
    EXPECT_EQ(c.recorder->commands().size(), 1u);
}

// Failures leave the response exactly as it was.
TEST(Transport, FailuresAreErrorsNeverHalfFilledResponses) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        long rc;
    };
    // The 256 limit is on the joined data: 200 bytes with 6180 and then 100 more make 300, though
    // neither part is too long alone.
    const Case cases[] = {
        {"channel error unchanged", {Fail(KESTRO::kErrRemovedCard)}, KESTRO::kErrRemovedCard},
        {"no status word", {Step{0, Hex("90")}}, KESTRO::kErrCommError},
        {"empty answer", {Step{0, {}}}, KESTRO::kErrCommError},
        {"GET RESPONSE fails",
         {Reply(0x6110), Fail(KESTRO::kErrNotTransacted)},
         KESTRO::kErrNotTransacted},
        {"more than 256 data bytes",
         {ReplyPattern(200, 0x6180), ReplyPattern(100, 0x9000)},
         KESTRO::kErrInsufficientBuffer},
        {"answer over the buffer",
         {Step{0, Bytes(KESTRO::kMaxResponseBytes + 1)}},
         KESTRO::kErrInsufficientBuffer},
    };
    for (const Case& c : cases) {
        ScriptedConnection s(c.script);
        KESTRO::CResponseAPDU r;
        // A known filling shows a write: an untouched dataLength reads A5A5 and an untouched sw[0]
        // A5, where a zeroed response could hide a member reset on failure.
        std::memset(&r, 0xA5, sizeof r);
        EXPECT_EQ(s.connection->send(kRead, &r), c.rc) << c.name;
        EXPECT_EQ(r.dataLength, static_cast<short>(0xA5A5)) << c.name;
        EXPECT_EQ(r.sw[0], 0xA5) << c.name;
    }
}

TEST(Transport, EndlessMoreDataWithoutDataIsBounded) {
    ScriptedConnection c;
    // More replies than the bound asserted below, so that it is send's own limit that ends the
    // loop and not the script running out.
    for (int i = 0; i < 1000; ++i) {
        c.card->add(Reply(0x6100));
    }
    KESTRO::CResponseAPDU r;
    EXPECT_EQ(c.connection->send(kRead, &r), KESTRO::kErrCommError);
    EXPECT_LE(c.recorder->commands().size(), 258u);
}

TEST(Transport, ExactlyTwoHundredFiftySixBytesFit) {
    ScriptedConnection c({ReplyPattern(256, 0x9000)});
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(c.connection->send(KESTRO::CCommandAPDU(0, 0xB0, 0, 0, short{256}), &r), 0);
    EXPECT_EQ(r.dataLength, 256);
    // The last of the 256 bytes: a copy one byte short could still report the right length and
    // would fail here.
    EXPECT_EQ(r.data[255], 255);
}

TEST(Transport, BadCommandsAndMissingChannelOrResponse) {
    ScriptedConnection c;
    KESTRO::CResponseAPDU r;
    EXPECT_EQ(c.connection->send(KESTRO::CCommandAPDU(0, 0xB0, 0, 0, short{300}), &r),
              KESTRO::kErrInvalidParameter);
    EXPECT_EQ(c.connection->send(kRead, nullptr), KESTRO::kErrInvalidParameter);
    // Both refusals come before anything is sent, so the card has seen no command.
    EXPECT_TRUE(c.recorder->commands().empty());
    KESTRO::CSmartCardConnection closed(nullptr);
    EXPECT_EQ(closed.send(kRead, &r), KESTRO::kErrInvalidHandle);
}

TEST(ResponseAPDU, SuccessAcceptsNormalCompletionAndEndOfFile) {
    // 6282, the end of file reached before Le bytes, counts as success; its neighbour 6283 does
    // not, nor does 9001, so both bytes matter.
    const struct {
        unsigned char sw1, sw2;
        int success;
    } cases[] = {{0x90, 0x00, 1}, {0x62, 0x82, 1}, {0x62, 0x83, 0}, {0x61, 0x00, 0},
                 {0x63, 0xC2, 0}, {0x00, 0x00, 0}, {0x90, 0x01, 0}, {0x6A, 0x82, 0}};
    for (const auto& c : cases) {
        KESTRO::CResponseAPDU r;
        r.sw[0] = c.sw1;
        r.sw[1] = c.sw2;
        EXPECT_EQ(r.success() != 0, c.success != 0) << std::hex << int{c.sw1} << int{c.sw2};
        EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), (c.sw1 << 8) | c.sw2);
    }
}

}  // namespace
