// The card monitor and the waiting open over a real pcscd: cards coming and going in two
// readers, cancellation, pcscd killed and started again, a reader appearing while an open
// waits. Runs inside tests/e2e/pcsc-sandbox.sh, which provides pcscd and its reader folder.
#include <gtest/gtest.h>
#include <PCSC/winscard.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "cns_c.h"
#include "KESTROPcsc.h"
#include "PcscRig.h"

namespace {

using cns::e2e::CardProcess;
using cns::e2e::kReader0;
using cns::e2e::kReader1;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The simulated card's ATRs: T=1 (TD1 = 01, with TCK) and T=0; historical bytes "CNS-SIM".
const char* kAtrT1 = "3B 87 01 43 4E 53 2D 53 49 4D A2";
const char* kAtrT0 = "3B 07 43 4E 53 2D 53 49 4D";

bool ServiceUp() {
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        return false;
    }
    SCardReleaseContext(context);
    return true;
}

// Polls, bounded, until the service is up (or down).
bool WaitForService(bool up) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    while (ServiceUp() != up) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Kills the sandbox's pcscd (the sandbox reaps it), bounded wait until it is gone.
bool KillSandboxPcscd() {
    const char* pid = std::getenv("CNS_PCSCD_PID");
    if (pid == nullptr) {
        return false;
    }
    kill(std::atoi(pid), SIGKILL);
    return WaitForService(false);
}

// A pcscd of the test's own, on a reader folder; stopped by PID.
class Pcscd {
  public:
    explicit Pcscd(const std::string& folder) {
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("pcscd", "pcscd", "-f", "-c", folder.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        up_ = WaitForService(true);
    }
    ~Pcscd() { stop(); }
    Pcscd(const Pcscd&) = delete;
    Pcscd& operator=(const Pcscd&) = delete;

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            WaitForService(false);
        }
    }
    bool up() const { return up_; }

  private:
    pid_t pid_ = -1;
    bool up_ = false;
};

std::string ReaderFolder() {
    const char* folder = std::getenv("CNS_PCSC_READERS");
    return folder != nullptr ? folder : "";
}

// The next event as text ("inserted READER ATR", "removed READER"), or the error's name.
std::string Next(KESTRO::CCardMonitor& monitor, unsigned long timeoutMs = 5000) {
    KESTRO::CardEvent event;
    const long rc = monitor.wait(timeoutMs, event);
    if (rc != 0) {
        const char* name = KESTRO::ErrorName(rc);
        return name != nullptr ? name : std::to_string(rc);
    }
    switch (event.kind) {
        case KESTRO::CardEventKind::Inserted:
            return "inserted " + event.reader + " " +
                   KESTRO::FormatHex(event.atr.data(), event.atr.size());
        case KESTRO::CardEventKind::Removed:
            return "removed " + event.reader + (event.atr.empty() ? "" : " with an ATR");
        case KESTRO::CardEventKind::ServiceLost:
            return std::string("service lost ") + KESTRO::ErrorName(event.error);
        case KESTRO::CardEventKind::ServiceBack:
            break;
    }
    return "service back";
}

std::string Inserted(const std::string& reader, const char* atr = kAtrT1) {
    return "inserted " + reader + " " + atr;
}
std::string Removed(const std::string& reader) {
    return "removed " + reader;
}

TEST(CardMonitor, CardInsertedRemovedAndInsertedAgain) {
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor, 300), "SCARD_E_TIMEOUT");
    {
        CardProcess card(0);
        ASSERT_TRUE(card.present());
        EXPECT_EQ(Next(monitor), Inserted(kReader0));
    }
    EXPECT_EQ(Next(monitor), Removed(kReader0));
    CardProcess again(0, {"--t0"});
    ASSERT_TRUE(again.present());
    EXPECT_EQ(Next(monitor), Inserted(kReader0, kAtrT0));
    EXPECT_EQ(Next(monitor, 300), "SCARD_E_TIMEOUT");
    EXPECT_EQ(monitor.readers(), (std::vector<std::string>{kReader0, kReader1}));
}

