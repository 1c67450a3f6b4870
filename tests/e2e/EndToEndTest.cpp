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
#include "PcscRig.h"

namespace {

using namespace cns_e2e;

std::vector<std::string> Bytes(const std::vector<unsigned char>& v) {
    return {std::string(v.begin(), v.end())};
}

TEST(EndToEnd, EveryOperationWithTheExactCommandsTheCardSaw) {
    Session s;
    ASSERT_TRUE(s.ready());
    CardProcess& card = s.card;
    CCNS& cns = s.cns;
    const cns_sim::CardDescription demo = cns_sim::DemoCard();

    std::string pin = cns_sim::kDemoPin;
    EXPECT_EQ(cns.VerifyPIN(cns_sim::kDemoPinReference, pin), 0);
    std::string certificate;
    EXPECT_EQ(cns.ReadCertificato(certificate), 0);
    EXPECT_EQ(Bytes(demo.files[0].contents), std::vector<std::string>{certificate});
    std::string raw;
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);
    EXPECT_EQ(Bytes(demo.files[1].contents), std::vector<std::string>{raw});
    std::vector<std::string> fields;
    EXPECT_EQ(cns.ReadDatiPersonali(fields), 0);
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[4], "MARIA");

    const std::size_t certSize = demo.files[0].contents.size();  // 949: 7 full chunks + 53
    ASSERT_EQ(certSize, 949u);
    std::vector<std::string> expected = {"00 20 00 81 08 ** ** ** ** ** ** ** **", kSelectCert,
                                         "00 B0 00 00 04"};
    for (int offset = 0; offset < 896; offset += 128) {
        char command[32];
        std::snprintf(command, sizeof command, "00 B0 %02X %02X 80", offset >> 8, offset & 0xFF);
        expected.push_back(command);
    }
    expected.push_back("00 B0 03 80 35");
    for (int i = 0; i < 2; ++i) {
        expected.insert(expected.end(), {kSelectPersonal, kSelectPersonal, "00 B0 00 00 80"});
        if (demo.files[1].contents.size() >= 128) {
            expected.push_back("00 B0 00 80 80");
        }
    }
    EXPECT_EQ(card.commands(), expected);
    EXPECT_EQ(card.log().find("31 32 33 34 35"), std::string::npos);  // the PIN never shows
}

TEST(EndToEnd, WrongThenBlockedPin) {
    Session s;
    ASSERT_TRUE(s.ready());
    CCNS& cns = s.cns;
    std::string wrong = "99999", right = cns_sim::kDemoPin;
    EXPECT_EQ(cns.VerifyPIN(1, wrong), 0x63C2);
    EXPECT_EQ(cns.VerifyPIN(1, wrong), 0x63C1);
    EXPECT_EQ(cns.VerifyPIN(1, wrong), 0x6983);
    EXPECT_EQ(cns.VerifyPIN(1, right), 0x6983);
    EXPECT_EQ(cns.VerifyPIN(9, right), 0x6A88);
}

TEST(EndToEnd, T0CardNeedsGetResponseAndResends) {
    Session s({"--t0"});
    ASSERT_TRUE(s.ready());
    CardProcess& card = s.card;
    CCNS& cns = s.cns;
    std::string certificate, raw;
    EXPECT_EQ(cns.ReadCertificato(certificate), 0);
    EXPECT_EQ(Bytes(cns_sim::DemoCard().files[0].contents), std::vector<std::string>{certificate});
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);  // 124 bytes: the read of 128 crosses the end
    EXPECT_EQ(Bytes(cns_sim::DemoCard().files[1].contents), std::vector<std::string>{raw});
    const std::vector<std::string> seen = card.commands();
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[1], "00 B0 00 00 04");
    EXPECT_EQ(seen[2], "00 C0 00 00 04");
    const std::vector<std::string> tail(seen.end() - 5, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{kSelectPersonal, kSelectPersonal, "00 B0 00 00 80",
                                              "00 B0 00 00 7C", "00 C0 00 00 7C"}));
}

