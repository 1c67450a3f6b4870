// Programs sharing one reader over pcscd: transactions keep their commands apart, an
// exclusive holder is waited for (bounded), a reset by another program is recovered from,
// and the disposition at close decides what the next program finds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PcscRig.h"
#include "SimulatedCard.h"

namespace {

using namespace cns::e2e;
using KESTRO::Disposition;

const char* const kVerify = "00 20 00 81 08 ** ** ** ** ** ** ** **";
const char* const kReadRecord = "00 B0 00 00 80";
// A card whose personal-data record can be read only after VERIFY of PIN 1.
const char* const kProtectedCard =
    "pin 1 12345\n"
    "file 3F00/1100/1102 read-pin=1 record:ROSSI|MARIA\n";
const std::string kRecord = "00001405ROSSI05MARIA";
constexpr unsigned long kWaitMs = 5000;

long Verify(KESTRO::CSmartCardConnection& connection, bool* wasReset) {
    CCNS cns(&connection);
    return KESTRO::RunInTransaction(
        connection, kWaitMs,
        [&cns] {
            std::string pin = "12345";
            return cns.VerifyPIN(1, pin);
        },
        wasReset);
}

long ReadRecord(KESTRO::CSmartCardConnection& connection, std::string& record, bool* wasReset) {
    CCNS cns(&connection);
    return KESTRO::RunInTransaction(
        connection, kWaitMs,
        [&] {
            record.clear();
            return cns.ReadDatiPersonaliRaw(record);
        },
        wasReset);
}

// The three reads, each as bytes to compare (the split fields joined).
using Read = long (*)(CCNS&, std::string&);
const Read kReads[] = {
    [](CCNS& cns, std::string& out) { return cns.ReadCertificato(out); },
    [](CCNS& cns, std::string& out) { return cns.ReadDatiPersonaliRaw(out); },
    [](CCNS& cns, std::string& out) {
        std::vector<std::string> fields;
        const long rc = cns.ReadDatiPersonali(fields);
        for (const std::string& field : fields) {
            out += field + "|";
        }
        return rc;
    },
};

TEST(Sharing, ThreadsOnOneReaderEachGetTheirOwnFiles) {
    Session s;
    ASSERT_TRUE(s.ready());
    std::vector<std::string> lone(3);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(kReads[k](s.cns, lone[k]), 0) << k;
    }
    ASSERT_EQ(lone[0].size(), 949u);
    ASSERT_EQ(lone[1].size(), 124u);

    constexpr int kThreads = 4, kRounds = 12;
    std::atomic<int> wrong{0}, failed{0}, rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto connection = Open(kReader0);
            if (!connection) {
                ++failed;
                return;
            }
            CCNS cns(connection.get());
            for (int i = 0; i < kRounds; ++i) {
                const int k = (t + i) % 3;  // the threads' reads interleave
                std::string bytes;
                long rc = 0;
                try {  // another file's bytes can make the split throw
                    rc = KESTRO::RunInTransaction(
                        *connection, kWaitMs,
                        [&] {
                            bytes.clear();
                            return kReads[k](cns, bytes);
                        },
                        nullptr);
                } catch (...) {
                    bytes = "thrown";
                }
                failed += rc != 0;
                wrong += rc == 0 && bytes != lone[k];
                ++rounds;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(rounds.load(), kThreads * kRounds);
}

TEST(Sharing, AnExclusiveHolderIsWaitedForWithinTheBound) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());
    RawHandle holder;
    OtherProgram other([&holder] { return holder.connect(kReader0, SCARD_SHARE_EXCLUSIVE); },
                       [&holder] { holder.disconnect(SCARD_LEAVE_CARD); });
    ASSERT_EQ(other.result(), 0);

    for (unsigned long waitMs : {0ul, 200ul}) {
        KESTRO::PcscOpenOptions options;
        options.reader = kReader0;
        options.sharingWaitMs = waitMs;
        std::unique_ptr<KESTRO::CSmartCardConnection> none;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(KESTRO::OpenPcscConnection(options, none), KESTRO::kErrSharingViolation)
            << waitMs;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << waitMs;
        EXPECT_EQ(none, nullptr);
    }

    // Released while the open waits: it then succeeds.
    std::thread releaser([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.release();
    });
    KESTRO::PcscOpenOptions options;
    options.sharingWaitMs = 10000;
    auto connection = Open(kReader0, options);
    releaser.join();
    ASSERT_NE(connection, nullptr);
    std::string record;
    EXPECT_EQ(ReadRecord(*connection, record, nullptr), 0);
    EXPECT_EQ(record.size(), 124u);
}

