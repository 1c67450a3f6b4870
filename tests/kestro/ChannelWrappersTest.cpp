// KESTRO's channel wrappers over a scripted card: what each passes on, adds and replaces.
#include <gtest/gtest.h>

#include "KESTROChannels.h"
#include "ScriptedCard.h"

using namespace cns::test;

namespace {

// Le 2 and no data, so it goes out as the five bytes 00 B0 00 00 02, the text that the trace and
// the recording are compared with.
const KESTRO::CCommandAPDU kRead(0x00, 0xB0, 0x00, 0x00, short{2});
// ASCII digits 1234 filled up to eight bytes with FF. The trace must show eight masked bytes for
// it, so that not even the number of digits can be read from the padding.
unsigned char kPinBlock[] = {0x31, 0x32, 0x33, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
const KESTRO::CCommandAPDU kVerify(0x00, 0x20, 0x00, 0x81, short{8}, kPinBlock);

// A scripted card under a wrapper, with the wrapper's own pointer kept.
template <typename Wrapper, typename... Args>
Wrapper* Wrap(std::unique_ptr<KESTRO::CSmartCardConnection>& connection, std::vector<Step> script,
              Args&&... args) {
    // Ownership runs connection, wrapper, card. The card is always the wrapper's first constructor
    // argument, and args follow it: the callback of a tracing channel, for example, or the initial
    // on/off flag of a recording one.
    auto wrapper = std::make_unique<Wrapper>(std::make_unique<ScriptedCard>(std::move(script)),
                                             std::forward<Args>(args)...);
    // Taken before the move below empties the unique_ptr. The pointer doesn't own the wrapper, so
    // it is valid only as long as the connection that the caller passed in.
    Wrapper* kept = wrapper.get();
    connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(wrapper));
    return kept;
}

// Four sends use up the four scripted steps in order, and each adds two lines, one for the command
// and one for its outcome. The answer line holds data and status word together, as in 41 42 90 00.
TEST(TracingChannel, LinesForCommandsAnswersAndErrorsWithReferenceDataMasked) {
    std::vector<std::string> lines;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    Wrap<KESTRO::CTracingChannel>(
        connection,
        {Reply(0x9000), Reply(Hex("41 42"), 0x9000), Fail(KESTRO::kErrRemovedCard), Fail(7)},
        [&lines](const std::string& line) { lines.push_back(line); });
    KESTRO::CResponseAPDU r;
    EXPECT_EQ(connection->send(kVerify, &r), 0);
    EXPECT_EQ(connection->send(kRead, &r), 0);
    EXPECT_EQ(connection->send(kRead, &r), KESTRO::kErrRemovedCard);
    // 7 is no PC/SC code with a name, so the send returns it unchanged and the trace falls back to
    // its 32 bits in hex, 0x00000007.
    EXPECT_EQ(connection->send(kRead, &r), 7);
    EXPECT_EQ(lines, (std::vector<std::string>{"> 00 20 00 81 08 ** ** ** ** ** ** ** **",
                                               "< 90 00", "> 00 B0 00 00 02", "< 41 42 90 00",
                                               "> 00 B0 00 00 02", "< error SCARD_W_REMOVED_CARD",
                                               "> 00 B0 00 00 02", "< error 0x00000007"}));
}

TEST(TracingChannel, WithoutACallbackOnlyPassesOn) {
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    // One data byte comes back although kRead asks for two: an answer shorter than Le is a normal
    // answer, and dataLength tells the real size.
    Wrap<KESTRO::CTracingChannel>(connection, {Reply(Hex("41"), 0x9000)}, nullptr);
    KESTRO::CResponseAPDU r;
    ASSERT_EQ(connection->send(kRead, &r), 0);
    EXPECT_EQ(r.dataLength, 1);
}

// The recorder starts switched off, so the first of three sends is counted but not kept. That is
// why count() ends at 3 while exchanges() holds 2.
TEST(RecordingChannel, KeepsExactBytesWhileRecordingAndCountsAlways) {
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    auto* recorder = Wrap<KESTRO::CRecordingChannel>(
        connection, {Reply(0x63C2), Reply(Hex("41 42"), 0x9000), Fail(KESTRO::kErrRemovedCard)},
        false);
    KESTRO::CResponseAPDU r;
    EXPECT_EQ(connection->send(kVerify, &r), 0);
    EXPECT_TRUE(recorder->exchanges().empty());
    recorder->setRecording(true);
    EXPECT_EQ(connection->send(kRead, &r), 0);
    // A failed exchange is recorded too, with the channel's error as rc and an empty response, so
    // the command still shows up in commandsHex().
    EXPECT_EQ(connection->send(kRead, &r), KESTRO::kErrRemovedCard);
    EXPECT_EQ(recorder->count(), 3u);
    ASSERT_EQ(recorder->exchanges().size(), 2u);
    EXPECT_EQ(recorder->exchanges()[0].rc, 0);
    EXPECT_EQ(recorder->exchanges()[0].response, Hex("41 42 90 00"));
    EXPECT_EQ(recorder->exchanges()[1].rc, KESTRO::kErrRemovedCard);
    EXPECT_TRUE(recorder->exchanges()[1].response.empty());
    EXPECT_EQ(recorder->commandsHex(),
              (std::vector<std::string>{"00 B0 00 00 02", "00 B0 00 00 02"}));
    // Clearing drops the kept exchanges only; the running count goes on from 3.
    recorder->clear();
    EXPECT_TRUE(recorder->commands().empty());
    EXPECT_EQ(recorder->count(), 3u);
}

// The fault's index counts from zero, so 1 hits the second of three sends. A replacement longer
// than the receive buffer must come back as an error and not be copied.
TEST(FaultChannel, ReplacesExactlyTheKthAnswerAfterTheCardGotTheCommand) {
    const struct {
        const char* name;
        Step card;  // the card's own second answer
        // In order: the index of the send to hit, the code to return, and the answer bytes with
        // the status word last, which matter when the code is 0.
        KESTRO::ChannelFault fault;
        long rc;         // of the faulted send
        const char* sw;  // the faulted answer's status word, when rc is 0
    } cases[] = {
        {"answer replaced", Reply(Hex("41"), 0x9000), {1, 0, Hex("6A 82")}, 0, "6A 82"},
        {"error in place of an answer",
         Reply(0x9000),
         {1, KESTRO::kErrRemovedCard, {}},
         KESTRO::kErrRemovedCard,
         ""},
        {"the card's own error replaced",
         Fail(KESTRO::kErrNoSmartcard),
         {1, 0, Hex("90 00")},
         0,
         "90 00"},
        {"an error replaced by another",
         Fail(KESTRO::kErrNoSmartcard),
         {1, KESTRO::kErrTimeout, {}},
         KESTRO::kErrTimeout,
         ""},
        {"answer over the buffer",
         Reply(0x9000),
         {1, 0, Bytes(KESTRO::kMaxResponseBytes + 1)},
         KESTRO::kErrInsufficientBuffer,
         ""},
    };
    for (const auto& c : cases) {
        // fault over recorder over card: the recorder sees what reached the card.
        auto recording = std::make_unique<KESTRO::CRecordingChannel>(std::make_unique<ScriptedCard>(
            std::vector<Step>{Reply(0x9000), c.card, Reply(0x6282)}));
        // Both raw pointers are taken before their owners are moved on. The connection owns the
        // whole chain and ends with each pass of the loop, so no case sees the counts or script of
        // another.
        auto* recorder = recording.get();
        auto faulty = std::make_unique<KESTRO::CFaultChannel>(std::move(recording), c.fault);
        auto* fault = faulty.get();
        KESTRO::CSmartCardConnection connection(std::move(faulty));
        KESTRO::CResponseAPDU r;
        EXPECT_EQ(connection.send(kRead, &r), 0) << c.name;
        EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), 0x9000) << c.name;
        // The expected result comes from the fault, whatever the card answered: in the third case
        // the card's kErrNoSmartcard turns into a plain 90 00.
        EXPECT_EQ(connection.send(kRead, &r), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(HexOf(Bytes(r.sw, r.sw + 2)), c.sw) << c.name;
        }
        // 6282 is the card's third step. Getting it here shows that the faulted send used up the
        // second step, and that the fault does not strike again.
        EXPECT_EQ(connection.send(kRead, &r), 0) << c.name;
        EXPECT_EQ(static_cast<unsigned short>(r.SW1SW2()), 0x6282) << c.name;
        EXPECT_EQ(recorder->count(), 3u) << c.name;
        EXPECT_EQ(fault->count(), 3u) << c.name;
    }
}

