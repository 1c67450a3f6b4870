// The library over the PC/SC channel: pcscd, the vpcd reader and the simulated card in its
// own process. Runs inside scripts/pcsc-sandbox.sh, which provides pcscd.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "DemoCard.h"
#include "Operations.h"
#include "PcscRig.h"

namespace {

using namespace cns::e2e;

// Puts all the bytes in one string inside a one-element list, so an EXPECT_EQ against the data
// read compares length and content together, embedded zero bytes included.
std::vector<std::string> Bytes(const std::vector<unsigned char>& v) {
    return {std::string(v.begin(), v.end())};
}

// One card process serves the whole test and its log accumulates, so the order of the calls below
// fixes the order of the expected commands. Adding or moving an operation means changing that list
// too.
TEST(EndToEnd, EveryOperationWithTheExactCommandsTheCardSaw) {
    Session s;
    ASSERT_TRUE(s.ready());
    CardProcess& card = s.card;
    CCNS& cns = s.cns;
    const cns::sim::CardDescription demo = cns::sim::DemoCard();

    std::string pin = cns::sim::kDemoPin;
    EXPECT_EQ(cns.VerifyPIN(cns::sim::kDemoPinReference, pin), 0);
    std::string certificate;
    EXPECT_EQ(cns.ReadCertificato(certificate), 0);
    EXPECT_EQ(Bytes(demo.files[0].contents), std::vector<std::string>{certificate});
    std::string raw;
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);
    EXPECT_EQ(Bytes(demo.files[1].contents), std::vector<std::string>{raw});
    std::vector<std::string> fields;
    EXPECT_EQ(cns.ReadDatiPersonali(fields), 0);
    // An ASSERT, because fields[4] below would be out of range on a shorter result.
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[4], "MARIA");

    // The size decides the READ BINARY sequence below: 7 x 128 = 896 = 0x0380 is the offset of the
    // last read, and the remaining 53 bytes are its length, 0x35. The ASSERT stops the test here
    // if the demo certificate changes size, before a confusing mismatch in the list.
    const std::size_t certSize = demo.files[0].contents.size();  // 949: 7 full chunks + 53
    ASSERT_EQ(certSize, 949u);
    // The card logs the eight data bytes of VERIFY as asterisks. The certificate takes a SELECT, a
    // 4-byte read of the header, then chunks that start again from offset 0. The personal data
    // file is selected twice before its read, and both ReadDatiPersonaliRaw and ReadDatiPersonali
    // go through that whole sequence, hence the two identical groups of three at the end.
    const std::vector<std::string> expected = {"00 20 00 81 08 ** ** ** ** ** ** ** **",
                                               kSelectCert,
                                               "00 B0 00 00 04",
                                               "00 B0 00 00 80",
                                               "00 B0 00 80 80",
                                               "00 B0 01 00 80",
                                               "00 B0 01 80 80",
                                               "00 B0 02 00 80",
                                               "00 B0 02 80 80",
                                               "00 B0 03 00 80",
                                               "00 B0 03 80 35",
                                               kSelectPersonal,
                                               kSelectPersonal,
                                               "00 B0 00 00 80",  // the 124-byte record: one chunk
                                               kSelectPersonal,
                                               kSelectPersonal,
                                               "00 B0 00 00 80"};
    EXPECT_EQ(card.commands(), expected);
    // These are the ASCII codes of 1 to 5 in hex. The search runs over the full log text, not just
    // the parsed command list.
    EXPECT_EQ(card.log().find("31 32 33 34 35"), std::string::npos);  // the PIN never shows
}

