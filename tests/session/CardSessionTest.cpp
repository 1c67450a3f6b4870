// The card session on simulated cards: the end of the personal-data file at a 6B00, what it
// sends for it, malformed records, the checks and the certificate read they need, the reset
// flag, and the reset at close after a PIN.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "CardSession.h"
#include "KESTROChannels.h"
#include "SimCardChannel.h"

namespace {

// Another program's reset, seen when the next transaction begins, `resets` times after the
// first `skip` transactions.
class ResetAtBegin : public KESTRO::CChannelFilter {
  public:
    // The base class takes ownership of inner, while resets_ and skip_ are budgets that
    // beginTransaction uses up. One object therefore plays its script once and afterwards only
    // forwards.
    ResetAtBegin(std::unique_ptr<KESTRO::CCardChannel> inner, int resets, int skip)
        : CChannelFilter(std::move(inner)), resets_(resets), skip_(skip) {}
    long beginTransaction() override {
        // The skip budget is spent before the reset budget, so the order of the two tests matters.
        // With skip 1 and resets 1, the first begin passes (1 > 0), the second gives kErrResetCard
        // (skip 0, resets 1), and the third passes again (resets 0).
        if (skip_-- > 0) {
            return CChannelFilter::beginTransaction();
        }
        // A reset reported here never reaches the inner channel. The simulated card keeps its
        // state, and only the session believes that a reset took place.
        return resets_-- > 0 ? KESTRO::kErrResetCard : CChannelFilter::beginTransaction();
    }

  private:
    int resets_;
    int skip_;
};

// A simulated card from a description, and sessions on it whose commands are recorded.
struct Card {
    // EXPECT_TRUE records a bad description as a failure but does not stop, so card is still built
    // from whatever was parsed. The first failure shown is then the one to read.
    explicit Card(const std::string& description) {
        cns::sim::CardDescription parsed;
        std::string error;
        EXPECT_TRUE(cns::sim::ParseCardDescription(description, "test", "", parsed, error))
            << error;
        // The card is held by shared_ptr because each session gets its own channel on it. State
        // such as a verified PIN belongs to the card and can outlast the session that caused it.
        card = std::make_shared<cns::sim::SimulatedCard>(std::move(parsed));
    }
    // A session of its own on the card; resets: another program's resets before its
    // transaction number skip (from 0) begins.
    std::unique_ptr<cns::CardSession> open(int resets = 0, int skip = 0) {
        // The recorder is the outermost layer, so it sees what the session sends before the filter
        // and the simulated card do.
        auto recording = std::make_unique<KESTRO::CRecordingChannel>(std::make_unique<ResetAtBegin>(
            std::make_unique<cns::sim::SimCardChannel>(card), resets, skip));
        // The raw pointer is taken before the move, because the session owns the channel
        // afterwards. It is valid only while that session lives: after card.open()->ReadRecord()
        // the temporary session is gone and recorder must not be used.
        recorder = recording.get();
        return cns::CardSession::Over(std::move(recording));
    }

