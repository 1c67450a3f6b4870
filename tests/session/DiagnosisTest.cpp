// What a diagnosis gathers: the ATR decoded, each layout probe with the card's answer, the
// files' sizes and the record's shape, on simulated cards of each layout and on one that
// finds nothing; and the simulated application's FCI and padded record it relies on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "CardSession.h"
#include "Diagnosis.h"
#include "KESTROChannels.h"
#include "ScriptedCard.h"
#include "SimCardChannel.h"

using cns::test::Bytes;
using cns::test::Hex;
using cns::test::HexOf;

namespace {

// Returns a value, so a failed parse can only be noted with EXPECT; the test then runs on with the
// incomplete card.
cns::sim::CardDescription Parsed(const std::string& text) {
    cns::sim::CardDescription card;
    std::string error;
    EXPECT_TRUE(cns::sim::ParseCardDescription(text, "test", "", card, error)) << error;
    return card;
}

// A probe as "layout step: COMMAND -> SW [DATA]".
std::vector<std::string> ProbeLines(const std::vector<cns::LayoutProbe>& probes) {
    std::vector<std::string> lines;
    for (const cns::LayoutProbe& probe : probes) {
        char sw[8];
        // Four hex digits and the ending zero fit into the eight bytes.
        std::snprintf(sw, sizeof sw, "%04X", probe.sw);
        // A probe that failed on the connection has no status word worth showing, so "error" takes
        // its place. The data bring their own leading space, and a probe without data leaves none
        // at the end of the line.
        lines.push_back(std::string(probe.layout) + " " + probe.step + ": " + HexOf(probe.command) +
                        " -> " + (probe.rc != 0 ? "error" : sw) +
                        (probe.data.empty() ? "" : " " + HexOf(probe.data)));
    }
    return lines;
}

// The beginnings of lines as ProbeLines writes them, up to the arrow. The status word is added by
// each case, since the same SELECT is answered differently on different cards.
const char* const kClassicCertificate = "classic certificate: 00 A4 08 00 06 3F 00 11 00 11 01 -> ";
const char* const kClassicPersonal = "classic personal data: 00 A4 08 00 06 3F 00 11 00 11 02 -> ";
const char* const kEnter =
    "application enter: 00 A4 04 00 0C A0 00 00 05 30 00 0B 10 40 01 02 1A -> ";
// Starts with a space because it follows the status word. The template's 0x12 = 18 bytes are the
// file identifier (4) and the application's name (2 + 12).
const char* const kFci = " 6F 12 83 02 3F 00 84 0C A0 00 00 05 30 00 0B 10 40 01 02 1A";
const char* const kAppCertificate = "application certificate: 00 A4 09 00 04 DA 01 C0 01 -> ";
const char* const kAppPersonal = "application personal data: 00 A4 09 00 04 11 00 11 02 -> ";

const char* const kRecord = "text:00001405ROSSI05MARIA";  // 20 bytes, two fields

// The first part is made a std::string because two plain literals cannot be joined with +.
std::string S(const char* a, const char* b, const char* c = "") {
    return std::string(a) + b + c;
}

}  // namespace

