// The C interface over pcscd: readers listed and opened by name, several threads each with a
// handle of its own on one reader, the card reset when a handle that presented a PIN
// closes, and a card pulled or pcscd killed under a handle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cns_c.h"
#include "PcscRig.h"

namespace {

using namespace cns::e2e;

const uint8_t kPin[] = {'1', '2', '3', '4', '5'};
// A card whose personal-data record can be read only after VERIFY of PIN 1.
const char* const kProtectedCard =
    "pin 1 12345\n"
    "file 3F00/1100/1101 hex:30 82 00 02 AB CD\n"
    "file 3F00/1100/1102 read-pin=1 text:00001405ROSSI05MARIA\n";
const std::string kCertificate("\x30\x82\x00\x02\xAB\xCD", 6);
const std::string kRecord = "00001405ROSSI05MARIA";

// A handle on a PC/SC reader, closed with the object.
struct Handle {
    explicit Handle(const char* reader, uint32_t timeoutMs = 3000)
        : rc(cns_open(reader, timeoutMs, &card)) {}
    ~Handle() { cns_close(card); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    cns_card* card = nullptr;  // set by cns_open: declared first
    int32_t rc;
};

std::string Certificate(cns_card* card, int32_t* rc) {
    uint8_t buffer[CNSC_MAX_CERTIFICATE];
    uint32_t length = sizeof buffer;
    *rc = cns_read_certificate(card, buffer, &length);
    return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string Raw(cns_card* card, int32_t* rc) {
    uint8_t buffer[CNSC_MAX_PERSONAL_RAW];
    uint32_t length = sizeof buffer;
    *rc = cns_read_personal_raw(card, buffer, &length);
    return std::string(reinterpret_cast<char*>(buffer), length);
}

// The fields, joined with '|'.
std::string Fields(cns_card* card, int32_t* rc) {
    uint32_t count = 0;
    *rc = cns_read_personal(card, &count);
    std::string joined;
    for (uint32_t i = 0; i < count && *rc == CNSC_OK; ++i) {
        char field[CNSC_MAX_FIELD];
        uint32_t length = sizeof field;
        *rc = cns_personal_field(card, i, field, &length);
        joined += std::string(field) + "|";
    }
    return joined;
}

TEST(CApiOverPcsc, ReadersAreListedAndOpenedByName) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());

    // Both vpcd slots, NUL-separated, ended by an empty name: 17 + 1 + 17 + 1 + 1 bytes.
    const std::string names("Virtual PCD 00 00\0Virtual PCD 00 01\0\0", 37);
    uint32_t length = 0;
    EXPECT_EQ(cns_list_readers(nullptr, &length), CNSC_OK);
    EXPECT_EQ(length, 37u);
    char buffer[64];
    length = 36;
    EXPECT_EQ(cns_list_readers(buffer, &length), CNSC_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 37u);
    length = sizeof buffer;
    EXPECT_EQ(cns_list_readers(buffer, &length), CNSC_OK);
    EXPECT_EQ(std::string(buffer, length), names);

    const struct {
        const char* reader;
        uint32_t timeoutMs;
        int32_t rc;
    } cases[] = {
        {nullptr, 0, CNSC_OK},  // the first reader holding a card
        {"", 0, CNSC_OK},
        {"Virtual PCD 00 00", 0, CNSC_OK},
        {"PCD 00 00", 0, CNSC_OK},                      // a part that fits one reader
        {"Virtual PCD", 0, CNSC_E_AMBIGUOUS_READER},    // a part that fits both
        {"No Such Reader", 0, CNSC_E_UNKNOWN_READER},   //
        {"Virtual PCD 00 01", 0, CNSC_E_NO_SMARTCARD},  // no card, and no wait
        {"Virtual PCD 00 01", 300, CNSC_E_TIMEOUT},     // no card within the wait
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader != nullptr ? c.reader : "NULL");
        Handle handle(c.reader, c.timeoutMs);
        EXPECT_EQ(handle.rc, c.rc);
        EXPECT_EQ(handle.card != nullptr, c.rc == CNSC_OK);
    }
}