    std::shared_ptr<cns::sim::SimulatedCard> card;
    KESTRO::CRecordingChannel* recorder = nullptr;  // the last session's
};

// The personal-data file: "00001405ROSSI05MARIA" and spaces up to size bytes.
std::string RecordFile(std::size_t size, const char* options) {
    // The first six digits are a hex length, 000014 = 20, and count themselves: 6 + 2 + 5 + 2 + 5
    // = 20 characters. The spaces added by resize lie past that length, so they do not change the
    // fields. A size below 20 would cut the record itself, and 0 gives an empty file.
    std::string record = "00001405ROSSI05MARIA";
    record.resize(size, ' ');
    return std::string("file 3F00/1100/1102 ") + options + " hex:" +
           KESTRO::FormatHex(reinterpret_cast<const unsigned char*>(record.data()), record.size());
}

// P1 08 selects by path from the MF. Lc 06 covers the three file identifiers 3F00, 1100 and 1102.
const char* const kSelect = "00 A4 08 00 06 3F 00 11 00 11 02";

// Reads go in chunks of 0x80 bytes, so a file of 128 or 256 bytes ends exactly on a chunk and only
// the next read, at 0x0080 or 0x0100, meets the end. The session turns a 6B00 there into success,
// where CCNS's own read returns it. For 400 bytes the fourth read asks for 0x10 at 0x0180, 384 +
// 16 = 400, and no further read follows, so the end answer does not arise and both return 0.
TEST(CardSession, APersonalDataFileEndsAtA6B00AfterWholeChunks) {
    const struct {
        const char* name;
        std::size_t size;
        const char* options;
        long rc;                         // of the session's read
        std::size_t read;                // bytes it gives
        long libraryRc;                  // of CCNS's own read on the same card
        std::vector<std::string> reads;  // the READ BINARY commands sent
    } cases[] = {
        {"256 bytes, 6B00 at the end",
         256,
         "end=6B00",
         0,
         256,
         0x6B00,
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"}},
        {"128 bytes, 6B00 at the end",
         128,
         "end=6B00",
         0,
         128,
         0x6B00,
         {"00 B0 00 00 80", "00 B0 00 80 80"}},
        {"empty, 6B00 at once: nothing read is no end",
         0,
         "end=6B00",
         0x6B00,
         0,
         0x6B00,
         {"00 B0 00 00 80"}},
        {"256 bytes, 6282 at the end",
         256,
         "",
         0,
         256,
         0,
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"}},
        {"400 bytes",
         400,
         "end=6B00",
         0,
         400,
         0,
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80", "00 B0 01 80 10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card card(RecordFile(c.size, c.options));
        std::unique_ptr<cns::CardSession> session = card.open();
        // The text put in beforehand shows that the read replaces the caller's string. In the
        // empty case the size must be 0 although the read fails.
        std::string raw = "left over";
        EXPECT_EQ(session->ReadRecordRaw(raw), c.rc);
        EXPECT_EQ(raw.size(), c.read);
        // A record read selects its file twice before the first READ BINARY. The layout tests
        // below expect the same pair when the layout is already known, so the second SELECT is not
        // just part of the search.
        std::vector<std::string> sent = {kSelect, kSelect};
        sent.insert(sent.end(), c.reads.begin(), c.reads.end());
        // The commands are compared before ReadRecord and Run below add their own to the same
        // recorder.
        EXPECT_EQ(card.recorder->commandsHex(), sent);

        const cns::RecordRead record = session->ReadRecord();
        EXPECT_EQ(record.rc, c.rc);
        const std::vector<std::string> fields = {"ROSSI", "MARIA"};
        // A read refused by the card must give no fields at all, so the empty file with 6B00
        // expects an empty vector.
        EXPECT_EQ(record.fields, c.rc == 0 ? fields : std::vector<std::string>{});

        std::string library;
        // Run returns the lambda's code unchanged, so a 6B00 from CCNS shows up here although
        // ReadRecordRaw gave 0 for the same file. The string is cleared inside the lambda so that
        // a repeated run would not start with bytes of an earlier one.
        EXPECT_EQ(session->Run([&] {
            library.clear();
            return session->card().ReadDatiPersonaliRaw(library);
        }),
                  c.libraryRc);
    }
}

// A certificate declares its own length, unlike the padded record, so a 6B00 before that length is
// reached means missing bytes. Accepting it as the end would hand out a truncated certificate.
TEST(CardSession, ACertificateCutShortByA6B00StaysRefused) {
    // The header claims 256 + 4 bytes; the file holds 256 and answers 6B00 at its end.
    std::string der = "\x30\x82\x01\x00";
    der.resize(256, '\x01');
    Card card("file 3F00/1100/1101 end=6B00 hex:" +
              KESTRO::FormatHex(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
    std::string read;
    EXPECT_EQ(card.open()->ReadCertificate(read), 0x6B00);
}

// Each record declares its length in hex. ZZ is no hex number, and 000014 promises 20 characters
// where the second record has 18, its last field giving 3 of 5.
TEST(CardSession, RecordsThatDoNotSplitAreMalformedWithoutFields) {
    const struct {
        const char* record;
        cns::Malformed malformed;
    } cases[] = {
        {"0000ZZ05ROSSI", cns::Malformed::LengthNotHex},
        {"00001405ROSSI05MAR", cns::Malformed::ShorterThanLengths},
        {"00001405ROSSI05MARIA", cns::Malformed::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        Card card(std::string("file 3F00/1100/1102 text:") + c.record);
        const cns::RecordRead read = card.open()->ReadRecord();
        // The code stays 0 for a malformed record because the card answered normally. A caller has
        // to look at malformed as well as rc before using the fields.
        EXPECT_EQ(read.rc, 0);
        EXPECT_EQ(read.malformed, c.malformed);
        EXPECT_EQ(read.fields.size(), c.malformed == cns::Malformed::None ? 2u : 0u);
    }
}

// A card that refuses the certificate is still worth checking: the refusal goes to certificateRc,
// rc stays 0, and the checks that need no certificate keep their results.
TEST(CardSession, ChecksReadTheCertificateAndARefusalMakesItsChecksNotApplicable) {
    Card card(
        "file 3F00/1100/1102 record:X|01012026|31122035|ROSSI|MARIA|01011980|F||"
        "RSSMRA80A41H501Y\n");  // no certificate file: 6A82
    std::unique_ptr<cns::CardSession> session = card.open();
    const cns::RecordRead read = session->ReadRecord();
    ASSERT_TRUE(read.ok());
    const cns::HolderChecks checked = session->Check(cns::holder::DecodeRecord(read.fields));
    EXPECT_EQ(checked.rc, 0);
    EXPECT_EQ(checked.certificateRc, 0x6A82);
    // The record read has already settled on the classic layout, so the 6A82 for the certificate
    // starts no search of the application. The classic SELECT therefore remains the last command.
    EXPECT_EQ(card.recorder->commandsHex().back(), "00 A4 08 00 06 3F 00 11 00 11 01");
    std::vector<std::string> notApplicable;
    for (const cns::holder::Check& check : checked.checks) {
        if (check.result == cns::holder::CheckResult::NotApplicable) {
            notApplicable.push_back(check.name);
        }
    }
    // Checks that could not be made are still listed, so the number of entries is the same whether
    // or not a certificate was read.
    EXPECT_EQ(checked.checks.size(), 7u);
    EXPECT_EQ(notApplicable,
              (std::vector<std::string>{"fiscal_code_matches_certificate", "certificate_valid_now",
                                        "certificate_chain_valid"}));
}

TEST(CardSession, AConnectionErrorOfTheCertificateReadGivesNoChecks) {
    Card card("file 3F00/1100/1102 record:X\n");
    // Exchanges are counted from 0, so the fault hits the very first command. The record given to
    // Check is built by hand, which makes that command part of the certificate read.
    auto fault = std::make_unique<KESTRO::CFaultChannel>(
        std::make_unique<cns::sim::SimCardChannel>(card.card),
        KESTRO::ChannelFault{0, KESTRO::kErrRemovedCard, {}});
    const cns::HolderChecks checked =
        cns::CardSession::Over(std::move(fault))->Check(cns::holder::DecodeRecord({"X"}));
    // A lost card is told apart from a refusal by where the code lands. Here it is in rc and no
    // check is returned, so nobody can take a half-made list for a result.
    EXPECT_EQ(checked.rc, KESTRO::kErrRemovedCard);
    EXPECT_TRUE(checked.checks.empty());
}

TEST(CardSession, AResetByAnotherProgramIsRedoneAndToldOnce) {
    Card card(RecordFile(20, ""));
    // The first begin reports the reset and the second one passes. The caller sees only a
    // successful read, and TakeWasReset is the way to learn that something happened in between.
    std::unique_ptr<cns::CardSession> session = card.open(1);
    EXPECT_FALSE(session->TakeWasReset());
    std::string raw;
    EXPECT_EQ(session->ReadRecordRaw(raw), 0);
    EXPECT_EQ(raw.substr(0, 20), "00001405ROSSI05MARIA");
    EXPECT_TRUE(session->TakeWasReset());
    EXPECT_FALSE(session->TakeWasReset());  // reading cleared it
}

// Begins of transactions, counted.
class CountingBegins : public KESTRO::CChannelFilter {
  public:
    using CChannelFilter::CChannelFilter;
    long beginTransaction() override {
        // The count goes up before the call is forwarded, so it covers each attempt to begin,
        // whatever the inner channel answers.
        ++begins;
        return CChannelFilter::beginTransaction();
    }
    int begins = 0;
};

// The record and the certificate in one transaction (watch's read); a reset met in the
// certificate's read (exchange 4, its first READ BINARY)
// runs both again in a second one, and leaves what the second run read.
TEST(CardSession, OperationsRunTogetherTakeTheCardOnceAndAResetRunsThemAllAgain) {
    Card card(
        "file 3F00/1100/1102 record:X|01012026\n"
        "file 3F00/1100/1101 hex:30 03 02 01 01\n");
    // The full run has six exchanges, numbered 0 to 5. A fault at 99 therefore never fires and
    // gives the undisturbed case, while 4 strikes in the middle of the certificate read.
    for (const std::size_t resetAt : {std::size_t{99}, std::size_t{4}}) {
        SCOPED_TRACE(resetAt);
        auto counting = std::make_unique<CountingBegins>(std::make_unique<KESTRO::CFaultChannel>(
            std::make_unique<cns::sim::SimCardChannel>(card.card),
            KESTRO::ChannelFault{resetAt, KESTRO::kErrResetCard, {}}));
        CountingBegins* begins = counting.get();
        // Recording outside the fault channel means that the command which met the reset is listed
        // too.
        auto recording = std::make_unique<KESTRO::CRecordingChannel>(std::move(counting));
        KESTRO::CRecordingChannel* recorder = recording.get();
        std::unique_ptr<cns::CardSession> session = cns::CardSession::Over(std::move(recording));
        cns::RecordRead read;
        cns::HolderChecks checked;
        int runs = 0;
        // The lambda returns nothing, so RunTogether has to learn of the reset from the operations
        // run inside it. The lambda must also be fit to run twice: it assigns read and checked as
        // a whole rather than adding to them.
        EXPECT_EQ(session->RunTogether([&] {
            ++runs;
            read = session->ReadRecord();
            checked = session->Check(cns::holder::DecodeRecord(read.fields));
        }),
                  0);
        const bool reset = resetAt == 4;
        EXPECT_EQ(begins->begins, reset ? 2 : 1);
        EXPECT_EQ(runs, reset ? 2 : 1);
        EXPECT_EQ(session->TakeWasReset(), reset);
        EXPECT_EQ(read.fields, (std::vector<std::string>{"X", "01012026"}));
        EXPECT_EQ(checked.rc, 0);
        EXPECT_EQ(checked.certificate, std::string("\x30\x03\x02\x01\x01", 5));
        // For the certificate, four header bytes are read first and then the file again from
        // offset 0. The record's SELECT has already settled the layout, so the certificate is
        // selected once.
        const std::vector<std::string> once = {kSelect,
                                               kSelect,
                                               "00 B0 00 00 80",  // the record
                                               "00 A4 08 00 06 3F 00 11 00 11 01",
                                               "00 B0 00 00 04",
                                               "00 B0 00 00 80"};
        std::vector<std::string> expected = once;
        if (reset) {  // the first run up to its reset, then the whole again
            // A fault at exchange 4 leaves five commands recorded, 0 to 4, the failed one
            // included. With the repeated run that makes 5 + 6 = 11.
            expected.assign(once.begin(), once.begin() + 5);
            expected.insert(expected.end(), once.begin(), once.end());
        }
        EXPECT_EQ(recorder->commandsHex(), expected);
        // An empty function is refused before the card is taken.
        EXPECT_EQ(session->RunTogether({}), KESTRO::kErrInvalidParameter);
        EXPECT_EQ(begins->begins, reset ? 2 : 1);  // none for it
    }
}

// A group within a group joins it: a reset met before it (exchange 2, the record's READ
// BINARY) or after it (exchange 4, the certificate's first) still runs the whole outer group
// again, in one transaction each time.
TEST(CardSession, OperationsRunTogetherWithinAGroupJoinIt) {
    Card card(
        "file 3F00/1100/1102 record:X|01012026\n"
        "file 3F00/1100/1101 hex:30 03 02 01 01\n");
    for (const bool recordInside : {false, true}) {
        SCOPED_TRACE(recordInside);
        // With the record inside the inner group, the fault at 4 comes after that group has
        // already succeeded. Otherwise the fault at 2 comes before the inner group starts. In both
        // cases the inner group alone could not repeat everything that was lost.
        auto counting = std::make_unique<CountingBegins>(std::make_unique<KESTRO::CFaultChannel>(
            std::make_unique<cns::sim::SimCardChannel>(card.card),
            KESTRO::ChannelFault{
                recordInside ? std::size_t{4} : std::size_t{2}, KESTRO::kErrResetCard, {}}));
        CountingBegins* begins = counting.get();
        std::unique_ptr<cns::CardSession> session = cns::CardSession::Over(std::move(counting));
        cns::RecordRead read;
        cns::HolderChecks checked;
        int runs = 0;
        // The value -1 is no result of a successful group, so the later test for 0 also proves
        // that the inner group ran.
        long inner = -1;
        const auto check = [&] {
            checked = session->Check(cns::holder::DecodeRecord(read.fields));
        };
        EXPECT_EQ(session->RunTogether([&] {
            ++runs;
            if (recordInside) {
                inner = session->RunTogether([&] { read = session->ReadRecord(); });
                check();
            } else {
                read = session->ReadRecord();
                inner = session->RunTogether(check);
            }
        }),
                  0);
        EXPECT_EQ(inner, 0);
        EXPECT_EQ(runs, 2);
        // Two runs with one begin each make 2. An inner group that began a transaction of its own
        // would raise the count.
        EXPECT_EQ(begins->begins, 2);
        EXPECT_TRUE(session->TakeWasReset());
        EXPECT_EQ(read.rc, 0);
        EXPECT_EQ(read.fields, (std::vector<std::string>{"X", "01012026"}));
        EXPECT_EQ(checked.rc, 0);
        EXPECT_EQ(checked.certificate, std::string("\x30\x03\x02\x01\x01", 5));
    }
}

TEST(CardSession, OnlyASessionThatPresentedAPinResetsTheCardAtClose) {
    Card card("pin 1 12345\nfile 3F00/1100/1102 read-pin=1 record:A|B\n");
    // Each call opens a temporary session and closes it when the statement ends, so every call
    // also tests what closing a session without a PIN does to the card.
    const auto recordRc = [&card] { return card.open()->ReadRecord().rc; };
    std::unique_ptr<cns::CardSession> verifier = card.open();
    std::string pin = "12345";
    ASSERT_EQ(verifier->VerifyPin(1, pin), 0);
    // The verified PIN is state of the shared card, so a session that never presented it can read
    // the protected file. The second call shows that closing the first reader left that state
    // alone.
    EXPECT_EQ(recordRc(), 0);  // another session, closed without a reset
    EXPECT_EQ(recordRc(), 0);
    // This destroys the verifying session, and its close resets the card. The PIN is no longer
    // verified, hence the 6982 that follows.
    verifier.reset();
    EXPECT_EQ(recordRc(), 0x6982);
}

}  // namespace

namespace {

const char* const kClassicCertificate = "00 A4 08 00 06 3F 00 11 00 11 01";
const char* const kClassicPersonal = "00 A4 08 00 06 3F 00 11 00 11 02";
// P1 04 selects by name, and Lc 0C is the 12 bytes of the application identifier that
// kApplicationCard declares.
const char* const kEnter = "00 A4 04 00 0C A0 00 00 05 30 00 0B 10 40 01 02 1A";
// P1 09 selects by a path from the current DF, so these two commands depend on what was selected
// before. That is why kEnter comes directly before them in each expected sequence.
const char* const kAppCertificate = "00 A4 09 00 04 DA 01 C0 01";
const char* const kAppPersonal = "00 A4 09 00 04 11 00 11 02";
const char* const kReadHeader = "00 B0 00 00 04";
// The Le comes from the header just read: 30 82 00 02 declares 2 bytes of content, plus 4 of
// header, which makes 6.
const char* const kReadCertificate = "00 B0 00 00 06";
const char* const kReadRecord = "00 B0 00 00 80";

const char* const kClassicCard =
    "file 3F00/1100/1101 hex:30820002AABB\n"
    "file 3F00/1100/1102 text:00001405ROSSI05MARIA\n";
// The contents equal those of the classic card, so one set of expected results serves both
// layouts. There is no file under 3F00, which makes the classic SELECT fail and starts the search.
const char* const kApplicationCard =
    "application A000000530000B104001021A\n"
    "file DA01/C001 hex:30820002AABB\n"
    "file 1100/1102 text:00001405ROSSI05MARIA\n";

using Commands = std::vector<std::string>;

}  // namespace

// The certificate read goes on from the SELECT that found the file. Once the application is known,
// the record read no longer tries the classic path, but it enters the application again before
// each relative SELECT.
TEST(CardSessionLayouts, EachLayoutsCommandsForTheCertificateThenTheRecord) {
    const struct {
        const char* name;
        const char* card;
        const char* layout;
        Commands certificate;  // the first read: finds the layout
        Commands record;       // the second: in the layout found
    } cases[] = {
        {"classic",
         kClassicCard,
         "classic",
         {kClassicCertificate, kReadHeader, kReadCertificate},
         {kClassicPersonal, kClassicPersonal, kReadRecord}},
        {"application",
         kApplicationCard,
         "application",
         {kClassicCertificate, kEnter, kAppCertificate, kReadHeader, kReadCertificate},
         {kEnter, kAppPersonal, kEnter, kAppPersonal, kReadRecord}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Card card(c.card);
        auto session = card.open();
        // Opening a session does not look for the layout; the first read does.
        EXPECT_EQ(session->LayoutName(), "");
        std::string der;
        EXPECT_EQ(session->ReadCertificate(der), 0);
        // The explicit length is needed because the third byte is 00, which would end a plain
        // string literal after two bytes.
        EXPECT_EQ(der, std::string("\x30\x82\x00\x02\xAA\xBB", 6));
        EXPECT_EQ(card.recorder->commandsHex(), c.certificate);
        EXPECT_EQ(session->LayoutName(), c.layout);
        card.recorder->clear();
        const cns::RecordRead record = session->ReadRecord();
        EXPECT_EQ(record.rc, 0);
        EXPECT_EQ(record.fields, (std::vector<std::string>{"ROSSI", "MARIA"}));
        EXPECT_EQ(card.recorder->commandsHex(), c.record);
    }
}

// The search tries the layouts with the file that was asked for, so here it probes with the
// personal data. The first kEnter and SELECT belong to the search, the second pair to the read
// itself.
TEST(CardSessionLayouts, ARecordReadFirstFindsTheApplicationToo) {
    Card card(kApplicationCard);
    auto session = card.open();
    std::string raw;
    EXPECT_EQ(session->ReadRecordRaw(raw), 0);
    EXPECT_EQ(raw, "00001405ROSSI05MARIA");
    EXPECT_EQ(card.recorder->commandsHex(), (Commands{kClassicPersonal, kEnter, kAppPersonal,
                                                      kEnter, kAppPersonal, kReadRecord}));
}

// Answers every SELECT by its P1 (by path from the MF, by name, by path from the current DF),
// 6A82 for the others.
class SelectAnswers : public KESTRO::CCardChannel {
  public:
    SelectAnswers(std::uint16_t fromMf, std::uint16_t byName, std::uint16_t fromDf)
        : fromMf_(fromMf), byName_(byName), fromDf_(fromDf) {}
    long transmit(const unsigned char* command, std::size_t, unsigned char* response, std::size_t,
                  std::size_t* responseLength) override {
        // Only P1 is looked at, not the instruction. A READ BINARY at a low offset has P1 00 and
        // would get 6A82.
        const std::uint16_t sw = command[2] == 0x08   ? fromMf_
                                 : command[2] == 0x04 ? byName_
                                 : command[2] == 0x09 ? fromDf_
                                                      : 0x6A82;
        response[0] = static_cast<unsigned char>(sw >> 8);
        response[1] = static_cast<unsigned char>(sw & 0xFF);
        *responseLength = 2;
        // The exchange itself succeeded, so 0 is returned even for a refusal, which travels in the
        // two response bytes.
        return 0;
    }

  private:
    std::uint16_t fromMf_, byName_, fromDf_;
};

// 6A82, 6A86, 6D00 and 6E00 to the classic SELECT lead to a try of the application, while 6982
// ends the read at once. The caller gets the classic code even when the application answered
// differently: in the second case 6E00, not 6A82. Entering the application is enough to settle the
// layout, with or without the file in it.
TEST(CardSessionLayouts, WhenNoLayoutFindsAFileTheClassicAnswerIsReturnedAfterOneProbe) {
    const struct {
        const char* name;
        std::uint16_t fromMf, byName, fromDf;
        long rc;
        const char* layout;  // after the reads
        Commands certificate;
    } cases[] = {
        {"6A82 to everything", 0x6A82, 0x6A82, 0x6A82, 0x6A82, "", {kClassicCertificate, kEnter}},
        {"6E00, then 6A82 to the application",
         0x6E00,
         0x6A82,
         0x6A82,
         0x6E00,
         "",
         {kClassicCertificate, kEnter}},
        {"6D00, then 6D00", 0x6D00, 0x6D00, 0x6A82, 0x6D00, "", {kClassicCertificate, kEnter}},
        {"6A86, an application without the file",
         0x6A86,
         0x9000,
         0x6A82,
         0x6A86,
         "application",
         {kClassicCertificate, kEnter, kAppCertificate}},
        {"another refusal: no probe", 0x6982, 0x9000, 0x9000, 0x6982, "", {kClassicCertificate}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recording = std::make_unique<KESTRO::CRecordingChannel>(
            std::make_unique<SelectAnswers>(c.fromMf, c.byName, c.fromDf));
        KESTRO::CRecordingChannel* recorder = recording.get();
        auto session = cns::CardSession::Over(std::move(recording));
        std::string der;
        EXPECT_EQ(session->ReadCertificate(der), c.rc);
        EXPECT_EQ(recorder->commandsHex(), c.certificate);
        EXPECT_EQ(session->LayoutName(), c.layout);
        EXPECT_EQ(der, "");
    }
}

TEST(CardSessionLayouts, AnApplicationLackingTheCertificateStillGivesTheRecord) {
    Card card(
        "application A000000530000B104001021A\n"
        "file 1100/1102 text:00001405ROSSI05MARIA\n");
    auto session = card.open();
    std::string der;
    EXPECT_EQ(session->ReadCertificate(der), 0x6A82);
    EXPECT_EQ(card.recorder->commandsHex(),
              (Commands{kClassicCertificate, kEnter, kAppCertificate}));
    // The layout stays settled after the failed read, so the record read below goes straight to
    // the application with no classic attempt.
    EXPECT_EQ(session->LayoutName(), "application");
    card.recorder->clear();
    EXPECT_EQ(session->ReadRecord().fields, (std::vector<std::string>{"ROSSI", "MARIA"}));
    EXPECT_EQ(card.recorder->commandsHex(),
              (Commands{kEnter, kAppPersonal, kEnter, kAppPersonal, kReadRecord}));
}

TEST(CardSessionLayouts, AResetBetweenOperationsFindsTheLayoutAgain) {
    Card card(kApplicationCard);
    auto session = card.open(1, 1);  // reset before the second operation
    std::string der;
    EXPECT_EQ(session->ReadCertificate(der), 0);
    card.recorder->clear();
    std::string raw;
    EXPECT_EQ(session->ReadRecordRaw(raw), 0);
    EXPECT_EQ(raw, "00001405ROSSI05MARIA");
    // The reset discards the layout found by the certificate read. The search starts over with the
    // classic path, exactly as for a record read first on a fresh session.
    EXPECT_EQ(card.recorder->commandsHex(), (Commands{kClassicPersonal, kEnter, kAppPersonal,
                                                      kEnter, kAppPersonal, kReadRecord}));
    EXPECT_EQ(session->LayoutName(), "application");
    EXPECT_TRUE(session->TakeWasReset());
    // The probes of the search since the reset only.
    std::vector<std::string> steps;
    for (const cns::LayoutProbe& probe : session->LayoutProbes()) {
        steps.push_back(std::string(probe.layout) + " " + probe.step);
    }
    // Five SELECTs were sent but only three are probes, because the second kEnter and kAppPersonal
    // belong to the read. The earlier search for the certificate has left no entry.
    EXPECT_EQ(steps, (Commands{"classic personal data", "application enter",
                               "application personal data"}));
}

TEST(CardSessionLayouts, TheTraceTellsTheLayoutFound) {
    Card card(kApplicationCard);
    std::vector<std::string> lines;
    // The callback writes into lines by reference, so lines is declared before the session and
    // outlives it.
    auto session = cns::CardSession::Over(std::make_unique<cns::sim::SimCardChannel>(card.card), 0,
                                          [&](const std::string& line) { lines.push_back(line); });
    std::string der;
    EXPECT_EQ(session->ReadCertificate(der), 0);
    // ASSERT stops the test here, since the lines below index up to 4 and a shorter vector would
    // be read past its end.
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(lines[0], std::string("> ") + kClassicCertificate);
    EXPECT_EQ(lines[1], "< 6A 82");
    EXPECT_EQ(lines[2], std::string("> ") + kEnter);
    EXPECT_EQ(lines[3],
              "< 6F 12 83 02 3F 00 84 0C A0 00 00 05 30 00 0B 10 40 01 02 1A 90 00");  // its FCI
    // The layout is reported right after the application is entered, before its certificate is
    // selected.
    EXPECT_EQ(lines[4], "layout application");
}
