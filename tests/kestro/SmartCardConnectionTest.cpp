// The connection's transport rules, as every channel gets them.
#include <gtest/gtest.h>

#include <cstring>

#include "KESTRO.h"
#include "ScriptedCard.h"

using namespace cns::test;

namespace {

// Le 128 is sent as 80, which differs from each Le the scripted cards ask for, so a resent command
// can be told from the first.
const KESTRO::CCommandAPDU kRead(0x00, 0xB0, 0x00, 0x00, short{128});

// Only the first dataLength bytes of the buffer belong to the answer.
std::string DataOf(const KESTRO::CResponseAPDU& r) {
    return HexOf(Bytes(r.data, r.data + r.dataLength));
}

unsigned char kPath[] = {0x3F, 0x00};
// Carries data and no Le, so a 6Cxx answer leaves nothing to correct and must reach the caller as
// it is.
const KESTRO::CCommandAPDU kSelect(0x00, 0xA4, 0x00, 0x00, short{2}, kPath);
// The largest short-form Le, written as 00 on the wire.
const KESTRO::CCommandAPDU kRead256(0x00, 0xB0, 0x00, 0x00, short{256});

// The card's answers to one send, and what the response and the commands sent become.
TEST(Transport, AnswersBecomeOneResponse) {
    const struct {
        const char* name;
        // A reference to one of the constants above, which outlive the table; a temporary command
        // put here would not be a good habit to rely on.
        const KESTRO::CCommandAPDU& command;
        std::vector<Step> script;
        std::string data;
        unsigned short sw;
        std::vector<std::string> commands;
    } cases[] = {
        {"plain answer",
         kRead,
         {Reply(Hex("01 02 03"), 0x9000)},
         "01 02 03",
         0x9000,
         {"00 B0 00 00 80"}},
        {"more data is fetched with GET RESPONSE until complete",
         kRead,
         {Reply(0x6105), Reply(Hex("01 02"), 0x6103), Reply(Hex("03 04 05"), 0x9000)},
         "01 02 03 04 05",
         0x9000,
         {"00 B0 00 00 80", "00 C0 00 00 05", "00 C0 00 00 03"}},
        {"wrong Le is resent once with the card's Le; a second 6Cxx is the answer",
         kRead,
         {Reply(0x6C10), Reply(0x6C08)},
         "",
         0x6C08,
         {"00 B0 00 00 80", "00 B0 00 00 10"}},
        {"wrong Le, then more data",
         kRead,
         {Reply(0x6C03), Reply(0x6103), Reply(Hex("AA BB CC"), 0x9000)},
         "AA BB CC",
         0x9000,
         {"00 B0 00 00 80", "00 B0 00 00 03", "00 C0 00 00 03"}},
        {"wrong Le on a command without Le is the answer",
         kSelect,
         {Reply(0x6C02)},
         "",
         0x6C02,
         {"00 A4 00 00 02 3F 00"}},
        {"exactly 256 data bytes fit",
         kRead256,
         {ReplyPattern(256, 0x9000)},
         HexOf(Pattern(256)),
         0x9000,
         {"00 B0 00 00 00"}},
    };
    // In the second case 6105 leads to a GET RESPONSE for 5 bytes; it brings 2 and 6103, so the
    // next asks for 3. The parts are joined, and only the last status word, 9000, is reported.
    for (const auto& c : cases) {
        ScriptedConnection s(c.script);
        KESTRO::CResponseAPDU r;
        ASSERT_EQ(s.connection->send(c.command, &r), 0) << c.name;
        EXPECT_EQ(DataOf(r), c.data) << c.name;
        EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), c.sw) << c.name;
        EXPECT_EQ(s.recorder->commandsHex(), c.commands) << c.name;
    }
}

// Failures leave the response exactly as it was.
TEST(Transport, FailuresAreErrorsNeverHalfFilledResponses) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        long rc;
    };
    // 200 and 100 bytes fit the buffer one by one, but their sum of 300 exceeds the 256 a response
    // holds, so the failure comes while joining. A lone 90 is too short for a two-byte status
    // word.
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
        // A recognisable filling, so that a partial write shows. Both bytes of dataLength are A5,
        // which makes the expected A5A5 independent of byte order.
        std::memset(&r, 0xA5, sizeof r);
        EXPECT_EQ(s.connection->send(kRead, &r), c.rc) << c.name;
        EXPECT_EQ(r.dataLength, static_cast<short>(0xA5A5)) << c.name;
        EXPECT_EQ(r.sw[0], 0xA5) << c.name;
    }
}

TEST(Transport, EndlessMoreDataWithoutDataIsBounded) {
    ScriptedConnection c;
    // Far more answers than the connection may fetch, so the loop has to end by its own limit and
    // not because the script ran out.
    for (int i = 0; i < 1000; ++i) {
        c.card->add(Reply(0x6100));
    }
    KESTRO::CResponseAPDU r;
    EXPECT_EQ(c.connection->send(kRead, &r), KESTRO::kErrCommError);
    // The limit includes the first READ BINARY as well as the GET RESPONSE commands that follow
    // it.
    EXPECT_LE(c.recorder->commands().size(), 258u);
}

TEST(Transport, BadCommandsAndMissingChannelOrResponse) {
    ScriptedConnection c;
    KESTRO::CResponseAPDU r;
    // Le 300 cannot be encoded, and a null response has nowhere to put the answer. Both are
    // refused before anything is sent, as the empty recording below confirms.
    EXPECT_EQ(c.connection->send(KESTRO::CCommandAPDU(0, 0xB0, 0, 0, short{300}), &r),
              KESTRO::kErrInvalidParameter);
    EXPECT_EQ(c.connection->send(kRead, nullptr), KESTRO::kErrInvalidParameter);
    EXPECT_TRUE(c.recorder->commands().empty());
    KESTRO::CSmartCardConnection closed(nullptr);
    EXPECT_EQ(closed.send(kRead, &r), KESTRO::kErrInvalidHandle);
}

// Only 9000 and 6282 count as success. 6283 shares SW1 with the latter and 9001 with the former,
// so both bytes must be looked at.
TEST(ResponseAPDU, SuccessAcceptsNormalCompletionAndEndOfFile) {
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
        // The cast matters for status words from 8000 up: as a signed short 9000 is -28672, which
        // would not equal the int built on the right.
        EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), (c.sw1 << 8) | c.sw2);
    }
}

}  // namespace
