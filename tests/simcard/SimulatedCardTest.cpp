// The simulated card, at the APDU level and through the library.
#include <gtest/gtest.h>

#include "CNS.h"
#include "DemoCard.h"
#include "KESTROChannels.h"
#include "ScriptedCard.h"
#include "SimCardChannel.h"

using namespace cns::test;

namespace {

// A small card: an 8-byte PIN "1234" padded, a 300-byte EF and a protected EF.
cns::sim::CardDescription SmallCard(bool t0) {
    cns::sim::CardDescription card;
    card.t0 = t0;
    cns::sim::PinRecord pin;
    pin.reference = 1;
    // Padded by hand: the record is filled directly, without the parser that pads text values. The
    // tries are left at their defaults, which give three.
    pin.value = {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
    card.pins.push_back(pin);
    cns::sim::FileRecord file;
    file.path = {0x3F00, 0x1100, 0x1101};
    for (int i = 0; i < 300; ++i) {
        // The cast wraps at 256, so the byte at offset 296 (0128) is 28. A reading thus shows
        // where it started.
        file.contents.push_back(static_cast<unsigned char>(i));
    }
    card.files.push_back(file);
    cns::sim::FileRecord secret;
    secret.path = {0x3F00, 0x1100, 0x1103};
    secret.contents = {1, 2, 3};
    // Reading this file needs PIN 1 verified; the file above has no such condition.
    secret.readPin = 1;
    card.files.push_back(secret);
    return card;
}

// Hands the command straight to the card with no connection between. What a connection would deal
// with by itself, such as 61xx and 6Cxx, shows up here as the card gave it.
std::string Answer(cns::sim::SimulatedCard& card, const std::string& command) {
    const Bytes c = Hex(command);
    unsigned char r[KESTRO::kMaxResponseBytes];
    const std::size_t n = card.process(c.data(), c.size(), r, sizeof r);
    // Just the n bytes the card wrote; the rest of the buffer is uninitialised.
    return HexOf(Bytes(r, r + n));
}

TEST(SimulatedCard, AnswersIso7816Commands) {
    cns::sim::SimulatedCard card(SmallCard(false));
    // One card takes all the steps, so their order matters: each starts from the selection, the
    // verified state and the tries left by those before. The file has 300 bytes: offset 0128 is
    // 296, where 4 of the 8 asked for remain; 012C is 300, exactly the end; 012D is past it. The
    // protected file selected before the PIN steps is still selected when it is read after them.
    const struct {
        const char* command;
        const char* answer;
    } steps[] = {
        {"00 B0 00 00 04", "69 86"},                    // no EF selected yet
        {"00 A4 08 00 06 3F 00 11 00 11 01", "90 00"},  // path with the MF
        {"00 B0 00 00 04", "00 01 02 03 90 00"},
        {"00 B0 01 28 08", "28 29 2A 2B 62 82"},  // crosses the end
        {"00 B0 01 2C 08", "62 82"},              // at the end
        {"00 B0 01 2D 01", "6B 00"},              // beyond the end
        {"00 B0 80 00 01", "6B 00"},              // P1 bit 8: no short EF ids
        {"00 A4 08 00 04 11 00 11 01", "90 00"},  // path without the MF
        {"00 A4 08 00 04 11 00 11 09", "6A 82"},
        {"00 A4 00 00 02 3F 00", "90 00"},  // by file identifier
        {"00 A4 00 00 02 11 00", "90 00"},
        {"00 A4 00 00 02 11 03", "90 00"},
        {"00 B0 00 00 03", "69 82"},  // needs the PIN
        {"00 20 00 81", "63 C3"},     // tries left
        {"00 20 00 81 08 39 39 39 39 FF FF FF FF", "63 C2"},
        {"00 20 00 81 04 31 32 33 34", "67 00"},  // wrong length, no try used
        {"00 20 00 82 08 31 32 33 34 FF FF FF FF", "6A 88"},
        {"00 20 00 81 08 31 32 33 34 FF FF FF FF", "90 00"},
        {"00 20 00 81", "90 00"},
        {"00 B0 00 00 03", "01 02 03 90 00"},
        {"00 CA 00 00 00", "6D 00"},
        {"80 B0 00 00 01", "6E 00"},
        {"00 C0 00 00 01", "69 85"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Answer(card, step.command), step.answer) << step.command;
    }
    card.reset();  // clears the selection and the verified state
    EXPECT_EQ(Answer(card, "00 B0 00 00 04"), "69 86");
    // The count and not 90 00: the PIN is no longer verified. It is full because the right PIN had
    // restored the try lost before.
    EXPECT_EQ(Answer(card, "00 20 00 81"), "63 C3");
}

TEST(SimulatedCard, WrongPinsBlockThePin) {
    cns::sim::SimulatedCard card(SmallCard(false));
    // Eight bytes, the right length, so this counts as a try; a wrong length would not.
    EXPECT_EQ(Answer(card, "00 20 00 81 08 00 00 00 00 00 00 00 00"), "63 C2");
    EXPECT_EQ(Answer(card, "00 20 00 81 08 00 00 00 00 00 00 00 00"), "63 C1");
    // The try that uses up the counter is answered with 69 83, not with 63 C0.
    EXPECT_EQ(Answer(card, "00 20 00 81 08 00 00 00 00 00 00 00 00"), "69 83");
    // Once blocked, even the right PIN is refused.
    EXPECT_EQ(Answer(card, "00 20 00 81 08 31 32 33 34 FF FF FF FF"), "69 83");
    card.reset();  // the counter is not volatile
    EXPECT_EQ(card.triesLeft(1), 0);
}

// PIN 1 "1234" with PUK "87654321" (three tries each), PIN 2 without PUK, PIN 3 blocked
// with its PUK blocked too.
cns::sim::CardDescription PinCard() {
    cns::sim::CardDescription card;
    std::string error;
    // A description that fails to parse is reported, but the card is returned all the same, and
    // the steps of the calling test would then fail too.
    EXPECT_TRUE(
        cns::sim::ParseCardDescription("pin 1 1234\n"
                                       "puk 1 87654321 tries=3\n"
                                       "pin 2 1111\n"
                                       "pin 3 2222 left=0\n"
                                       "puk 3 3333 tries=2 left=0\n",
                                       "pins", "", card, error))
        << error;
    return card;
}

struct Step {
    const char* command;
    const char* answer;
};

// Runs the steps in order on one card, whose state carries over. A step with an unexpected answer
// does not stop the rest, so look at the first failure: later ones may just follow from it.
void Play(cns::sim::SimulatedCard& card, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        EXPECT_EQ(Answer(card, step.command), step.answer) << step.command;
    }
}

TEST(SimulatedCard, ChangeReferenceData) {
    cns::sim::SimulatedCard card(PinCard());
    // A change carries 16 bytes (Lc 10), old PIN then new, eight each. A bad length, a bad P1 and
    // an unknown reference are refused before the old PIN is compared, which the 63 C3 after them
    // proves. PIN 3 is given its right old value and still answers 69 83, being blocked.
    Play(card, {
                   {"00 24 00 81 08 31 32 33 34 FF FF FF FF", "67 00"},  // the old PIN alone
                   {"00 24 01 81 08 35 35 35 35 FF FF FF FF", "6A 86"},  // P1 01: no old PIN
                   {"00 24 00 84 10 31 32 33 34 FF FF FF FF 35 35 35 35 FF FF FF FF", "6A 88"},
                   {"00 20 00 81", "63 C3"},  // no try spent so far
                   {"00 24 00 81 10 39 39 39 39 FF FF FF FF 35 35 35 35 FF FF FF FF", "63 C2"},
                   {"00 20 00 81", "63 C2"},
                   {"00 24 00 81 10 31 32 33 34 FF FF FF FF 35 35 35 35 FF FF FF FF", "90 00"},
                   {"00 20 00 81", "90 00"},  // the old PIN presented verifies, tries back
                   {"00 20 00 81 08 31 32 33 34 FF FF FF FF", "63 C2"},  // the old PIN is gone
                   {"00 20 00 81 08 35 35 35 35 FF FF FF FF", "90 00"},
                   {"00 24 00 83 10 32 32 32 32 FF FF FF FF 36 36 36 36 FF FF FF FF", "69 83"},
               });
    card.reset();
    // The reset ends the verified state, so the query gives the count again.
    EXPECT_EQ(Answer(card, "00 20 00 81"), "63 C3");
    EXPECT_EQ(card.triesLeft(1), 3);
}

TEST(SimulatedCard, WrongOldPinsBlockThePinThroughChange) {
    cns::sim::SimulatedCard card(PinCard());
    // Old PIN 0000, new PIN 5555: with a wrong old PIN the new one must not be stored.
    const char* wrong = "00 24 00 81 10 30 30 30 30 FF FF FF FF 35 35 35 35 FF FF FF FF";
    // The change draws on the same counter that VERIFY uses, so after three failures both commands
    // answer 69 83.
    Play(card, {
                   {wrong, "63 C2"},
                   {wrong, "63 C1"},
                   {wrong, "69 83"},
                   {"00 24 00 81 10 31 32 33 34 FF FF FF FF 35 35 35 35 FF FF FF FF", "69 83"},
                   {"00 20 00 81 08 31 32 33 34 FF FF FF FF", "69 83"},  // still 1234, blocked
                   {"00 20 00 81", "69 83"},
               });
}

TEST(SimulatedCard, ResetRetryCounter) {
    cns::sim::SimulatedCard card(PinCard());
    // PIN 0000, wrong before and after the unblock: the PIN goes from 1234 to 6666.
    const char* wrongPin = "00 20 00 81 08 30 30 30 30 FF FF FF FF";
    // P1 00 takes PUK and new PIN, 16 bytes, and P1 01 the PUK alone, 8 bytes; either length with
    // the other P1 is 67 00. These refusals cost no PUK try, as the first wrong PUK after them
    // still finds three and answers 63 C2. PIN 2 exists but has no PUK, and answers 6A 88 like the
    // unknown PIN 4.
    Play(card, {
                   {wrongPin, "63 C2"},
                   {wrongPin, "63 C1"},
                   {wrongPin, "69 83"},
                   {"00 2C 02 81 08 36 36 36 36 FF FF FF FF", "6A 86"},  // P1 02: no PUK given
                   {"00 2C 00 81 08 38 37 36 35 34 33 32 31", "67 00"},  // PUK without new PIN
                   {"00 2C 01 81 10 38 37 36 35 34 33 32 31 36 36 36 36 FF FF FF FF", "67 00"},
                   {"00 2C 00 82 10 38 37 36 35 34 33 32 31 36 36 36 36 FF FF FF FF", "6A 88"},
                   {"00 2C 00 84 10 38 37 36 35 34 33 32 31 36 36 36 36 FF FF FF FF", "6A 88"},
                   {"00 2C 00 81 10 30 30 30 30 30 30 30 30 36 36 36 36 FF FF FF FF", "63 C2"},
                   {"00 20 00 81", "69 83"},
                   {"00 2C 00 81 10 38 37 36 35 34 33 32 31 36 36 36 36 FF FF FF FF", "90 00"},
                   {"00 20 00 81", "63 C3"},  // all tries back, not verified
                   {"00 20 00 81 08 31 32 33 34 FF FF FF FF", "63 C2"},
                   {"00 20 00 81 08 36 36 36 36 FF FF FF FF", "90 00"},
               });
    EXPECT_EQ(card.pukTriesLeft(1), 3);  // a right PUK gives its own tries back too
    // Goes on with the same card, so the PIN is now 6666 and one wrong try has something to
    // restore.
    Play(card, {
                   {wrongPin, "63 C2"},
                   {"00 2C 01 81 08 38 37 36 35 34 33 32 31", "90 00"},  // the PUK alone
                   {"00 20 00 81", "63 C3"},
                   {"00 20 00 81 08 36 36 36 36 FF FF FF FF", "90 00"},
                   {"00 2C 01 81 08 38 37 36 35 34 33 32 31", "90 00"},
                   {"00 20 00 81", "63 C3"},                             // verified no longer
                   {"00 20 00 81 08 36 36 36 36 FF FF FF FF", "90 00"},  // the PIN kept
               });
}

TEST(SimulatedCard, WrongPuksBlockThePukForGood) {
    cns::sim::SimulatedCard card(PinCard());
    // The form with the PUK alone, 8 bytes, so no new PIN is involved.
    const char* wrong = "00 2C 01 81 08 30 30 30 30 30 30 30 30";
    // The PUK and the PIN count apart: three wrong PUKs leave the PIN with all its tries. After
    // that the right PUK is refused as well, so a PIN blocked later could not be freed.
    Play(card, {
                   {wrong, "63 C2"},
                   {wrong, "63 C1"},
                   {wrong, "69 83"},
                   {"00 2C 01 81 08 38 37 36 35 34 33 32 31", "69 83"},
                   {"00 20 00 81", "63 C3"},  // the PIN itself is untouched
                   {"00 2C 01 83 08 33 33 33 33 FF FF FF FF", "69 83"},  // described blocked
               });
    card.reset();
    EXPECT_EQ(card.pukTriesLeft(1), 0);
    // -1 is no PUK at all, while 0 is a PUK that is blocked.
    EXPECT_EQ(card.pukTriesLeft(2), -1);  // no PUK
    EXPECT_EQ(card.triesLeft(3), 0);
}

TEST(SimulatedCard, T0AnnouncesDataAndAsksForResends) {
    cns::sim::SimulatedCard card(SmallCard(true));
    EXPECT_EQ(card.atr()[1] & 0x80, 0);  // no TD1: T=0 only
    EXPECT_EQ(Answer(card, "00 A4 08 00 04 11 00 11 01"), "90 00");
    // Over T=0 the data does not come with the answer: 61 04 announces four bytes, to be fetched
    // with C0 in one go or in parts. Taking two leaves 61 02, and the last part ends with 90 00.
    EXPECT_EQ(Answer(card, "00 B0 00 00 04"), "61 04");
    EXPECT_EQ(Answer(card, "00 C0 00 00 02"), "00 01 61 02");
    EXPECT_EQ(Answer(card, "00 C0 00 00 02"), "02 03 90 00");
    // Eight bytes asked for where four remain: the card gives no data, but the length to ask for
    // again. The T=1 card answers the same command with the four bytes and 62 82.
    EXPECT_EQ(Answer(card, "00 B0 01 28 08"), "6C 04");
}

TEST(SimulatedCard, T0CardThroughTheConnectionLooksLikeAnyOther) {
    // Declared before the connection, so that it outlives the channel whose callback holds a
    // reference to it.
    std::vector<std::string> trace;
    KESTRO::CSmartCardConnection connection(std::make_unique<KESTRO::CTracingChannel>(
        std::make_unique<cns::sim::SimCardChannel>(
            std::make_shared<cns::sim::SimulatedCard>(SmallCard(true))),
        [&trace](const std::string& line) { trace.push_back(line); }));
    CCNS cns(&connection);
    std::string pin = "1234", out;
    EXPECT_EQ(cns.VerifyPIN(1, pin), 0);
    EXPECT_EQ(cns.ReadCertificato(out), 0);  // 00 01 02 03 claims 519: all 300 are read
    ASSERT_EQ(out.size(), 300u);
    // The last byte shows that the end of the file arrived in its place: 299 & 0xFF is 43.
    EXPECT_EQ(static_cast<unsigned char>(out[299]), 299 & 0xFF);
    // Fatal, because the next comparison takes ten elements from the start and fewer would run
    // past the end.
    ASSERT_GE(trace.size(), 10u);
    // The PIN bytes appear as ** in the trace. Each 61 xx is followed by a C0 command for that
    // many bytes, and the caller of the connection sees none of it. After the four header bytes,
    // reading starts over at offset 0 in blocks of 80 (128 bytes).
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 10),
              (std::vector<std::string>{"> 00 20 00 81 08 ** ** ** ** ** ** ** **", "< 90 00",
                                        "> 00 A4 08 00 06 3F 00 11 00 11 01", "< 90 00",
                                        "> 00 B0 00 00 04", "< 61 04", "> 00 C0 00 00 04",
                                        "< 00 01 02 03 90 00", "> 00 B0 00 00 80", "< 61 80"}));
}

