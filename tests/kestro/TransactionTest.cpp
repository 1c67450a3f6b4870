// Transactions and the runner of an operation on the card: the exact calls a channel sees
// when another application holds or resets the card.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CNS.h"
#include "DemoCard.h"
#include "ScriptedCard.h"
#include "SimCardChannel.h"

using namespace cns::test;

namespace {

using KESTRO::kErrNoSmartcard;
using KESTRO::kErrRemovedCard;
using KESTRO::kErrResetCard;
using KESTRO::kErrServiceStopped;
using KESTRO::kErrSharingViolation;

// SELECT with P1 08, a path from the MF: the six bytes 3F00/1100/1102. One run of the
// personal-data read sends it twice before its READ, so the expected call lists below hold it in
// pairs.
const char* const kSelect = "00 A4 08 00 06 3F 00 11 00 11 02";
// READ BINARY at offset 0 for 0x80 = 128 bytes, the first chunk of the file.
const char* const kRead = "00 B0 00 00 80";

// The answers of ReadDatiPersonaliRaw on a card whose record is "RECORD".
std::vector<Step> Personal() {
    // One step for each command of a run: two SELECTs, then a READ that gives six bytes with 6282.
    // That warning ends the read, so no second READ follows and three steps suffice.
    return {Reply(0x9000), Reply(0x9000), Reply(Hex("52 45 43 4F 52 44"), 0x6282)};
}

// Joins scripts in order, to play one run followed by its redo on the same card: a redo goes on in
// the script where the first run stopped.
std::vector<Step> Concat(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(RunInTransaction, SharingAndResetRules) {
    // The reset strikes at the third command, when both SELECTs have already succeeded, so a redo
    // has to select the file again and cannot go on from the READ.
    const std::vector<Step> resetAtRead = {Reply(0x9000), Reply(0x9000), Fail(kErrResetCard)};
    const struct {
        const char* name;
        // Results handed out one by one to the calls of each kind. Once a list is empty the call
        // succeeds: two violations in begins mean that the third begin holds the card.
        std::vector<long> begins, ends, reconnects;
        std::vector<Step> script;
        // The time for which sharing violations are waited out. With 0 there is a single attempt,
        // and an error other than a sharing violation is returned at once whatever the wait.
        unsigned long waitMs;
        // Either a connection error or the card's status word, in one number; 0 is success.
        long result;
        // Whether a reset was met at all. It is true also where the reconnection or the second
        // attempt then fails.
        bool reset;
        // Transaction calls and commands in one list, so that their order among each other is
        // checked too: "end" has to come before "reconnect", and a new "begin" after it.
        std::vector<std::string> calls;
        std::string record;
    } cases[] = {
        {"held at once",
         {},
         {},
         {},
         Personal(),
         0,
         0,
         false,
         {"begin", kSelect, kSelect, kRead, "end"},
         "RECORD"},
        {"sharing violation twice, then held",
         {kErrSharingViolation, kErrSharingViolation},
         {},
         {},
         Personal(),
         1000,
         0,
         false,
         {"begin", "begin", "begin", kSelect, kSelect, kRead, "end"},
         "RECORD"},
        // 120 ms of waiting: sleeps of 50, 50 and 20 ms between four attempts.
        {"sharing violation beyond the wait",
         std::vector<long>(9, kErrSharingViolation),
         {},
         {},
         Personal(),
         120,
         kErrSharingViolation,
         false,
         {"begin", "begin", "begin", "begin"},
         ""},
        {"sharing violation and no wait",
         {kErrSharingViolation},
         {},
         {},
         Personal(),
         0,
         kErrSharingViolation,
         false,
         {"begin"},
         ""},
        {"begin fails otherwise",
         {kErrServiceStopped},
         {},
         {},
         Personal(),
         1000,
         kErrServiceStopped,
         false,
         {"begin"},
         ""},
        {"reset at begin: reconnect, begin again",
         {kErrResetCard},
         {},
         {},
         Personal(),
         0,
         0,
         true,
         {"begin", "reconnect", "begin", kSelect, kSelect, kRead, "end"},
         "RECORD"},
        {"reset at begin, reconnect fails",
         {kErrResetCard},
         {},
         {kErrNoSmartcard},
         Personal(),
         0,
         kErrNoSmartcard,
         true,
         {"begin", "reconnect"},
         ""},
        {"reset at begin twice",
         {kErrResetCard, kErrResetCard},
         {},
         {},
         Personal(),
         0,
         kErrResetCard,
         true,
         {"begin", "reconnect", "begin"},
         ""},
        {"reconnect waits out a sharing violation",
         {kErrResetCard},
         {},
         {kErrSharingViolation},
         Personal(),
         1000,
         0,
         true,
         {"begin", "reconnect", "reconnect", "begin", kSelect, kSelect, kRead, "end"},
         "RECORD"},
        {"reset during the operation: one redo",
         {},
         {kErrResetCard},
         {},
         Concat({resetAtRead, Personal()}),
         0,
         0,
         true,
         {"begin", kSelect, kSelect, kRead, "end", "reconnect", "begin", kSelect, kSelect, kRead,
          "end"},
         "RECORD"},
        {"reset during the operation twice",
         {},
         {},
         {},
         Concat({resetAtRead, resetAtRead}),
         0,
         kErrResetCard,
         true,
         {"begin", kSelect, kSelect, kRead, "end", "reconnect", "begin", kSelect, kSelect, kRead,
          "end"},
         ""},
        {"reset during the operation, reconnect fails",
         {},
         {},
         {kErrNoSmartcard},
         resetAtRead,
         0,
         kErrNoSmartcard,
         true,
         {"begin", kSelect, kSelect, kRead, "end", "reconnect"},
         ""},
        {"card removed during the operation: no redo",
         {},
         {},
         {},
         {Reply(0x9000), Fail(kErrRemovedCard)},
         0,
         kErrRemovedCard,
         false,
         {"begin", kSelect, kSelect, "end"},
         ""},
        // The data arrived whole: kept, but the failure to end is not hidden.
        {"ending fails after a complete operation",
         {},
         {kErrServiceStopped},
         {},
         Personal(),
         0,
         kErrServiceStopped,
         false,
         {"begin", kSelect, kSelect, kRead, "end"},
         "RECORD"},
        {"the card's refusal outranks an error of ending",
         {},
         {kErrServiceStopped},
         {},
         {Reply(0x6A82)},
         0,
         0x6A82,
         false,
         {"begin", kSelect, "end"},
         ""},
    };
    for (const auto& c : cases) {
        ScriptedConnection sc(c.script);
        sc.card->begins = c.begins;
        sc.card->ends = c.ends;
        sc.card->reconnects = c.reconnects;
        CCNS cns(sc.connection.get());
        // Replaced by the operation when it runs. Where no begin succeeds it never runs and this
        // value stays, which is why the comparison below depends on runs.
        std::string record = "stale";
        int runs = 0;
        // Starts as the opposite of what is expected, so a flag that is left unwritten fails the
        // test in either direction.
        bool reset = !c.reset;
        // With a reset at the READ the first run ends with kErrResetCard, the card is reconnected
        // and the whole operation runs once more; the result is that of the second run. A second
        // reset is returned and not redone again.
        const long rc = KESTRO::RunInTransaction(
            *sc.connection, c.waitMs,
            [&] {
                ++runs;
                // A redo calls this lambda again, so it must start from nothing each time;
                // otherwise what an earlier run left could pass for the result.
                record.clear();
                return cns.ReadDatiPersonaliRaw(record);
            },
            &reset);
        EXPECT_EQ(rc, c.result) << c.name;
        EXPECT_EQ(reset, c.reset) << c.name;
        EXPECT_EQ(sc.card->calls(), c.calls) << c.name;
        if (runs > 0) {
            EXPECT_EQ(record, c.record) << c.name;
        }
        // Steps left over do not count: where begin fails the whole script stays unused and this
        // is still 0.
        EXPECT_EQ(sc.card->unscripted(), 0) << c.name;
    }
}

TEST(RunInTransaction, RefusesWhatItCannotRun) {
    ScriptedConnection sc;
    // Starts true to show that the flag is written even when the operation is refused.
    bool reset = true;
    // The null operation is refused before the card is touched, as the empty list of calls shows.
    EXPECT_EQ(KESTRO::RunInTransaction(*sc.connection, 0, nullptr, &reset),
              KESTRO::kErrInvalidParameter);
    EXPECT_FALSE(reset);
    EXPECT_TRUE(sc.card->calls().empty());

    // A connection without a channel. The error comes at once in spite of the wait of 1000 ms, and
    // the operation must not run.
    KESTRO::CSmartCardConnection none(nullptr);
    bool ran = false;
    EXPECT_EQ(KESTRO::RunInTransaction(
                  none, 1000, [&ran] { return ran = true, 0L; }, nullptr),
              KESTRO::kErrInvalidHandle);
    EXPECT_FALSE(ran);
}

TEST(RunInTransaction, AnExceptionEndsTheTransactionAndPropagates) {
    // Six bytes 58 are the text "XXXXXX". The commands themselves succeed; the failure comes only
    // when the text is split into fields.
    ScriptedConnection sc({Reply(0x9000), Reply(0x9000), Reply(Hex("58 58 58 58 58 58"), 0x6282)});
    CCNS cns(sc.connection.get());
    std::vector<std::string> fields;
    // "XXXXXX" is no hex length: ReadDatiPersonali throws -1.
    EXPECT_THROW(KESTRO::RunInTransaction(
                     *sc.connection, 0, [&] { return cns.ReadDatiPersonali(fields); }, nullptr),
                 int);
    // The "end" was sent while the exception passed through. Without it the card would stay held
    // against other applications.
    EXPECT_EQ(sc.card->calls(),
              (std::vector<std::string>{"begin", kSelect, kSelect, kRead, "end"}));
}

TEST(RunInTransaction, OnAChannelWithoutSharingJustRuns) {
    auto connection =
        cns::sim::Connect(std::make_shared<cns::sim::SimulatedCard>(cns::sim::DemoCard()));
    CCNS cns(connection.get());
    std::string certificate, lone;
    bool reset = true;
    // The same read once inside a transaction and once without must give the same bytes, and no
    // reset is reported.
    EXPECT_EQ(KESTRO::RunInTransaction(
                  *connection, 0, [&] { return cns.ReadCertificato(certificate); }, &reset),
              0);
    EXPECT_FALSE(reset);
    ASSERT_EQ(cns.ReadCertificato(lone), 0);
    EXPECT_EQ(certificate, lone);
    EXPECT_EQ(certificate.size(), 949u);
}

// The constructor begins the transaction and status() keeps the result of that. Each block looks
// at the calls after the inner scope has closed, so that those of the destructor are included.
TEST(CardTransaction, EndReportsOnceAndTheDestructorEndsOnlyWhatIsHeld) {
    {  // end() reports the channel's error; afterwards there is nothing left to end
        ScriptedConnection sc;
        sc.card->ends = {kErrRemovedCard};
        {
            KESTRO::CCardTransaction transaction(*sc.connection);
            EXPECT_EQ(transaction.status(), 0);
            EXPECT_EQ(transaction.end(), kErrRemovedCard);
            // An end that failed counts as done: neither a second end() nor the destructor tries
            // it again, and the error is reported only once.
            EXPECT_EQ(transaction.end(), 0);
        }
        EXPECT_EQ(sc.card->calls(), (std::vector<std::string>{"begin", "end"}));
    }
    {  // the destructor ends a transaction nobody ended
        ScriptedConnection sc;
        { KESTRO::CCardTransaction transaction(*sc.connection); }
        EXPECT_EQ(sc.card->calls(), (std::vector<std::string>{"begin", "end"}));
    }
    {  // a transaction that was not begun is never ended
        ScriptedConnection sc;
        sc.card->begins = {kErrSharingViolation};
        {
            KESTRO::CCardTransaction transaction(*sc.connection);
            EXPECT_EQ(transaction.status(), kErrSharingViolation);
            // There is nothing to end, so this gives 0 and sends nothing. The failure to begin is
            // told by status() alone, which callers must look at first.
            EXPECT_EQ(transaction.end(), 0);
        }
        EXPECT_EQ(sc.card->calls(), (std::vector<std::string>{"begin"}));
    }
    KESTRO::CSmartCardConnection none(nullptr);
    // Declared after the connection it refers to, and so destroyed before it.
    KESTRO::CCardTransaction transaction(none);
    EXPECT_EQ(transaction.status(), KESTRO::kErrInvalidHandle);
    EXPECT_EQ(transaction.end(), 0);
}

}  // namespace
