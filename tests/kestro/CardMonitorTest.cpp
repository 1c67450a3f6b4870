// The card monitor against a PC/SC service of this test's own, for what a real pcscd here
// cannot show: a reader plugged in while a wait runs (PnP notification), a platform without
// the PnP pseudo-reader, the service stopping as WinSCard's does, a card swapped between two
// waits; and the calls that opening a reader makes. The functions below take the place of
// libpcsclite's for the whole process (an executable's symbols come first), so the real KESTRO
// calls them.
#define PCSC_API __attribute__((visibility("default")))
#include <gtest/gtest.h>
#include <PCSC/winscard.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KESTROPcsc.h"

namespace {

const char kPnp[] = "\\\\?PnP?\\Notification";
const unsigned char kAtr[] = {0x3B, 0x02, 0x14, 0x50};

struct Reader {
    std::string name;
    bool card;
    DWORD events;  // insertions and removals so far: the high word of the state
};

// The service's world, changed by the tests while the monitor waits.
struct World {
    std::mutex mutex;
    std::condition_variable changed;
    LONG down = 0;  // 0: the service runs; else what calls get (NO_SERVICE, SERVICE_STOPPED)
    bool pnp = true;
    std::vector<Reader> readers;
    int readerChanges = 0;  // readers added or removed
    SCARDCONTEXT nextContext = 1;
    std::set<SCARDCONTEXT> contexts, waiting, cancelled;
    std::set<SCARDCONTEXT> hungUp;  // connections the service closed, as pcsc-lite tells them
    // "establish", "list", "wait NAME=STATE ..." (hex), "connect NAME"
    std::vector<std::string> calls;

    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        down = 0;
        pnp = true;
        readers.clear();
        readerChanges = 0;
        contexts.clear();
        waiting.clear();
        cancelled.clear();
        hungUp.clear();
        calls.clear();
    }
    // Applies a change and wakes the waits.
    template <typename Change>
    void change(Change apply) {
        std::lock_guard<std::mutex> lock(mutex);
        apply(*this);
        changed.notify_all();
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    // Waits, bounded, until a wait of the monitor's is under way.
    bool waitUnderWay() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return !waiting.empty(); });
    }
    Reader* find(const std::string& name) {
        for (Reader& r : readers) {
            if (r.name == name) {
                return &r;
            }
        }
        return nullptr;
    }
};

World world;

DWORD StateOf(const Reader& r) {
    return (r.card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY) | (r.events << 16);
}

}  // namespace

