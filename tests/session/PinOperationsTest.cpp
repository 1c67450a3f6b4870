// The PIN's state, change and unblock: the exact commands, and what each answer means, on the
// demo card (PIN 12345, PUK 12345678) and on scripted cards for answers it never gives.
#include <gtest/gtest.h>

#include "DemoCard.h"
#include "PinOperations.h"
#include "ScriptedCard.h"
#include "SimCardChannel.h"

using namespace cns::test;

namespace {

// The demo card, everything sent to it recorded.
struct DemoCard {
    // The demo card sits behind a simulated channel, which a recording channel wraps, which the
    // connection takes over. The card is held by shared_ptr, so a test can read its counters
    // directly, with no command that would show up in the record.
    DemoCard() : card(std::make_shared<cns::sim::SimulatedCard>(cns::sim::DemoCard())) {
        auto recording = std::make_unique<KESTRO::CRecordingChannel>(
            std::make_unique<cns::sim::SimCardChannel>(card));
        // Taken before the move on the next line, which leaves recording empty.
        recorder = recording.get();
        connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(recording));
    }
    // Needs at least one recorded command: back() on an empty vector is undefined.
    std::string last() const { return recorder->commandsHex().back(); }
    std::shared_ptr<cns::sim::SimulatedCard> card;
    // Not owned: it points into the channel handed to the connection, so it must not be used once
    // connection is gone.
    KESTRO::CRecordingChannel* recorder;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
};

// A failed query is reported but does not stop the test; the status then comes back as QueryPin
// left it.
cns::PinStatus Query(KESTRO::CSmartCardConnection& connection, unsigned char reference = 1) {
    cns::PinStatus status;
    EXPECT_EQ(cns::QueryPin(connection, reference, status), 0);
    return status;
}

TEST(PinOperations, CommandsOnTheDemoCard) {
    DemoCard demo;
    // The reference is given here with its high bit already set. Elsewhere in this test it is
    // plain 1, and P2 is 81 both times.
    cns::PinStatus status = Query(*demo.connection, 0x81);
    EXPECT_EQ(demo.last(), "00 20 00 81");
    EXPECT_EQ(status.state, cns::PinState::TriesLeft);
    EXPECT_EQ(status.triesLeft, 3);
    EXPECT_EQ(status.statusWord, 0x63C3);

    // A wrong old PIN costs a try, 3 to 2, and the card's 63C2 comes back unchanged as the result.
    EXPECT_EQ(cns::ChangePin(*demo.connection, 1, "99999", "2468"), 0x63C2);
    EXPECT_EQ(cns::ChangePin(*demo.connection, 1, "12345", "2468"), 0);
    // Lc 10 is 16 bytes, two blocks of eight: 31 to 35 with three FF for the old PIN, then 32 34
    // 36 38 with four FF for the new one.
    EXPECT_EQ(demo.last(), "00 24 00 81 10 31 32 33 34 35 FF FF FF 32 34 36 38 FF FF FF FF");
    // The right old PIN also counts as presented, so the query answers 9000. That carries no
    // count, hence -1, and is stored as status word 0.
    status = Query(*demo.connection);
    EXPECT_EQ(status.state, cns::PinState::Verified);
    EXPECT_EQ(status.triesLeft, -1);
    EXPECT_EQ(status.statusWord, 0);

    const std::string newPin = "87654321";
    // The PUK has its own counter: 10 falls to 9, giving 63C9. The accepted PUK on the next line
    // puts it back to 10, which is checked further down.
    EXPECT_EQ(cns::UnblockPin(*demo.connection, 1, "00000000", &newPin), 0x63C9);
    EXPECT_EQ(cns::UnblockPin(*demo.connection, 1, "12345678", &newPin), 0);
    EXPECT_EQ(demo.last(), "00 2C 00 81 10 31 32 33 34 35 36 37 38 38 37 36 35 34 33 32 31");
    // A null new PIN selects the other form: P1 01 with the PUK alone, 8 bytes. The PIN stays
    // 87654321.
    EXPECT_EQ(cns::UnblockPin(*demo.connection, 1, "12345678", nullptr), 0);
    EXPECT_EQ(demo.last(), "00 2C 01 81 08 31 32 33 34 35 36 37 38");
    EXPECT_EQ(demo.card->pukTriesLeft(1), 10);
    EXPECT_EQ(Query(*demo.connection).triesLeft, 3);  // not verified after an unblock
    EXPECT_EQ(cns::ChangePin(*demo.connection, 1, newPin, "12345"), 0);  // the PIN it set
}