TEST(Diagnosis, DecodesTheAtrsProtocolsHistoricalBytesAndForm) {
    using Check = cns::AtrInfo::Check;
    // In "3B 87 01 ..." the 8 of 87 announces TD1 and the 7 seven historical bytes; TD1 = 01 names
    // T=1. The check byte A2 makes the exclusive or of all bytes after 3B zero.
    const struct {
        const char* name;
        const char* atr;
        // False when bytes are missing or left over, or when the first byte is not a valid TS. A
        // wrong check byte alone does not make it false.
        bool wellFormed;
        // T=15 is not listed, as it stands for global interface bytes and not for a protocol: TD1
        // = 81 and TD2 = 1F give only {1}.
        std::vector<int> protocols;
        const char* historical;
        // None where the ATR has no check byte, as with T=0 alone. "3B 80 80 01" needs 01, since
        // 80 xor 80 xor 01 = 01; with 02 it is Wrong.
        Check check;
        // Needs the right check byte too: the bare contactless ATR with 02 at its end no longer
        // counts as one.
        bool contactless;
    } cases[] = {
        {"the simulated T=1 card",
         "3B 87 01 43 4E 53 2D 53 49 4D A2",
         true,
         {1},
         "43 4E 53 2D 53 49 4D",
         Check::Right,
         false},
        {"the simulated T=0 card: no TD1, no TCK",
         "3B 07 43 4E 53 2D 53 49 4D",
         true,
         {0},
         "43 4E 53 2D 53 49 4D",
         Check::None,
         false},
        {"a contactless card's bare ATR", "3B 80 80 01 01", true, {0, 1}, "", Check::Right, true},
        {"a contactless card with its ATS's bytes",
         "3B 82 80 01 AB CD 65",
         true,
         {0, 1},
         "AB CD",
         Check::Right,
         true},
        {"TA1 TB1 TC1, T=1 then T=15",
         "3B F2 18 00 FF 81 1F C7 80 01 CD",
         true,
         {1},
         "80 01",
         Check::Right,
         false},
        {"a wrong check byte", "3B 80 80 01 02", true, {0, 1}, "", Check::Wrong, false},
        {"cut short in its historical bytes", "3B 87 01 43 4E", false, {1}, "", Check::None, false},
        {"cut short before its check byte", "3B 80 80 01", false, {0, 1}, "", Check::None, false},
        {"a byte too many", "3B 00 00", false, {0}, "", Check::None, false},
        {"no TS", "00 80 80 01 01", false, {}, "", Check::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cns::AtrInfo info = cns::DecodeAtr(Hex(c.atr));
        EXPECT_EQ(info.wellFormed, c.wellFormed);
        EXPECT_EQ(info.contactless, c.contactless);
        // For a malformed ATR only the two flags above are compared; the other columns of those
        // rows are not tested.
        if (c.wellFormed) {
            EXPECT_EQ(info.protocols, c.protocols);
            EXPECT_EQ(HexOf(info.historical), c.historical);
            EXPECT_EQ(info.check, c.check);
        }
    }
}

TEST(Diagnosis, ProbesOfEachLayoutAndOfACardWithoutTheFiles) {
    const struct {
        const char* name;
        std::string card;
        const char* layout;
        // The SELECTs tried while searching for a layout, over the certificate read and the record
        // read together. Once a layout is found the record read adds none; if none is found it
        // searches again, which gives four lines. With T=0 the application answers 6114: 0x14 = 20
        // bytes of FCI are waiting and are not fetched.
        std::vector<std::string> probes;
        // Separate results, because an application may lack the certificate and still give the
        // record.
        long certificateRc, recordRc;
    } cases[] = {
        {"classic: its own SELECT, nothing more",
         std::string("file 3F00/1100/1101 hex:30820002AABB\nfile 3F00/1100/1102 ") + kRecord,
         "classic",
         {S(kClassicCertificate, "9000")},
         0,
         0},
        {"application: classic refused, the application entered with its FCI",
         std::string("application A000000530000B104001021A\nfile DA01/C001 hex:30820002AABB\n"
                     "file 1100/1102 ") +
             kRecord,
         "application",
         {S(kClassicCertificate, "6A82"), S(kEnter, "9000", kFci), S(kAppCertificate, "9000")},
         0,
         0},
        {"T=0 application: the FCI waits for GET RESPONSE",
         std::string("protocol T=0\napplication A000000530000B104001021A\n"
                     "file DA01/C001 hex:30820002AABB\nfile 1100/1102 ") +
             kRecord,
         "application",
         {S(kClassicCertificate, "6A82"), S(kEnter, "6114"), S(kAppCertificate, "9000")},
         0,
         0},
        {"6A82 to everything: each read probes once per row",
         "protocol T=1\n",
         "",
         {S(kClassicCertificate, "6A82"), S(kEnter, "6A82"), S(kClassicPersonal, "6A82"),
          S(kEnter, "6A82")},
         0x6A82,
         0x6A82},
        {"an application without the certificate",
         std::string("application A000000530000B104001021A\nfile 1100/1102 ") + kRecord,
         "application",
         {S(kClassicCertificate, "6A82"), S(kEnter, "9000", kFci), S(kAppCertificate, "6A82")},
         0x6A82,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = cns::CardSession::OpenSimulated(Parsed(c.card));
        cns::Diagnosis d;
        // 0 also for a card that refuses everything: refusals are findings and stand in the two
        // results below.
        ASSERT_EQ(cns::Diagnose(*session, d), 0);
        EXPECT_EQ(ProbeLines(d.probes), c.probes);
        EXPECT_EQ(d.layout, c.layout);
        EXPECT_EQ(d.certificateRc, c.certificateRc);
        EXPECT_EQ(d.recordRc, c.recordRc);
        // A simulated card sits in no reader, so there is no name to give.
        EXPECT_EQ(d.reader, "");
        EXPECT_FALSE(d.atr.empty());  // the simulated card's own
    }
}

TEST(Diagnosis, TheShippedApplicationCardsRecordIsPaddedTo400BytesAndStillSplits) {
    // The description is loaded by a lambda that is called at once. It returns a value, so the
    // failure is noted with EXPECT.
    auto session = cns::CardSession::OpenSimulated([] {
        cns::sim::CardDescription card;
        std::string error;
        EXPECT_TRUE(cns::sim::LoadCardDescription(CNS_APPLICATION_CARD, card, error)) << error;
        return card;
    }());
    std::string raw;
    ASSERT_EQ(session->ReadRecordRaw(raw), 0);
    // Has to hold before the next lines cut the text: substr(124) throws on a shorter one.
    ASSERT_EQ(raw.size(), 400u);
    // The length 00007C is 124 bytes, and 08 is the length of the first field, "DEMO0001".
    EXPECT_EQ(raw.substr(0, 16), "00007C08DEMO0001");
    // 400 - 124 = 276 bytes of padding, all zero.
    EXPECT_EQ(raw.substr(124), std::string(276, '\0'));
    const cns::RecordRead record = session->ReadRecord();
    ASSERT_TRUE(record.ok());
    // The empty string is a field of length 00. It keeps its place, so the fields after it do not
    // move up.
    EXPECT_EQ(record.fields,
              (std::vector<std::string>{"DEMO0001", "01012026", "31122035", "ROSSI", "MARIA",
                                        "01011980", "F", "", "RSSMRA80A41H501Y", "ITA", "ROMA",
                                        "VIA DELLE PROVE 1 00100 ROMA"}));
    cns::Diagnosis d;
    ASSERT_EQ(cns::Diagnose(*session, d), 0);
    EXPECT_EQ(d.layout, "application");
    EXPECT_EQ(d.recordFileSize, 400u);
    // The length that the record claims, without the padding: 6 for its own digits, 12 times 2 for
    // those of the fields and 94 for their text.
    EXPECT_EQ(d.recordSize, 124u);
    EXPECT_TRUE(d.paddingZero);
    EXPECT_EQ(d.fieldLengths, (std::vector<std::size_t>{8, 8, 8, 5, 5, 8, 1, 0, 16, 3, 4, 28}));
    EXPECT_EQ(d.certificateSize, 949u);
    EXPECT_EQ(d.key, "RSA 2048 bits");
    // The demo certificate is self-signed: its issuer's holder attributes are the subject's.
    EXPECT_EQ(d.issuer,
              "serialNumber=(the subject's),CN=(the subject's),OU=Test Only,O=Demo Card "
              "Issuer,C=IT");
}

TEST(Diagnosis, TheRecordsShapeWhenItIsPaddedOtherwiseOrDoesNotSplit) {
    const struct {
        const char* name;
        const char* file;
        // The bytes read from the file and those the record claims: with size=30 the 20 bytes of
        // text are filled up to 30.
        std::size_t fileSize, recordSize;
        // False for the three spaces (20 20 20) after the record in the second case.
        bool paddingZero;
        cns::Malformed malformed;
        // Empty for a record that does not split, even if some of its lengths could be read.
        std::vector<std::size_t> lengths;
    } cases[] = {
        {"zero-padded",
         "size=30 text:00001405ROSSI05MARIA",
         30,
         20,
         true,
         cns::Malformed::None,
         {5, 5}},
        {"padded with spaces",
         "hex:3030303031343035524F53534930354D41524941202020",
         23,
         20,
         false,
         cns::Malformed::None,
         {5, 5}},
        {"a length that is not hex",
         "text:000014G5ROSSI",
         13,
         0,
         true,
         cns::Malformed::LengthNotHex,
         {}},
        {"shorter than its lengths",
         "text:00001405ROS",
         11,
         0,
         true,
         cns::Malformed::ShorterThanLengths,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = cns::CardSession::OpenSimulated(
            Parsed(std::string("file 3F00/1100/1102 ") + c.file + "\n"));
        cns::Diagnosis d;
        ASSERT_EQ(cns::Diagnose(*session, d), 0);
        // The file was read without error; only its content does not split.
        EXPECT_EQ(d.recordRc, 0);
        EXPECT_EQ(d.recordFileSize, c.fileSize);
        EXPECT_EQ(d.malformed, c.malformed);
        EXPECT_EQ(d.fieldLengths, c.lengths);
        // A malformed record has no end from which padding could be told, so the size and the
        // padding are compared only for the others.
        if (c.malformed == cns::Malformed::None) {
            EXPECT_EQ(d.recordSize, c.recordSize);
            EXPECT_EQ(d.paddingZero, c.paddingZero);
        }
    }
}

// A card pulled out after `left` commands.
class PulledAfter : public KESTRO::CChannelFilter {
  public:
    PulledAfter(std::unique_ptr<KESTRO::CCardChannel> inner, int left)
        : CChannelFilter(std::move(inner)), left_(left) {}
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override {
        // With left 2, two commands pass and the third fails. The count goes on below zero, so the
        // card stays away for all later commands.
        if (left_-- <= 0) {
            return KESTRO::kErrRemovedCard;
        }
        // Only commands are counted; beginning and ending a transaction are not.
        return CChannelFilter::transmit(command, commandLength, response, capacity, responseLength);
    }

  private:
    int left_;
};

TEST(Diagnosis, AConnectionErrorEndsItWithThatError) {
    // One card serves all rounds; each round gets its own session and its own count of commands.
    const auto card = std::make_shared<cns::sim::SimulatedCard>(Parsed(
        std::string("file 3F00/1100/1101 hex:30820002AABB\nfile 3F00/1100/1102 ") + kRecord));
    // The certificate takes commands 1 to 3, the raw record 4 to 6, the split one 7 to 9.
    for (const int left : {0, 2, 4, 7}) {
        // The card goes at command 1, 3, 5 or 8: at the certificate's first SELECT, at its second
        // READ, within the raw record and within the split one.
        SCOPED_TRACE(left);
        auto session = cns::CardSession::Over(
            std::make_unique<PulledAfter>(std::make_unique<cns::sim::SimCardChannel>(card), left));
        cns::Diagnosis d;
        // Unlike a refusal by the card, which Diagnose only notes, the loss of the connection is
        // its result at whichever of the three reads it happens.
        EXPECT_EQ(cns::Diagnose(*session, d), KESTRO::kErrRemovedCard);
    }
}

TEST(Diagnosis, TheSimulatedApplicationAnswersItsFciOnlyWhenAskedFor) {
    cns::sim::SimulatedCard card(Parsed("application A0000005\nfile 1101 hex:01\n"));
    // Sends one command straight to the card, without channel or session, and gives the data and
    // status word as hex.
    const auto answer = [&](const char* command) {
        const Bytes c = Hex(command);
        unsigned char r[KESTRO::kMaxResponseBytes];
        // process() returns the length of the answer, so only that part of the buffer is shown.
        return HexOf(Bytes(r, r + card.process(c.data(), c.size(), r, sizeof r)));
    };
    // P2 00 asks for the FCI: 0x0A = 10 bytes, 4 for the file identifier and 2 + 4 for the name.
    EXPECT_EQ(answer("00 A4 04 00 04 A0 00 00 05"), "6F 0A 83 02 3F 00 84 04 A0 00 00 05 90 00");
    // P2 0C asks for no data, so only the status word comes.
    EXPECT_EQ(answer("00 A4 04 0C 04 A0 00 00 05"), "90 00");
    // The file 1101 is found from the current DF, because the SELECT before has entered the
    // application.
    EXPECT_EQ(answer("00 A4 09 00 02 11 01"), "90 00");
    // Only the last byte of the name differs, and the application is not found.
    EXPECT_EQ(answer("00 A4 04 00 04 A0 00 00 06"), "6A 82");
}