extern "C" {

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(world.mutex);
    world.calls.push_back("establish");
    if (world.down != 0) {
        return SCARD_E_NO_SERVICE;
    }
    *context = world.nextContext++;
    world.contexts.insert(*context);
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(world.mutex);
    return world.contexts.erase(context) == 1 ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

LONG SCardListReaders(SCARDCONTEXT context, LPCSTR, LPSTR names, LPDWORD size) {
    std::lock_guard<std::mutex> lock(world.mutex);
    world.calls.push_back("list");  // each listing asks once (its names fit the first buffer)
    if (world.down != 0) {
        return world.down;
    }
    if (world.contexts.count(context) == 0) {
        return SCARD_E_INVALID_HANDLE;
    }
    if (world.readers.empty()) {
        return SCARD_E_NO_READERS_AVAILABLE;
    }
    std::string all;
    for (const Reader& r : world.readers) {
        all += r.name;
        all += '\0';
    }
    all += '\0';
    if (names != nullptr) {
        if (*size < all.size()) {
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(names, all.data(), all.size());
    }
    *size = static_cast<DWORD>(all.size());
    return SCARD_S_SUCCESS;
}

// As pcsc-lite: an unknown name, then an empty reader, refuse; the card speaks T=1.
LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE card,
                  LPDWORD protocol) {
    std::lock_guard<std::mutex> lock(world.mutex);
    world.calls.push_back(std::string("connect ") + reader);
    if (world.contexts.count(context) == 0) {
        return SCARD_E_INVALID_HANDLE;
    }
    const Reader* r = world.find(reader);
    if (r == nullptr) {
        return SCARD_E_UNKNOWN_READER;
    }
    if (!r->card) {
        return SCARD_E_NO_SMARTCARD;
    }
    *card = 1;
    *protocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD) {
    std::lock_guard<std::mutex> lock(world.mutex);
    world.calls.push_back("disconnect");
    return SCARD_S_SUCCESS;
}

LONG SCardCancel(SCARDCONTEXT context) {
    std::lock_guard<std::mutex> lock(world.mutex);
    if (world.waiting.count(context) != 0) {  // as pcsc-lite: only a wait under way
        world.cancelled.insert(context);
        world.changed.notify_all();
    }
    return SCARD_S_SUCCESS;
}

// As pcsc-lite 1.9.9: returns at once when a state differs from the one given, or with
// SCARD_E_UNKNOWN_READER for a name it does not know; PnP reports readers added or removed
// during the call.
LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                          DWORD count) {
    std::unique_lock<std::mutex> lock(world.mutex);
    std::string call = "wait";
    for (DWORD i = 0; i < count; ++i) {
        char state[16];
        std::snprintf(state, sizeof state, "%lX",
                      static_cast<unsigned long>(states[i].dwCurrentState));
        call += std::string(" ") + states[i].szReader + "=" + state;
    }
    world.calls.push_back(call);
    if (world.contexts.count(context) == 0) {
        return SCARD_E_INVALID_HANDLE;
    }
    const int readerChanges = world.readerChanges;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    world.waiting.insert(context);
    world.changed.notify_all();
    LONG rv = SCARD_E_TIMEOUT;
    for (;;) {
        if (world.down != 0) {
            rv = world.down;
            break;
        }
        if (world.hungUp.count(context) != 0) {
            rv = SCARD_W_SECURITY_VIOLATION;
            break;
        }
        if (world.cancelled.erase(context) != 0) {
            rv = SCARD_E_CANCELLED;
            break;
        }
        bool any = false;
        bool unknown = false;
        for (DWORD i = 0; i < count; ++i) {
            SCARD_READERSTATE& s = states[i];
            if (std::strcmp(s.szReader, kPnp) == 0) {
                unknown = unknown || !world.pnp;
                s.dwEventState = world.readerChanges != readerChanges ? SCARD_STATE_CHANGED : 0;
                any = any || s.dwEventState != 0;
                continue;
            }
            const Reader* r = world.find(s.szReader);
            if (r == nullptr) {
                unknown = true;
                continue;
            }
            const DWORD now = StateOf(*r);
            s.dwEventState = now;
            s.cbAtr = 0;
            if (r->card) {
                std::memcpy(s.rgbAtr, kAtr, sizeof kAtr);
                s.cbAtr = sizeof kAtr;
            }
            if (now != s.dwCurrentState) {
                s.dwEventState |= SCARD_STATE_CHANGED;
                any = true;
            }
        }
        if (unknown) {
            rv = SCARD_E_UNKNOWN_READER;
            break;
        }
        if (any) {
            rv = SCARD_S_SUCCESS;
            break;
        }
        if (world.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    world.waiting.erase(context);
    return rv;
}

}  // extern "C"

namespace {

std::string Next(KESTRO::CCardMonitor& monitor, unsigned long timeoutMs = 5000) {
    KESTRO::CardEvent event;
    const long rc = monitor.wait(timeoutMs, event);
    if (rc != 0) {
        const char* name = KESTRO::ErrorName(rc);
        return name != nullptr ? name : std::to_string(rc);
    }
    if (event.kind == KESTRO::CardEventKind::ServiceLost) {
        return std::string("service lost ") + KESTRO::ErrorName(event.error);
    }
    if (event.kind == KESTRO::CardEventKind::ServiceBack) {
        return "service back";
    }
    const std::string atr = KESTRO::FormatHex(event.atr.data(), event.atr.size(), "");
    return (event.kind == KESTRO::CardEventKind::Inserted ? "inserted " : "removed ") +
           event.reader + (atr.empty() ? "" : " " + atr);
}

using Calls = std::vector<std::string>;

class CardMonitorFake : public ::testing::Test {
  protected:
    void SetUp() override { world.reset(); }
};

TEST_F(CardMonitorFake, ReaderPluggedInWhileWaitingWakesTheWait) {
    KESTRO::CCardMonitor monitor;
    auto next = std::async(std::launch::async, [&] { return Next(monitor, 20000); });
    ASSERT_TRUE(world.waitUnderWay());
    world.change([](World& w) {
        w.readers.push_back({"Reader A", true, 1});
        ++w.readerChanges;
    });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(next.get(), "inserted Reader A 3B021450");
    // No reader: only PnP is watched; it wakes the wait, the new list names the reader,
    // whose first state is asked for (UNAWARE), then its state is what the service told.
    EXPECT_EQ(world.takeCalls(), (Calls{"establish", "list", "wait \\\\?PnP?\\Notification=0",
                                        "list", "wait Reader A=0 \\\\?PnP?\\Notification=0"}));

    auto removed = std::async(std::launch::async, [&] { return Next(monitor, 20000); });
    ASSERT_TRUE(world.waitUnderWay());
    world.change([](World& w) {
        w.readers.clear();
        ++w.readerChanges;
    });
    ASSERT_EQ(removed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(removed.get(), "removed Reader A");
    EXPECT_EQ(world.takeCalls(), (Calls{"wait Reader A=10020 \\\\?PnP?\\Notification=0", "list"}));
}

TEST_F(CardMonitorFake, WithoutPnpTheListIsReadAgainEverySecond) {
    world.pnp = false;
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor, 2500), "SCARD_E_TIMEOUT");
    // The unknown PnP name right after a fresh list: the platform has none. Then the list
    // is read at 0, 1 and 2 s: no wait without a reader to wait on, and no busy loop.
    EXPECT_EQ(world.takeCalls(), (Calls{"establish", "list", "wait \\\\?PnP?\\Notification=0",
                                        "list", "list", "list"}));

    world.change([](World& w) { w.readers.push_back({"Reader A", true, 1}); });
    EXPECT_EQ(Next(monitor, 3000), "inserted Reader A 3B021450");
    EXPECT_EQ(Next(monitor, 1500), "SCARD_E_TIMEOUT");
    EXPECT_EQ(world.takeCalls(), (Calls{"list", "wait Reader A=0", "wait Reader A=10020", "list",
                                        "wait Reader A=10020"}));
}

TEST_F(CardMonitorFake, ServiceStoppedAndBack) {
    world.readers.push_back({"Reader A", true, 1});
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor), "inserted Reader A 3B021450");
    auto next = std::async(std::launch::async, [&] { return Next(monitor, 20000); });
    ASSERT_TRUE(world.waitUnderWay());
    world.change([](World& w) { w.down = SCARD_E_SERVICE_STOPPED; });  // WinSCard, last reader gone
    ASSERT_EQ(next.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(next.get(), "removed Reader A");
    EXPECT_EQ(Next(monitor), "service lost SCARD_E_SERVICE_STOPPED");  // once for the loss
    EXPECT_EQ(Next(monitor, 500), "SCARD_E_NO_SERVICE");  // establish says so meanwhile
    world.takeCalls();

    world.change([](World& w) { w.down = 0; });
    EXPECT_EQ(Next(monitor), "service back");
    EXPECT_EQ(Next(monitor), "inserted Reader A 3B021450");
    EXPECT_EQ(world.takeCalls(),
              (Calls{"establish", "list", "wait Reader A=0 \\\\?PnP?\\Notification=0"}));

    // A second loss, with no card event since the first: told again, then its end.
    world.change([](World& w) {
        w.readers.clear();
        w.down = SCARD_E_NO_SERVICE;
    });
    EXPECT_EQ(Next(monitor), "removed Reader A");
    EXPECT_EQ(Next(monitor), "service lost SCARD_E_NO_SERVICE");
    world.change([](World& w) { w.down = 0; });
    EXPECT_EQ(Next(monitor), "service back");
    EXPECT_EQ(Next(monitor, 300), "SCARD_E_TIMEOUT");
}