TEST(PinOperations, SecretsOutsideFourToEightAreNotSent) {
    DemoCard demo;
    // One character outside each bound, 3 and 9, with the values 4 and 8 that are still allowed.
    const std::string good = "1234", longest = "12345678", tooShort = "123", tooLong = "123456789";
    EXPECT_EQ(cns::ChangePin(*demo.connection, 1, tooShort, good), KESTRO::kErrInvalidValue);
    EXPECT_EQ(cns::ChangePin(*demo.connection, 1, good, tooLong), KESTRO::kErrInvalidValue);
    EXPECT_EQ(cns::ChangePin(*demo.connection, 1, "", good), KESTRO::kErrInvalidValue);
    EXPECT_EQ(cns::UnblockPin(*demo.connection, 1, tooLong, nullptr), KESTRO::kErrInvalidValue);
    // The PUK itself has a good length here, so the refusal comes from the new PIN.
    EXPECT_EQ(cns::UnblockPin(*demo.connection, 1, longest, &tooShort), KESTRO::kErrInvalidValue);
    // Refused before the channel: no command is recorded and no try is spent.
    EXPECT_EQ(demo.recorder->count(), 0u);
    EXPECT_EQ(demo.card->triesLeft(1), 3);
}

TEST(PinOperations, WhatEachAnswerToTheQueryMeans) {
    const struct {
        Step answer;
        // Zero whenever the card answered at all, even with 6D00; nonzero just when the exchange
        // itself failed.
        long rc;
        cns::PinState state;
        // -1 when the answer gives no count, which differs from 0, when no try is left.
        int triesLeft;
        long statusWord;
    } cases[] = {
        {Reply(0x9000), 0, cns::PinState::Verified, -1, 0},
        {Reply(0x63C2), 0, cns::PinState::TriesLeft, 2, 0x63C2},
        {Reply(0x63C0), 0, cns::PinState::TriesLeft, 0, 0x63C0},
        {Reply(0x6983), 0, cns::PinState::Blocked, 0, 0x6983},
        {Reply(0x6300), 0, cns::PinState::NotTold, -1, 0x6300},  // a try used, no count
        {Reply(0x6D00), 0, cns::PinState::NotTold, -1, 0x6D00},
        {Reply(0x6A88), 0, cns::PinState::NotTold, -1, 0x6A88},
        {Reply(0x6700), 0, cns::PinState::NotTold, -1, 0x6700},  // wants data
        {Reply({0x01}, 0x9000), 0, cns::PinState::Verified, -1, 0},
        {Fail(KESTRO::kErrCommError), KESTRO::kErrCommError, cns::PinState::NotTold, 7, 7},
    };
    for (const auto& c : cases) {
        // A fresh connection for each row, scripted with a single answer.
        ScriptedConnection s({c.answer});
        cns::PinStatus status;
        // 7 is a result of none of the answered rows, so finding it afterwards means the query did
        // not write the field.
        status.triesLeft = 7;  // untouched by a failure
        status.statusWord = 7;
        EXPECT_EQ(cns::QueryPin(*s.connection, 2, status), c.rc) << HexOf(c.answer.response);
        EXPECT_EQ(status.state, c.state) << HexOf(c.answer.response);
        EXPECT_EQ(status.triesLeft, c.triesLeft) << HexOf(c.answer.response);
        EXPECT_EQ(status.statusWord, c.statusWord) << HexOf(c.answer.response);
        // One command and no more, whatever the answer: 6700 or a failure leads to no second
        // attempt. Reference 2 becomes P2 82.
        EXPECT_EQ(s.recorder->commandsHex(), std::vector<std::string>{"00 20 00 82"});
    }
}

TEST(PinOperations, UnblockRefusalsInWords) {
    // The number of tries is the last hex digit of 63Cx, and the wording follows it: 2 tries, but
    // 1 try.
    const struct {
        long rc;
        const char* text;
    } cases[] = {
        {0x63C2, "63C2: wrong PUK, 2 tries left; the card blocks for good when none are left"},
        {0x63C1, "63C1: wrong PUK, 1 try left; the card blocks for good when none are left"},
        {0x6983, "6983: PUK blocked: the card can no longer be unblocked"},
        {0x6A88, "6A88: referenced data not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cns::UnblockResultText(c.rc), c.text);
    }
}

}  // namespace