TEST(ChannelFilter, PassesEveryCallOnAndRefusesWithoutAChannel) {
    auto scripted = std::make_unique<ScriptedCard>();
    ScriptedCard* card = scripted.get();
    // Two results for two beginTransaction calls: a success and a refusal, so a filter that always
    // reported 0 would be noticed.
    card->begins = {0, KESTRO::kErrSharingViolation};
    card->reconnects = {KESTRO::kErrNoSmartcard};
    KESTRO::CChannelFilter filter(std::move(scripted));
    EXPECT_EQ(filter.inner(), card);
    EXPECT_EQ(filter.beginTransaction(), 0);
    EXPECT_EQ(filter.beginTransaction(), KESTRO::kErrSharingViolation);
    EXPECT_EQ(filter.endTransaction(), 0);
    EXPECT_EQ(filter.reconnect(), KESTRO::kErrNoSmartcard);
    // Returns nothing to compare, so the card's call list is the evidence; Reset appears there as
    // its number, 1.
    filter.setDisposition(KESTRO::Disposition::Reset);
    EXPECT_EQ(card->calls(),
              (std::vector<std::string>{"begin", "begin", "end", "reconnect", "disposition 1"}));

    // With no inner channel, each call that has a result reports kErrInvalidHandle. setDisposition
    // has none to report and must simply return without touching the null pointer.
    KESTRO::CChannelFilter empty(nullptr);
    unsigned char rx[KESTRO::kMaxResponseBytes];
    std::size_t n = 0;
    EXPECT_EQ(empty.transmit(rx, 4, rx, sizeof rx, &n), KESTRO::kErrInvalidHandle);
    EXPECT_EQ(empty.beginTransaction(), KESTRO::kErrInvalidHandle);
    EXPECT_EQ(empty.reconnect(), KESTRO::kErrInvalidHandle);
    empty.setDisposition(KESTRO::Disposition::Reset);
}

}  // namespace