// Under T=0 the data of a read is fetched by a separate GET RESPONSE (C0), so the 4-byte header
// read appears as two commands.
TEST(EndToEnd, T0CardNeedsGetResponseAndResends) {
    Session s({"--t0"});
    ASSERT_TRUE(s.ready());
    CardProcess& card = s.card;
    CCNS& cns = s.cns;
    std::string certificate, raw;
    EXPECT_EQ(cns.ReadCertificato(certificate), 0);
    EXPECT_EQ(Bytes(cns::sim::DemoCard().files[0].contents), std::vector<std::string>{certificate});
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);  // 124 bytes: the read of 128 crosses the end
    EXPECT_EQ(Bytes(cns::sim::DemoCard().files[1].contents), std::vector<std::string>{raw});
    const std::vector<std::string> seen = card.commands();
    // Guards the fixed indexes and the seen.end() - 5 below.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[1], "00 B0 00 00 04");
    EXPECT_EQ(seen[2], "00 C0 00 00 04");
    // The last five commands are the raw personal data read. Asking for 0x80 = 128 bytes of a
    // 124-byte file makes the command go out again with the exact length, 0x7C = 124, and GET
    // RESPONSE then collects those 124 bytes.
    const std::vector<std::string> tail(seen.end() - 5, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{kSelectPersonal, kSelectPersonal, "00 B0 00 00 80",
                                              "00 B0 00 00 7C", "00 C0 00 00 7C"}));
}

TEST(EndToEnd, TwoReadersEachWithItsCard) {
    // Declared before the card processes, so it is destroyed after them and the description stays
    // on disk while the second card runs. Its record has just two fields, which tells its data
    // apart from the demo card's.
    const TempFile desc("second.txt", "pin 1 2468\nfile 3F00/1100/1102 record:BIANCHI|LUCA\n");
    CardProcess first(0);
    CardProcess second(1, {"--card", desc.path});
    ASSERT_TRUE(first.present());
    ASSERT_TRUE(second.present());

    std::vector<KESTRO::ReaderInfo> readers;
    ASSERT_EQ(KESTRO::ListReaders(readers), 0);
    ASSERT_EQ(readers.size(), 2u);
    EXPECT_TRUE(readers[0].cardPresent && readers[1].cardPresent);

    auto one = Open("00 00");  // unique substrings
    auto two = Open("00 01");
    // Both connections must exist before their raw pointers go to CCNS.
    ASSERT_TRUE(one && two);
    std::vector<std::string> a, b;
    EXPECT_EQ(CCNS(one.get()).ReadDatiPersonali(a), 0);
    EXPECT_EQ(CCNS(two.get()).ReadDatiPersonali(b), 0);
    // at() throws on a short result, which fails the test instead of reading out of range.
    EXPECT_EQ(a.at(3), "ROSSI");
    EXPECT_EQ(b, (std::vector<std::string>{"BIANCHI", "LUCA"}));

    // A name fragment that matches both readers is refused with kErrInvalidValue rather than
    // resolved to one of them, while a fragment that matches none gives kErrUnknownReader.
    std::unique_ptr<KESTRO::CSmartCardConnection> none;
    KESTRO::PcscOpenOptions ambiguous;
    ambiguous.reader = "Virtual";
    EXPECT_EQ(KESTRO::OpenPcscConnection(ambiguous, none), KESTRO::kErrInvalidValue);
    KESTRO::PcscOpenOptions unknown;
    unknown.reader = "No Such Reader";
    EXPECT_EQ(KESTRO::OpenPcscConnection(unknown, none), KESTRO::kErrUnknownReader);
}

// The card sits in the second reader, so an open without a reader name has to pass over the empty
// first one, and the name it reports back proves which was chosen.
TEST(EndToEnd, FirstReaderWithACardAndBoundedWaitForOne) {
    CardProcess card(1);
    ASSERT_TRUE(card.present());
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    std::string used;
    EXPECT_EQ(KESTRO::OpenPcscConnection(KESTRO::PcscOpenOptions{}, connection, &used), 0);
    EXPECT_EQ(used, kReader1);
    card.stop();

    KESTRO::PcscOpenOptions wait;
    // With the card gone the open should give up after about 500 ms; the 3 second limit leaves
    // room for a slow machine yet still catches a wait that ignores its timeout.
    wait.timeoutMs = 500;
    std::unique_ptr<KESTRO::CSmartCardConnection> none;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTRO::OpenPcscConnection(wait, none), KESTRO::kErrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(EndToEnd, TransactionAroundOperations) {
    Session s;
    ASSERT_TRUE(s.ready());
    CCNS& cns = s.cns;
    // Declared after the session, so it ends before the connection it refers to is destroyed.
    KESTRO::CCardTransaction transaction(*s.connection);
    EXPECT_EQ(transaction.status(), 0);
    std::string pin = cns::sim::kDemoPin, raw;
    EXPECT_EQ(cns.VerifyPIN(1, pin), 0);
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);
}