TEST(EndToEnd, CardRemovedDuringAReadKeepsTheBytesRead) {
    // APDU 4 is the second chunk of the certificate: the card leaves instead of answering.
    Session s({"--remove-after", "4"});
    ASSERT_TRUE(s.ready());
    CCNS& cns = s.cns;
    std::string certificate = "x";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(cns.ReadCertificato(certificate), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(certificate.size(), 1u + 128u);
    std::string more;
    EXPECT_NE(cns.ReadDatiPersonaliRaw(more), 0);  // and stays an error, no hang
    EXPECT_TRUE(more.empty());
}

TEST(EndToEnd, TwoReadersEachWithItsCard) {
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
    ASSERT_TRUE(one && two);
    std::vector<std::string> a, b;
    EXPECT_EQ(CCNS(one.get()).ReadDatiPersonali(a), 0);
    EXPECT_EQ(CCNS(two.get()).ReadDatiPersonali(b), 0);
    EXPECT_EQ(a.at(3), "ROSSI");
    EXPECT_EQ(b, (std::vector<std::string>{"BIANCHI", "LUCA"}));

    std::unique_ptr<KESTRO::CSmartCardConnection> none;
    KESTRO::PcscOpenOptions ambiguous;
    ambiguous.reader = "Virtual";
    EXPECT_EQ(KESTRO::OpenPcscConnection(ambiguous, none), KESTRO::kErrInvalidValue);
    KESTRO::PcscOpenOptions unknown;
    unknown.reader = "No Such Reader";
    EXPECT_EQ(KESTRO::OpenPcscConnection(unknown, none), KESTRO::kErrUnknownReader);
}

TEST(EndToEnd, FirstReaderWithACardAndBoundedWaitForOne) {
    CardProcess card(1);
    ASSERT_TRUE(card.present());
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    std::string used;
    EXPECT_EQ(KESTRO::OpenPcscConnection(KESTRO::PcscOpenOptions{}, connection, &used), 0);
    EXPECT_EQ(used, kReader1);
    card.stop();

    KESTRO::PcscOpenOptions wait;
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
    KESTRO::CCardTransaction transaction(*s.connection);
    EXPECT_EQ(transaction.status(), 0);
    std::string pin = cns_sim::kDemoPin, raw;
    EXPECT_EQ(cns.VerifyPIN(1, pin), 0);
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);
}

// The card leaves at command k of each operation: a non-zero result within a bounded
// time, and what was appended before k stays.
TEST(EndToEndFault, CardRemovedDuringEachOperation) {
    using Run = long (*)(CCNS&, std::string&);
    const struct {
        const char* name;
        Run run;
        int removeAt;
        std::size_t kept;
    } cases[] = {
        {"VerifyPIN",
         [](CCNS& c, std::string&) {
             std::string pin = cns_sim::kDemoPin;
             return c.VerifyPIN(1, pin);
         },
         1, 0},
        {"ReadCertificato at SELECT", [](CCNS& c, std::string& o) { return c.ReadCertificato(o); },
         1, 0},
        {"ReadCertificato at the header",
         [](CCNS& c, std::string& o) { return c.ReadCertificato(o); }, 2, 0},
        {"ReadCertificato at chunk 1", [](CCNS& c, std::string& o) { return c.ReadCertificato(o); },
         3, 0},
        {"ReadCertificato at chunk 5", [](CCNS& c, std::string& o) { return c.ReadCertificato(o); },
         7, 512},
        {"ReadDatiPersonaliRaw at SELECT 2",
         [](CCNS& c, std::string& o) { return c.ReadDatiPersonaliRaw(o); }, 2, 0},
        {"ReadDatiPersonaliRaw at the read",
         [](CCNS& c, std::string& o) { return c.ReadDatiPersonaliRaw(o); }, 3, 0},
        {"ReadDatiPersonali at the read",
         [](CCNS& c, std::string& o) {
             std::vector<std::string> fields;
             const long rc = c.ReadDatiPersonali(fields);
             for (const std::string& field : fields) {
                 o += field;
             }
             return rc;
         },
         3, 0},
    };
    for (const auto& c : cases) {
        Session s({"--remove-after", std::to_string(c.removeAt)});
        ASSERT_TRUE(s.ready()) << c.name;
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(c.run(s.cns, out), 0) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(out.size(), c.kept) << c.name;
    }
}

// A card pulled inside a transaction is an error, not a reset: no redo, no hang at the end.
TEST(EndToEndFault, CardRemovedInsideATransaction) {
    Session s({"--remove-after", "4"});
    ASSERT_TRUE(s.ready());
    std::string certificate;
    bool wasReset = true;
    const auto start = std::chrono::steady_clock::now();
    const auto read = [&] {
        certificate.clear();
        return s.cns.ReadCertificato(certificate);
    };
    EXPECT_NE(KESTRO::RunInTransaction(*s.connection, 1000, read, &wasReset), 0);
    EXPECT_FALSE(wasReset);
    EXPECT_EQ(certificate.size(), 128u);  // the chunk read before the card left
    EXPECT_NE(KESTRO::RunInTransaction(*s.connection, 1000, read, &wasReset), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(s.card.commands().size(), 3u);  // it left at the 4th: nothing was sent again
}

TEST(EndToEndFault, PcscdStoppedDuringAnOperation) {
    // The card holds its answer to APDU 4 (the certificate's second chunk) while pcscd dies.
    Session s({"--pause-at", "4:3000"});
    ASSERT_TRUE(s.ready());
    const char* pid = std::getenv("CNS_PCSCD_PID");
    ASSERT_NE(pid, nullptr);
    // Kill pcscd once the card holds APDU 4 (bounded wait for it in the card's log).
    std::thread killer([pid, &s] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (s.card.commands().size() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(std::atoi(pid), SIGKILL);
    });
    std::string certificate = "kept";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(s.cns.ReadCertificato(certificate), 0);
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(certificate.size(), 4u + 128u);
    std::string more;
    EXPECT_NE(s.cns.ReadDatiPersonaliRaw(more), 0);  // pcscd is gone: an error, at once
}

}  // namespace