// pcscd killed and started again at once: the old connection's wait ends in a security
// violation while a new context is served. That is a loss, not the end of the watch.
TEST_F(CardMonitorFake, ConnectionClosedWithANewServiceUpIsALoss) {
    world.readers.push_back({"Reader A", true, 1});
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor), "inserted Reader A 3B021450");
    auto next = std::async(std::launch::async, [&] { return Next(monitor, 20000); });
    ASSERT_TRUE(world.waitUnderWay());
    world.change([](World& w) { w.hungUp = w.contexts; });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(next.get(), "removed Reader A");
    EXPECT_EQ(Next(monitor), "service lost SCARD_W_SECURITY_VIOLATION");
    EXPECT_EQ(Next(monitor), "service back");
    EXPECT_EQ(Next(monitor), "inserted Reader A 3B021450");
}

TEST_F(CardMonitorFake, ServiceAwayAtTheFirstWaitIsOneLoss) {
    world.down = SCARD_E_NO_SERVICE;
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor, 500), "service lost SCARD_E_NO_SERVICE");
    EXPECT_EQ(Next(monitor, 500), "SCARD_E_NO_SERVICE");  // the retries are no new loss
    world.change([](World& w) { w.down = 0; });
    EXPECT_EQ(Next(monitor), "service back");
    EXPECT_EQ(Next(monitor, 300), "SCARD_E_TIMEOUT");
}