// Closing a connection with Reset or Unpower resets the card, as a reader would: the next
// connection to the same card no longer finds the PIN verified.
TEST(SimulatedCard, DispositionAtCloseDecidesWhetherThePinStaysVerified) {
    const struct {
        KESTRO::Disposition disposition;
        const char* secretRead;
    } cases[] = {
        {KESTRO::Disposition::Leave, "01 02 03 90 00"},
        {KESTRO::Disposition::Reset, "69 82"},
        {KESTRO::Disposition::Unpower, "69 82"},
        {static_cast<KESTRO::Disposition>(7), "69 82"},  // no such value: reset
    };
    for (const auto& c : cases) {
        // As a number, for the failure messages.
        const int which = static_cast<int>(c.disposition);
        // The test holds the card itself, so it outlives the connection below and keeps whatever
        // state the closing leaves.
        auto card = std::make_shared<cns::sim::SimulatedCard>(SmallCard(false));
        {
            // Lives only to the end of this block: its destruction is the closing that applies the
            // disposition.
            auto first = cns::sim::Connect(card);
            std::string pin = "1234";
            ASSERT_EQ(CCNS(first.get()).VerifyPIN(1, pin), 0) << which;
            // Set after the PIN is verified and before the close, so the state at stake exists
            // when the disposition takes effect.
            first->channel()->setDisposition(c.disposition);
        }
        // Selected again for every row. A reset also clears the selection, and without this the
        // reading would answer 69 86, which says nothing about the PIN.
        EXPECT_EQ(Answer(*card, "00 A4 08 00 04 11 00 11 03"), "90 00") << which;
        EXPECT_EQ(Answer(*card, "00 B0 00 00 03"), c.secretRead) << which;
        EXPECT_EQ(card->triesLeft(1), 3) << which;  // a reset is no wrong try
    }
}