TEST(CApiOverPcsc, AnExclusiveHolderIsWaitedForAtLeastTwoSeconds) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());
    RawHandle holder;
    OtherProgram other([&holder] { return holder.connect(kReader0, SCARD_SHARE_EXCLUSIVE); },
                       [&holder] { holder.disconnect(SCARD_LEAVE_CARD); });
    ASSERT_EQ(other.result(), 0);
    {
        Handle refused("PCD 00 00", 0);  // no wait for a card, yet the open waits for the holder
        EXPECT_EQ(refused.rc, CNSC_E_SHARING_VIOLATION);
        EXPECT_EQ(refused.card, nullptr);
    }
    std::thread releaser([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.release();
    });
    Handle handle("PCD 00 00", 0);
    releaser.join();
    ASSERT_EQ(handle.rc, CNSC_OK);
    int32_t rc = 0;
    EXPECT_EQ(Raw(handle.card, &rc).size(), 124u);
    EXPECT_EQ(rc, CNSC_OK);
}

TEST(CApiOverPcsc, ThreadsEachWithTheirOwnHandleGetTheirOwnFiles) {
    const TempFile description("capi-threads.txt", kProtectedCard);
    CardProcess card(0, {"--card", description.path});
    ASSERT_TRUE(card.present());

    constexpr int kThreads = 4, kRounds = 10;
    std::atomic<int> verified{0}, done{0}, wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Handle handle("PCD 00 00");
            if (handle.rc != CNSC_OK) {
                ++failed;
                return;
            }
            failed += cns_verify_pin(handle.card, 1, kPin, sizeof kPin, nullptr) != CNSC_OK;
            ++verified;
            for (int round = 0; round < kRounds; ++round) {
                int32_t rc[3];
                wrong += Certificate(handle.card, &rc[0]) != kCertificate;
                wrong += Raw(handle.card, &rc[1]) != kRecord;
                wrong += Fields(handle.card, &rc[2]) != "ROSSI|MARIA|";
                for (int32_t code : rc) {
                    failed += code != CNSC_OK;
                }
            }
            // Closing resets the card (a PIN was presented): wait until every thread is done
            // reading, so that no reset comes between another thread's commands.
            ++done;
            for (int wait = 0; done < kThreads && wait < 1000; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(verified, kThreads);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);

    // The last handle closed reset the card: a new one finds the PIN not verified.
    Handle after("PCD 00 00");
    ASSERT_EQ(after.rc, CNSC_OK);
    int32_t rc = 0;
    EXPECT_EQ(Raw(after.card, &rc), "");
    EXPECT_EQ(rc, CNSC_SW_SECURITY_STATUS);
}