TEST_F(CardMonitorFake, CardSwappedBetweenTwoWaits) {
    world.readers.push_back({"Reader A", true, 1});
    world.readers.push_back({"Reader B", false, 0});
    KESTRO::CCardMonitor monitor;
    EXPECT_EQ(Next(monitor), "inserted Reader A 3B021450");
    world.change([](World& w) {
        w.find("Reader A")->events = 3;  // out and in again while nobody waited
        w.find("Reader B")->card = true;
        w.find("Reader B")->events = 1;
    });
    EXPECT_EQ(Next(monitor), "removed Reader A");
    EXPECT_EQ(Next(monitor), "inserted Reader A 3B021450");
    EXPECT_EQ(Next(monitor), "inserted Reader B 3B021450");
    EXPECT_EQ(Next(monitor, 200), "SCARD_E_TIMEOUT");
}

// Opening a reader that holds a card takes one context and no wait: the exact name is
// connected to at once, a part of one after the list, no name after one look at the states.
TEST_F(CardMonitorFake, OpeningAReaderThatHoldsACard) {
    struct Case {
        const char* wanted;
        Calls calls;
    } cases[] = {
        {"Reader B", {"establish", "connect Reader B", "disconnect"}},
        {"er B", {"establish", "connect er B", "list", "connect Reader B", "disconnect"}},
        {"", {"establish", "list", "wait Reader A=0 Reader B=0", "connect Reader B", "disconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        world.reset();
        world.readers = {{"Reader A", false, 0}, {"Reader B", true, 1}};
        KESTRO::PcscOpenOptions options;
        options.reader = c.wanted;
        options.timeoutMs = 5000;
        std::unique_ptr<KESTRO::CCardChannel> channel;
        std::string chosen;
        ASSERT_EQ(KESTRO::OpenPcscChannel(options, channel, &chosen), 0);
        EXPECT_EQ(chosen, "Reader B");
        channel.reset();
        EXPECT_EQ(world.takeCalls(), c.calls);
        EXPECT_TRUE(world.contexts.empty());
    }
}

// A card the monitor reports is opened on the monitor's context: no context of its own, no
// list, no status look. When that context is lost (the service restarted since the event),
// or the monitor has none, on a context of the channel's own; a removal opens nothing.
TEST_F(CardMonitorFake, OpeningTheCardOfAnEventUsesTheMonitorsContext) {
    world.readers = {{"Reader A", true, 1}};
    KESTRO::CCardMonitor monitor;
    KESTRO::CardEvent event;
    ASSERT_EQ(monitor.wait(5000, event), 0);
    ASSERT_EQ(event.kind, KESTRO::CardEventKind::Inserted);
    world.takeCalls();
    std::unique_ptr<KESTRO::CCardChannel> channel;
    ASSERT_EQ(monitor.open(event, KESTRO::PcscOpenOptions(), channel), 0);
    ASSERT_NE(channel, nullptr);
    channel.reset();
    EXPECT_EQ(world.takeCalls(), (Calls{"connect Reader A", "disconnect"}));
    ASSERT_EQ(world.contexts.size(), 1u);  // the monitor's, still open

    KESTRO::CardEvent removed = event;
    removed.kind = KESTRO::CardEventKind::Removed;
    EXPECT_EQ(monitor.open(removed, KESTRO::PcscOpenOptions(), channel), KESTRO::kErrInvalidValue);
    EXPECT_EQ(channel, nullptr);
    EXPECT_TRUE(world.takeCalls().empty());

    world.contexts.clear();  // the service restarted: the monitor's context is gone
    ASSERT_EQ(monitor.open(event, KESTRO::PcscOpenOptions(), channel), 0);
    EXPECT_EQ(world.contexts.size(), 1u);  // the channel's
    channel.reset();
    EXPECT_TRUE(world.contexts.empty());
    EXPECT_EQ(world.takeCalls(),
              (Calls{"connect Reader A", "establish", "connect Reader A", "disconnect"}));

    KESTRO::CCardMonitor unused;  // no wait yet: no context
    ASSERT_EQ(unused.open(event, KESTRO::PcscOpenOptions(), channel), 0);
    channel.reset();
    EXPECT_EQ(world.takeCalls(), (Calls{"establish", "connect Reader A", "disconnect"}));
}

// Without a card there yet, the wait decides, and says what was missing.
TEST_F(CardMonitorFake, OpeningAReaderWithoutACardWaitsForOne) {
    struct Case {
        const char* wanted;
        unsigned long timeoutMs;
        long expected;
    } cases[] = {
        {"Reader A", 0, KESTRO::kErrNoSmartcard}, {"", 0, KESTRO::kErrNoSmartcard},
        {"Reader", 0, KESTRO::kErrInvalidValue},  {"Reader C", 0, KESTRO::kErrUnknownReader},
        {"Reader A", 300, KESTRO::kErrTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        world.reset();
        world.readers = {{"Reader A", false, 0}, {"Reader B", false, 0}};
        KESTRO::PcscOpenOptions options;
        options.reader = c.wanted;
        options.timeoutMs = c.timeoutMs;
        std::unique_ptr<KESTRO::CCardChannel> channel;
        EXPECT_EQ(KESTRO::OpenPcscChannel(options, channel), c.expected);
        EXPECT_EQ(channel, nullptr);
    }

    world.reset();
    world.readers = {{"Reader A", false, 0}};
    KESTRO::PcscOpenOptions options;
    options.reader = "Reader A";
    options.timeoutMs = 5000;
    std::unique_ptr<KESTRO::CCardChannel> channel;
    auto opened =
        std::async(std::launch::async, [&] { return KESTRO::OpenPcscChannel(options, channel); });
    ASSERT_TRUE(world.waitUnderWay());
    world.change([](World& w) {
        w.find("Reader A")->card = true;
        w.find("Reader A")->events = 1;
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(opened.get(), 0);
    EXPECT_NE(channel, nullptr);
}

}  // namespace