TEST(CardMonitor, TwoReadersAndOneNamed) {
    CardProcess one(1);
    ASSERT_TRUE(one.present());
    KESTRO::CCardMonitor all, named("00 00"), ambiguous("Virtual");
    EXPECT_EQ(Next(all), Inserted(kReader1));  // a card already there counts as inserted
    EXPECT_EQ(Next(named, 300), "SCARD_E_TIMEOUT");
    EXPECT_EQ(Next(ambiguous, 300), "SCARD_E_INVALID_VALUE");

    CardProcess zero(0);
    ASSERT_TRUE(zero.present());
    EXPECT_EQ(Next(all), Inserted(kReader0));
    EXPECT_EQ(Next(named), Inserted(kReader0));
    one.stop();
    EXPECT_EQ(Next(all), Removed(kReader1));
    EXPECT_EQ(Next(named, 300), "SCARD_E_TIMEOUT");
    zero.stop();
    EXPECT_EQ(Next(all), Removed(kReader0));
    EXPECT_EQ(Next(named), Removed(kReader0));
}

TEST(CardMonitor, CancelFromAnotherThread) {
    KESTRO::CCardMonitor monitor;
    monitor.cancel();  // before any wait: the next one returns at once, and only that one
    EXPECT_EQ(Next(monitor, 20000), "SCARD_E_CANCELLED");
    EXPECT_EQ(Next(monitor, 300), "SCARD_E_TIMEOUT");

    for (int round = 0; round < 3; ++round) {
        auto waiting = std::async(std::launch::async, [&] { return Next(monitor, 20000); });
        std::this_thread::sleep_for(milliseconds(100 * round));  // early, and well under way
        monitor.cancel();
        ASSERT_EQ(waiting.wait_for(seconds(5)), std::future_status::ready) << round;
        EXPECT_EQ(waiting.get(), "SCARD_E_CANCELLED") << round;
    }

    // While the service is away, the back-off sleep is cancelled too.
    ASSERT_TRUE(KillSandboxPcscd());
    EXPECT_EQ(Next(monitor), "service lost SCARD_E_NO_SERVICE");
    auto waiting = std::async(std::launch::async, [&] { return Next(monitor, 20000); });
    std::this_thread::sleep_for(milliseconds(300));
    monitor.cancel();
    ASSERT_EQ(waiting.wait_for(seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "SCARD_E_CANCELLED");
}

TEST(CardMonitor, PcscdKilledAndStartedAgain) {
    auto card = std::make_unique<CardProcess>(0);
    ASSERT_TRUE(card->present());
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor), Inserted(kReader0));

    ASSERT_TRUE(KillSandboxPcscd());
    EXPECT_EQ(Next(monitor), Removed(kReader0));  // its connections went with the service
    EXPECT_EQ(Next(monitor), "service lost SCARD_E_NO_SERVICE");
    EXPECT_EQ(Next(monitor, 500), "SCARD_E_NO_SERVICE");  // a wait while it stays away
    EXPECT_TRUE(monitor.readers().empty());
    card.reset();  // vpcd went with pcscd: the card process has ended

    auto restarted = std::make_unique<Pcscd>(ReaderFolder());
    ASSERT_TRUE(restarted->up());
    EXPECT_EQ(Next(monitor, 10000), "service back");
    CardProcess again(0);
    ASSERT_TRUE(again.present());
    EXPECT_EQ(Next(monitor, 10000), Inserted(kReader0));
    again.stop();
    EXPECT_EQ(Next(monitor), Removed(kReader0));

    // Stopped and started again between two waits, no card in between: a loss all the same.
    restarted.reset();
    Pcscd third(ReaderFolder());
    ASSERT_TRUE(third.up());
    EXPECT_EQ(Next(monitor), "service lost SCARD_E_NO_SERVICE");
    EXPECT_EQ(Next(monitor), "service back");
    EXPECT_EQ(Next(monitor, 300), "SCARD_E_TIMEOUT");
}