TEST(CApiOverPcsc, OnlyAHandleThatPresentedAPinResetsTheCardAtClose) {
    const TempFile description("capi-reset.txt", kProtectedCard);
    CardProcess card(0, {"--card", description.path});
    ASSERT_TRUE(card.present());
    int32_t rc = 0;
    {
        Handle first("PCD 00 00");
        ASSERT_EQ(first.rc, CNSC_OK);
        EXPECT_EQ(cns_verify_pin(first.card, 1, kPin, sizeof kPin, nullptr), CNSC_OK);
        Handle reader("PCD 00 00");  // another handle, that presents no PIN
        ASSERT_EQ(reader.rc, CNSC_OK);
        EXPECT_EQ(Raw(reader.card, &rc), kRecord);
        EXPECT_EQ(rc, CNSC_OK);
    }  // `reader` closes first and leaves the card; `first` then resets it
    Handle next("PCD 00 00");
    ASSERT_EQ(next.rc, CNSC_OK);
    EXPECT_EQ(Raw(next.card, &rc), "");
    EXPECT_EQ(rc, CNSC_SW_SECURITY_STATUS);
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{"00 20 00 81 08 ** ** ** ** ** ** ** **", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80"}));
}

// The protected card in slot 0, and a handle on it through which PIN 1 was verified.
struct VerifiedHandle {
    VerifiedHandle()
        : description("capi-verified.txt", kProtectedCard),
          card(0, {"--card", description.path}),
          handle("PCD 00 00"),
          verified(handle.rc == CNSC_OK &&
                   cns_verify_pin(handle.card, 1, kPin, sizeof kPin, nullptr) == CNSC_OK) {}

    TempFile description;
    CardProcess card;
    Handle handle;
    bool verified;
};

TEST(CApiOverPcsc, ASizeQueryAndTheReadThatFollowsReadTheCardOnce) {
    VerifiedHandle verified;
    ASSERT_TRUE(verified.verified);
    const CardProcess& card = verified.card;
    const Handle& handle = verified.handle;
    uint8_t buffer[CNSC_MAX_CERTIFICATE];
    uint32_t length = 0;
    EXPECT_EQ(cns_read_certificate(handle.card, nullptr, &length), CNSC_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(cns_read_certificate(handle.card, buffer, &length), CNSC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), kCertificate);
    length = 0;
    EXPECT_EQ(cns_read_personal_raw(handle.card, nullptr, &length), CNSC_OK);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(cns_read_personal_raw(handle.card, buffer, &length), CNSC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), kRecord);
    // Taken once, then forgotten: the next read reads the card again.
    length = sizeof buffer;
    EXPECT_EQ(cns_read_personal_raw(handle.card, buffer, &length), CNSC_OK);
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{"00 20 00 81 08 ** ** ** ** ** ** ** **", kSelectCert,
                                        "00 B0 00 00 04", "00 B0 00 00 06", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80"}));
}

TEST(CApiOverPcsc, AResetBetweenASizeQueryAndItsReadReadsTheCardAgain) {
    VerifiedHandle verified;
    ASSERT_TRUE(verified.verified);
    const Handle& handle = verified.handle;
    uint32_t length = 0;
    ASSERT_EQ(cns_read_personal_raw(handle.card, nullptr, &length), CNSC_OK);
    ASSERT_EQ(length, 20u);
    RawHandle other;
    ASSERT_EQ(other.connect(kReader0, SCARD_SHARE_SHARED), 0);
    ASSERT_EQ(other.disconnect(SCARD_RESET_CARD), 0);
    // The bytes kept were read with the PIN that the reset took away: never given.
    int32_t rc = CNSC_OK;
    EXPECT_EQ(Raw(handle.card, &rc), "");
    EXPECT_EQ(rc, CNSC_SW_SECURITY_STATUS);
    int32_t flag = 0;
    EXPECT_EQ(cns_card_was_reset(handle.card, &flag), CNSC_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(verified.card.commands(),
              (std::vector<std::string>{"00 20 00 81 08 ** ** ** ** ** ** ** **", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80"}));
}

TEST(CApiOverPcsc, ACardSwappedBetweenASizeQueryAndItsReadGivesNoBytes) {
    VerifiedHandle verified;
    ASSERT_TRUE(verified.verified);
    const Handle& handle = verified.handle;
    uint32_t length = 0;
    ASSERT_EQ(cns_read_certificate(handle.card, nullptr, &length), CNSC_OK);
    ASSERT_EQ(length, 6u);
    verified.card.stop();
    CardProcess another(0);
    ASSERT_TRUE(another.present());
    int32_t rc = CNSC_OK;
    EXPECT_EQ(Certificate(handle.card, &rc), "");
    EXPECT_EQ(rc, CNSC_E_REMOVED_CARD) << cns_result_text(rc);
    EXPECT_EQ(another.commands(), std::vector<std::string>{});
}

TEST(CApiOverPcsc, PinStatusChangeAndUnblockAndTheResetAtClose) {
    const TempFile description("capi-pin.txt",
                               "pin 1 12345\npuk 1 87654321\n"
                               "file 3F00/1100/1102 read-pin=1 text:000006\n");
    CardProcess card(0, {"--card", description.path});
    ASSERT_TRUE(card.present());
    const uint8_t puk[] = {'8', '7', '6', '5', '4', '3', '2', '1'};
    const uint8_t next[] = {'2', '4', '6', '8'};
    int32_t tries = 99, rc = 0;
    {
        Handle handle("PCD 00 00");
        ASSERT_EQ(handle.rc, CNSC_OK);
        EXPECT_EQ(cns_pin_status(handle.card, 1, &tries), CNSC_OK);
        EXPECT_EQ(tries, 3);
        EXPECT_EQ(cns_change_pin(handle.card, 1, kPin, sizeof kPin, next, sizeof next, &tries),
                  CNSC_OK);
        EXPECT_EQ(cns_pin_status(handle.card, 1, &tries), CNSC_OK);
        EXPECT_EQ(tries, CNSC_PIN_VERIFIED);
    }  // closed: reset
    {
        Handle handle("PCD 00 00");
        ASSERT_EQ(handle.rc, CNSC_OK);
        EXPECT_EQ(cns_pin_status(handle.card, 1, &tries), CNSC_OK);
        EXPECT_EQ(tries, 3);
        EXPECT_EQ(Raw(handle.card, &rc), "");
        EXPECT_EQ(rc, CNSC_SW_SECURITY_STATUS);
        EXPECT_EQ(cns_unblock_pin(handle.card, 1, puk, sizeof puk, nullptr, 0, &tries), CNSC_OK);
        EXPECT_EQ(cns_verify_pin(handle.card, 1, next, sizeof next, &tries), CNSC_OK);
    }
    const std::string masked8 = "** ** ** ** ** ** ** **";
    EXPECT_EQ(card.commands(),
              (std::vector<std::string>{"00 20 00 81", "00 24 00 81 10 " + masked8 + " " + masked8,
                                        "00 20 00 81", "00 20 00 81", kSelectPersonal,
                                        kSelectPersonal, "00 B0 00 00 80",
                                        "00 2C 01 81 08 " + masked8, "00 20 00 81 08 " + masked8}));
}

TEST(CApiOverPcsc, APinHoldingANulByteIsNeverSent) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());
    Handle handle("PCD 00 00");
    ASSERT_EQ(handle.rc, CNSC_OK);
    const uint8_t withNul[] = {'1', '2', '3', '4', '5', '\0'};  // strlen + 1
    EXPECT_EQ(cns_verify_pin(handle.card, 1, withNul, sizeof withNul, nullptr),
              CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(card.commands(), std::vector<std::string>{});
}

TEST(CApiOverPcsc, AResetByAnotherProgramRaisesTheFlagOnce) {
    VerifiedHandle verified;
    ASSERT_TRUE(verified.verified);
    const Handle& handle = verified.handle;
    int32_t flag = 7;
    EXPECT_EQ(cns_card_was_reset(handle.card, &flag), CNSC_OK);
    EXPECT_EQ(flag, 0);

    RawHandle other;
    ASSERT_EQ(other.connect(kReader0, SCARD_SHARE_SHARED), 0);
    ASSERT_EQ(other.disconnect(SCARD_RESET_CARD), 0);
    int32_t rc = 0;
    EXPECT_EQ(Raw(handle.card, &rc), "");  // the PIN went with the reset
    EXPECT_EQ(rc, CNSC_SW_SECURITY_STATUS);
    EXPECT_EQ(cns_card_was_reset(handle.card, &flag), CNSC_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(cns_card_was_reset(handle.card, &flag), CNSC_OK);  // reading cleared it
    EXPECT_EQ(flag, 0);
}

TEST(CApiOverPcsc, AProgramThatExitsWithoutClosingLeavesTheCardReset) {
    const TempFile description("capi-exit.txt", kProtectedCard);
    CardProcess card(0, {"--card", description.path});
    ASSERT_TRUE(card.present());
    const struct {
        const char* how;
        bool normalExit;
        int32_t nextRead;  // what a program reading the card next gets
    } cases[] = {
        {"exit", true, CNSC_SW_SECURITY_STATUS},
        {"_exit, which no library sees", false, CNSC_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {  // verifies the PIN and leaves without cns_close
            cns_card* forgotten = nullptr;
            const bool ok = cns_open("PCD 00 00", 3000, &forgotten) == CNSC_OK &&
                            cns_verify_pin(forgotten, 1, kPin, sizeof kPin, nullptr) == CNSC_OK;
            if (c.normalExit) {
                std::exit(ok ? 0 : 1);
            }
            _exit(ok ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Handle next("PCD 00 00");
        ASSERT_EQ(next.rc, CNSC_OK);
        int32_t rc = 0;
        Raw(next.card, &rc);
        EXPECT_EQ(rc, c.nextRead);
    }
}

TEST(CApiOverPcsc, AForkedChildLeavesItsParentsHandleAlone) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());
    Handle handle("PCD 00 00");
    ASSERT_EQ(handle.rc, CNSC_OK);
    ASSERT_EQ(cns_verify_pin(handle.card, 1, kPin, sizeof kPin, nullptr), CNSC_OK);
    // The exit hook, and a child's own close (a binding's finalizer), must not close or reset
    // the parent's connection; a call on the parent's handle is refused in the child. The
    // child tells that through a pipe: its exit status is the leak checker's under ASan,
    // since the parent's connection is never freed there.
    const bool closes[] = {false, true};
    for (const bool close : closes) {
        SCOPED_TRACE(close ? "cns_close, then exit" : "exit");
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            uint32_t length = 0;
            const int32_t rc = cns_read_personal_raw(handle.card, nullptr, &length);
            if (close) {
                cns_close(handle.card);
            }
            const char refused = rc == CNSC_E_INVALID_HANDLE ? 'y' : 'n';
            (void)!write(told[1], &refused, 1);
            std::exit(0);
        }
        ::close(told[1]);
        char refused = 0;
        EXPECT_EQ(read(told[0], &refused, 1), 1);
        ::close(told[0]);
        EXPECT_EQ(refused, 'y');
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        int32_t rc = 0;
        EXPECT_EQ(Raw(handle.card, &rc).size(), 124u);
        EXPECT_EQ(rc, CNSC_OK) << cns_result_text(rc);
    }
    int32_t wasReset = -1;
    EXPECT_EQ(cns_card_was_reset(handle.card, &wasReset), CNSC_OK);
    EXPECT_EQ(wasReset, 0);  // the PIN presented stays verified for the parent
}

TEST(CApiOverPcsc, CancelEndsEveryWaitForACardUnderWay) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());
    std::atomic<int32_t> waited{0}, opened{0};
    std::thread waiter([&] {
        char name[64];
        uint32_t length = sizeof name;
        waited = cns_wait_for_card(kReader1, 20000, name, &length);  // slot 1 stays empty
    });
    std::thread opener([&] {
        Handle handle(kReader1, 20000);
        opened = handle.rc;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both are waiting
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cns_cancel_wait(), CNSC_OK);
    waiter.join();
    opener.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(waited, CNSC_E_CANCELLED);
    EXPECT_EQ(opened, CNSC_E_CANCELLED);
    // A wait that starts afterwards waits as usual.
    char name[64];
    uint32_t length = sizeof name;
    EXPECT_EQ(cns_wait_for_card(kReader1, 200, name, &length), CNSC_E_TIMEOUT);
    length = sizeof name;
    EXPECT_EQ(cns_wait_for_card(kReader0, 0, name, &length), CNSC_OK);
}

TEST(CApiOverPcsc, ACardPulledMidReadIsAnErrorAndNothingIsWritten) {
    // APDU 4 is the certificate's second chunk: the card leaves instead of answering.
    CardProcess card(0, {"--remove-after", "4"});
    ASSERT_TRUE(card.present());
    Handle handle("PCD 00 00");
    ASSERT_EQ(handle.rc, CNSC_OK);
    uint8_t buffer[CNSC_MAX_CERTIFICATE];
    buffer[0] = 0xEE;
    uint32_t length = sizeof buffer;
    const int32_t rc = cns_read_certificate(handle.card, buffer, &length);
    // vpcd delivers an answer of no bytes when the card leaves under a command.
    EXPECT_EQ(rc, -2146435053) << cns_result_text(rc);  // 0x80100013 SCARD_F_COMM_ERROR
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    length = sizeof buffer;
    EXPECT_NE(cns_read_personal_raw(handle.card, buffer, &length), CNSC_OK);  // no hang
    EXPECT_EQ(length, 0u);
}

TEST(CApiOverPcsc, PcscdGoneIsNoService) {
    CardProcess card(0);
    ASSERT_TRUE(card.present());
    Handle handle("PCD 00 00");
    ASSERT_EQ(handle.rc, CNSC_OK);
    const char* pid = std::getenv("CNS_PCSCD_PID");
    ASSERT_NE(pid, nullptr);
    ASSERT_EQ(kill(std::atoi(pid), SIGKILL), 0);
    // Bounded wait for pcscd's end: its socket refuses new contexts.
    uint32_t length = 0;
    int32_t rc = CNSC_OK;
    for (int wait = 0; wait < 100; ++wait) {
        length = 0;
        rc = cns_list_readers(nullptr, &length);
        if (rc == CNSC_E_NO_SERVICE) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rc, CNSC_E_NO_SERVICE);
    EXPECT_EQ(length, 0u);
    Handle none("PCD 00 00");
    EXPECT_EQ(none.rc, CNSC_E_NO_SERVICE);
    EXPECT_EQ(none.card, nullptr);
    int32_t readRc = CNSC_OK;
    EXPECT_EQ(Raw(handle.card, &readRc), "");
    EXPECT_EQ(readRc, CNSC_E_NO_SERVICE) << cns_result_text(readRc);
}

}  // namespace