TEST(Sharing, AResetByAnotherProgramIsReportedAndTheOperationRuns) {
    const TempFile description("protected.txt", kProtectedCard);
    CardProcess card(0, {"--card", description.path});
    ASSERT_TRUE(card.present());
    auto connection = Open(kReader0);
    ASSERT_NE(connection, nullptr);
    bool wasReset = true;
    std::string record;
    EXPECT_EQ(Verify(*connection, &wasReset), 0);
    EXPECT_FALSE(wasReset);
    EXPECT_EQ(ReadRecord(*connection, record, &wasReset), 0);
    EXPECT_FALSE(wasReset);
    EXPECT_EQ(record, kRecord);

    {
        RawHandle resetter;
        OtherProgram other([&resetter] { return resetter.connect(kReader0, SCARD_SHARE_SHARED); },
                           [&resetter] { resetter.disconnect(SCARD_RESET_CARD); });
        ASSERT_EQ(other.result(), 0);
        other.release();
    }

    // The reset cleared the verified PIN: the read runs, and the card refuses it.
    EXPECT_EQ(ReadRecord(*connection, record, &wasReset), 0x6982);
    EXPECT_TRUE(wasReset);
    EXPECT_EQ(ReadRecord(*connection, record, &wasReset), 0x6982);
    EXPECT_FALSE(wasReset);  // reconnected once, for good
    EXPECT_EQ(Verify(*connection, &wasReset), 0);
    EXPECT_EQ(ReadRecord(*connection, record, &wasReset), 0);
    EXPECT_EQ(record, kRecord);
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{kVerify, kSelectPersonal, kSelectPersonal, kReadRecord,
                                        kSelectPersonal, kSelectPersonal, kReadRecord,
                                        kSelectPersonal, kSelectPersonal, kReadRecord, kVerify,
                                        kSelectPersonal, kSelectPersonal, kReadRecord}));
}

// Another program asks for a reset while the card holds its answer to a command of a read:
// pcscd defers the reset until the transaction ends, so the read completes whole, and the
// next operation finds the card reset.
TEST(Sharing, AResetAskedForDuringAnOperationWaitsForItsEnd) {
    const TempFile description("protected.txt", kProtectedCard);
    CardProcess card(0, {"--card", description.path, "--pause-at", "3:1000"});
    ASSERT_TRUE(card.present());
    auto connection = Open(kReader0);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Verify(*connection, nullptr), 0);
    RawHandle resetter;
    OtherProgram other([&resetter] { return resetter.connect(kReader0, SCARD_SHARE_SHARED); },
                       [&resetter] { resetter.disconnect(SCARD_RESET_CARD); });
    ASSERT_EQ(other.result(), 0);
    // Released once the card holds command 3 (the second SELECT), bounded.
    std::thread reset([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (card.commands().size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        other.release();
    });
    std::string record;
    bool wasReset = true;
    EXPECT_EQ(ReadRecord(*connection, record, &wasReset), 0);
    reset.join();
    EXPECT_FALSE(wasReset);
    EXPECT_EQ(record, kRecord);
    EXPECT_EQ(ReadRecord(*connection, record, &wasReset), 0x6982);
    EXPECT_TRUE(wasReset);
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{kVerify, kSelectPersonal, kSelectPersonal, kReadRecord,
                                        kSelectPersonal, kSelectPersonal, kReadRecord}));
}

TEST(Sharing, TheDispositionDecidesWhatTheNextProgramFinds) {
    const TempFile description("protected.txt", kProtectedCard);
    CardProcess card(0, {"--card", description.path});
    ASSERT_TRUE(card.present());
    // Open throughout, so that pcscd does not power the card off between the programs.
    auto keeper = Open(kReader0);
    ASSERT_NE(keeper, nullptr);
    const struct {
        Disposition atOpen, later;
        long nextRead;
    } cases[] = {
        {Disposition::Leave, Disposition::Leave, 0},
        {Disposition::Reset, Disposition::Reset, 0x6982},
        {Disposition::Unpower, Disposition::Unpower, 0x6982},
        {Disposition::Leave, Disposition::Reset, 0x6982},  // set on the open channel
        {Disposition::Reset, Disposition::Leave, 0},
        {static_cast<Disposition>(7), static_cast<Disposition>(7), 0x6982},  // no such value
    };
    for (const auto& c : cases) {
        const int which = static_cast<int>(c.atOpen) * 10 + static_cast<int>(c.later);
        {
            KESTRO::PcscOpenOptions options;
            options.disposition = c.atOpen;
            auto first = Open(kReader0, options);
            ASSERT_NE(first, nullptr) << which;
            ASSERT_EQ(Verify(*first, nullptr), 0) << which;
            if (c.later != c.atOpen) {
                first->channel()->setDisposition(c.later);
            }
        }
        auto next = Open(kReader0);
        ASSERT_NE(next, nullptr) << which;
        std::string record;
        bool wasReset = true;
        EXPECT_EQ(ReadRecord(*next, record, &wasReset), c.nextRead) << which;
        EXPECT_FALSE(wasReset) << which;  // a new connection finds the card as it is
        EXPECT_EQ(record, c.nextRead == 0 ? kRecord : "") << which;
        // The program that stayed connected is told of the reset.
        EXPECT_EQ(ReadRecord(*keeper, record, &wasReset), c.nextRead) << which;
        EXPECT_EQ(wasReset, c.nextRead != 0) << which;
    }
}

}  // namespace