// The card leaves at command k of each operation: a non-zero result within a bounded
// time, what was appended before k stays, and the next operation fails too.
TEST(EndToEndFault, CardRemovedDuringEachOperation) {
    // removeAt counts commands from 1, and kept is the number of bytes left in the output. For the
    // certificate, command 1 is the SELECT, 2 the header and 3 the first chunk, so removal at 7
    // hits chunk 5 and keeps 4 x 128 = 512 bytes. The header read adds nothing to the output.
    const struct {
        const char* name;
        cns::test::Operation operation;
        int removeAt;
        std::size_t kept;
    } cases[] = {
        {"VerifyPIN", cns::test::Operation::VerifyPIN, 1, 0},
        {"ReadCertificato at SELECT", cns::test::Operation::ReadCertificato, 1, 0},
        {"ReadCertificato at the header", cns::test::Operation::ReadCertificato, 2, 0},
        {"ReadCertificato at chunk 1", cns::test::Operation::ReadCertificato, 3, 0},
        {"ReadCertificato at chunk 2", cns::test::Operation::ReadCertificato, 4, 128},
        {"ReadCertificato at chunk 5", cns::test::Operation::ReadCertificato, 7, 512},
        {"ReadDatiPersonaliRaw at SELECT 2", cns::test::Operation::ReadDatiPersonaliRaw, 2, 0},
        {"ReadDatiPersonaliRaw at the read", cns::test::Operation::ReadDatiPersonaliRaw, 3, 0},
        {"ReadDatiPersonali at the read", cns::test::Operation::ReadDatiPersonali, 3, 0},
    };
    for (const auto& c : cases) {
        // A new card process for each case, so the command count starts from zero and the previous
        // removal has no effect.
        Session s({"--remove-after", std::to_string(c.removeAt)});
        ASSERT_TRUE(s.ready()) << c.name;
        std::string out;
        std::vector<std::string> fields;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(
            cns::test::RunOperation(c.operation, s.cns, cns::test::OperationInput{}, out, fields),
            0)
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(out.size(), c.kept) << c.name;
        EXPECT_TRUE(fields.empty()) << c.name;
        std::string more;  // and the card stays gone: an error at once, no hang
        EXPECT_NE(s.cns.ReadDatiPersonaliRaw(more), 0) << c.name;
        EXPECT_TRUE(more.empty()) << c.name;
    }
}

TEST(EndToEndFault, PcscdStoppedDuringAnOperation) {
    // The card holds its answer to APDU 4 (the certificate's second chunk) while pcscd dies.
    Session s({"--pause-at", "4:3000"});
    ASSERT_TRUE(s.ready());
    // Checked before the thread starts: a failed ASSERT returns from the test, and destroying a
    // joinable std::thread would terminate the program.
    const char* pid = std::getenv("CNS_PCSCD_PID");
    ASSERT_NE(pid, nullptr);
    // Kill pcscd once the card holds APDU 4 (bounded wait for it in the card's log).
    std::thread killer([pid, &s] {
        // If the fourth command does not show up in 5 seconds, pcscd is killed anyway, so the test
        // fails on its checks instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (s.card.commands().size() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(std::atoi(pid), SIGKILL);
    });
    // Starts non-empty to show that the read appends to the caller's string and leaves the earlier
    // content in place on failure.
    std::string certificate = "kept";
    const auto start = std::chrono::steady_clock::now();
    // An EXPECT, so the join below is reached even on failure; the thread uses the session by
    // reference.
    EXPECT_NE(s.cns.ReadCertificato(certificate), 0);
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The 4 bytes of "kept" plus the first chunk of 128; the second chunk was still pending when
    // pcscd died.
    EXPECT_EQ(certificate.size(), 4u + 128u);
    std::string more;
    EXPECT_NE(s.cns.ReadDatiPersonaliRaw(more), 0);  // pcscd is gone: an error, at once
}

}  // namespace