TEST(SimulatedCard, DemoCardThroughTheLibrary) {
    auto connection =
        cns::sim::Connect(std::make_shared<cns::sim::SimulatedCard>(cns::sim::DemoCard()));
    CCNS cns(connection.get());
    std::string pin = cns::sim::kDemoPin;
    EXPECT_EQ(cns.VerifyPIN(cns::sim::kDemoPinReference, pin), 0);
    std::string certificate;
    EXPECT_EQ(cns.ReadCertificato(certificate), 0);
    // Fatal, since bytes 2 and 3 are read below.
    ASSERT_GT(certificate.size(), 4u);
    EXPECT_EQ(certificate.substr(0, 2), "\x30\x82");
    // 30 82 opens a DER sequence whose length is in the next two bytes, high byte first, not
    // counting these four. A header 30 82 03 10 would make 3 * 256 + 16 + 4 = 788. The casts
    // matter where char is signed: a byte from 80 up would otherwise count as negative.
    const std::size_t total = static_cast<unsigned char>(certificate[2]) * 256u +
                              static_cast<unsigned char>(certificate[3]) + 4u;
    // Exactly the length the header claims: nothing missing and no padding after it.
    EXPECT_EQ(certificate.size(), total);
    std::vector<std::string> fields;
    EXPECT_EQ(cns.ReadDatiPersonali(fields), 0);
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[3], "ROSSI");
    // An empty field keeps its place in the list, so the positions after it do not shift.
    EXPECT_EQ(fields[7], "");
    std::string wrong = "00000";
    // The right PIN earlier left three tries, so one wrong PIN gives 63C2 even though the PIN had
    // been verified on this connection.
    EXPECT_EQ(cns.VerifyPIN(1, wrong), 0x63C2);
}

}  // namespace