// The open's wait also waits for the service and for a reader: with none, it used to
// return at once.
TEST(CardMonitor, OpenWaitsForAReaderToAppear) {
    ASSERT_TRUE(KillSandboxPcscd());
    const auto open = [](const std::string& reader, unsigned long timeoutMs) {
        KESTRO::PcscOpenOptions options;
        options.reader = reader;
        options.timeoutMs = timeoutMs;
        std::unique_ptr<KESTRO::CSmartCardConnection> connection;
        std::string used;
        const long rc = KESTRO::OpenPcscConnection(options, connection, &used);
        return rc == 0 ? used : std::string(KESTRO::ErrorName(rc));
    };
    EXPECT_EQ(open("", 0), "SCARD_E_NO_SERVICE");
    EXPECT_EQ(open("", 300), "SCARD_E_NO_SERVICE");
    char name[32];
    uint32_t length = sizeof name;
    EXPECT_EQ(cns_wait_for_card(nullptr, 300, name, &length), CNSC_E_TIMEOUT);  // none came
    EXPECT_EQ(length, 0u);

    cns::test::TempFolder noReaders;  // an empty reader folder
    auto none = std::make_unique<Pcscd>(noReaders.path());
    ASSERT_TRUE(none->up());
    EXPECT_EQ(open("", 0), "SCARD_E_NO_READERS_AVAILABLE");
    EXPECT_EQ(open("", 300), "SCARD_E_NO_READERS_AVAILABLE");
    EXPECT_EQ(open("00 01", 300), "SCARD_E_NO_READERS_AVAILABLE");

    auto opening = std::async(std::launch::async, [&] { return open("00 01", 20000); });
    EXPECT_EQ(opening.wait_for(seconds(1)), std::future_status::timeout);
    none.reset();  // the readers come with the next pcscd
    Pcscd readers(ReaderFolder());
    ASSERT_TRUE(readers.up());
    EXPECT_EQ(open("No Such Reader", 300), "SCARD_E_UNKNOWN_READER");
    EXPECT_EQ(open("00 01", 0), "SCARD_E_NO_SMARTCARD");
    CardProcess card(1);
    ASSERT_TRUE(card.present());
    ASSERT_EQ(opening.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(opening.get(), kReader1);
}

// The C interface's wait: the reader's name through the caller's buffer, with a size query.
TEST(CardMonitor, WaitForCardInC) {
    CardProcess one(1);
    ASSERT_TRUE(one.present());
    char name[32];
    std::memset(name, 'x', sizeof name);
    uint32_t length = 0;
    EXPECT_EQ(cns_wait_for_card(nullptr, 3000, nullptr, &length), CNSC_OK);
    EXPECT_EQ(length, 18u);  // "Virtual PCD 00 01" and its NUL
    length = 17;
    EXPECT_EQ(cns_wait_for_card("", 3000, name, &length), CNSC_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(name[0], 'x');  // nothing written
    length = sizeof name;
    EXPECT_EQ(cns_wait_for_card(nullptr, 3000, name, &length), CNSC_OK);
    EXPECT_EQ(std::string(name), kReader1);
    EXPECT_EQ(length, 18u);

    const struct {
        const char* reader;
        int32_t rc;
    } none[] = {
        {"00 00", CNSC_E_TIMEOUT},           // its reader holds no card
        {"No Such Reader", CNSC_E_TIMEOUT},  // it may be plugged in later
        {"Virtual", CNSC_E_AMBIGUOUS_READER},
    };
    for (const auto& c : none) {
        length = sizeof name;
        EXPECT_EQ(cns_wait_for_card(c.reader, 300, name, &length), c.rc) << c.reader;
        EXPECT_EQ(length, 0u) << c.reader;
    }

    auto waiting = std::async(std::launch::async, [] {
        char got[32];
        uint32_t size = sizeof got;
        const int32_t rc = cns_wait_for_card("00 00", 20000, got, &size);
        return rc == CNSC_OK ? std::string(got) : cns_result_text(rc);
    });
    CardProcess zero(0);
    ASSERT_TRUE(zero.present());
    ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), kReader0);
}

}  // namespace
