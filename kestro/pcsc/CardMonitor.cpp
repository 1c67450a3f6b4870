// The card monitor: SCardGetStatusChange on the watched readers and on the PnP pseudo-reader,
// which wakes the wait when readers are added or removed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "KESTRO.h"
#include "KESTROPcsc.h"
#include "PcscSupport.h"

namespace KESTRO {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

const auto* const kPnpReader = KESTRO_READER_TEXT("\\\\?PnP?\\Notification");

constexpr Ms kFirstBackoff{100};
constexpr Ms kMaxBackoff{2000};
// With PnP notification, the reader list is read again at least this often anyway: a reader
// added between the list and the start of a wait does not wake that wait.
constexpr Ms kPnpSlice{5000};
// Without it, the list is read again this often.
constexpr Ms kRelistSlice{1000};
// How often, and how many times, cancel repeats SCardCancel: a cancel that arrives just
// before the wait is under way in the service is not seen by it.
constexpr Ms kCancelRetry{20};
constexpr int kCancelTries = 50;

// unsigned long is 64 bits wide on Linux: keep the deadline representable.
Clock::time_point Deadline(unsigned long timeoutMs) {
    constexpr unsigned long kLongest = 0x7FFFFFFF;
    return Clock::now() + Ms(std::min(timeoutMs, kLongest));
}

struct Watched {
    std::string name;
    pcsc::ReaderText text;              // the name as the PC/SC calls take it
    DWORD state = SCARD_STATE_UNAWARE;  // what the service last told, without CHANGED
    bool hasCard = false;
};

}  // namespace

struct CCardMonitor::State {
    std::string wanted;

    // Used by the waiting thread only.
    pcsc::Context context;
    bool listed = false;  // names and watched are those of the current context
    bool pnp = true;      // the platform has the PnP pseudo-reader
    std::vector<Watched> watched;
    std::deque<CardEvent> pending;
    long serviceError = 0;  // why there is no context; 0 before the first try
    bool away = false;      // ServiceLost told, ServiceBack not yet
    Ms backoff = kFirstBackoff;
    Clock::time_point nextTry{};
    DWORD pnpState = SCARD_STATE_UNAWARE;  // what the PnP pseudo-reader last told

    // Shared with cancel and readers.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    bool cancelled = false;
    bool inCall = false;  // a PC/SC wait on callContext is under way
    SCARDCONTEXT callContext = 0;

    bool takeCancel() {
        std::lock_guard<std::mutex> lock(mutex);
        const bool was = cancelled;
        cancelled = false;
        return was;
    }

    // Sleeps until then, or until cancel.
    void sleepUntil(Clock::time_point then) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_until(lock, then, [this] { return cancelled; });
    }

    void reportRemoved(const Watched& reader) {
        if (reader.hasCard) {
            pending.push_back(CardEvent{CardEventKind::Removed, reader.name, {}});
        }
    }

    // A call on a context whose connection the service closed: pcsc-lite says so with a
    // security violation when a new service already answers the probe. The context is dead
    // either way; a real refusal shows again when a new context is established.
    static bool ContextLost(long rc) { return IsServiceLost(rc) || rc == kErrSecurityViolation; }

    void loseService(long rc) {
        for (const Watched& reader : watched) {
            reportRemoved(reader);
        }
        if (!away) {  // a try that fails while it is away is the same loss
            pending.push_back(CardEvent{CardEventKind::ServiceLost, {}, {}, rc});
            away = true;
        }
        watched.clear();
        pnpState = SCARD_STATE_UNAWARE;
        pnp = true;  // the service may come back another version: ask again
        context.release();
        listed = false;
        serviceError = rc;
        nextTry = Clock::now() + backoff;
        backoff = std::min(backoff * 2, kMaxBackoff);
        std::lock_guard<std::mutex> lock(mutex);
        names.clear();
    }

    // Reads the reader list and picks the readers to watch; readers kept keep their state.
    long relist() {
        std::vector<std::string> all;
        const long rc = pcsc::ReaderNames(context, all);
        if (rc != 0) {
            return rc;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            names = all;
        }
        std::vector<std::string> chosen;
        if (wanted.empty()) {
            chosen = all;
        } else {
            std::string match;
            const long matched = MatchReader(all, wanted, match);
            if (matched == kErrInvalidValue) {
                return matched;
            }
            if (matched == 0) {
                chosen.push_back(match);
            }  // else not there (yet): only PnP is watched
        }
        std::vector<Watched> next;
        for (const std::string& name : chosen) {
            auto old = std::find_if(watched.begin(), watched.end(),
                                    [&](const Watched& w) { return w.name == name; });
            next.push_back(old != watched.end() ? *old : Watched{name, pcsc::ToReaderText(name)});
        }
        for (const Watched& reader : watched) {
            if (std::none_of(next.begin(), next.end(),
                             [&](const Watched& w) { return w.name == reader.name; })) {
                reportRemoved(reader);
            }
        }
        watched = std::move(next);
        listed = true;
        return 0;
    }

    // One SCardGetStatusChange on the watched readers (and PnP), cancellable.
    long query(std::vector<pcsc::ReaderState>& states, Ms slice) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (cancelled) {
                return kErrCancelled;
            }
            inCall = true;
            callContext = context.get();
        }
        const long rc = pcsc::QueryStates(context, states, static_cast<DWORD>(slice.count()));
        std::lock_guard<std::mutex> lock(mutex);
        inCall = false;
        changed.notify_all();
        return rc;
    }

    // Takes in what the service told about each reader; returns whether the list must be
    // read again.
    bool update(const std::vector<pcsc::ReaderState>& states) {
        bool relistNeeded = false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const pcsc::ReaderState& s = states[i];
            Watched& reader = watched[i];
            if ((s.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0) {
                relistNeeded = true;  // the reader went away; the new list reports its card
                continue;
            }
            const bool hasCard = pcsc::HasCard(s);
            // The high word counts insertions and removals: a card swapped between two
            // waits shows as present both times with another count.
            const bool swapped =
                reader.hasCard && hasCard && (s.dwEventState >> 16) != (reader.state >> 16);
            if (reader.hasCard && (!hasCard || swapped)) {
                reportRemoved(reader);
            }
            if (hasCard && (!reader.hasCard || swapped)) {
                const std::size_t length =
                    std::min<std::size_t>(s.cbAtr, sizeof s.rgbAtr / sizeof s.rgbAtr[0]);
                pending.push_back(
                    CardEvent{CardEventKind::Inserted, reader.name,
                              std::vector<unsigned char>(s.rgbAtr, s.rgbAtr + length)});
            }
            reader.hasCard = hasCard;
            reader.state = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        if (pnp) {
            const pcsc::ReaderState& s = states.back();
            if ((s.dwEventState & SCARD_STATE_UNKNOWN) != 0) {
                pnp = false;
                relistNeeded = true;
            } else if ((s.dwEventState & SCARD_STATE_CHANGED) != 0) {
                relistNeeded = true;
            }
        }
        return relistNeeded;
    }

    std::vector<pcsc::ReaderState> states() const {
        std::vector<pcsc::ReaderState> out(watched.size() + (pnp ? 1 : 0));
        for (std::size_t i = 0; i < watched.size(); ++i) {
            out[i] = pcsc::ReaderState{};
            out[i].szReader = watched[i].text.c_str();
            out[i].dwCurrentState = watched[i].state;
        }
        if (pnp) {
            out.back() = pcsc::ReaderState{};
            out.back().szReader = kPnpReader;
            // pcsc-lite keeps the reader count in the high word; Windows wants back what
            // it told. Zero (UNAWARE) asks for the current count either way.
            out.back().dwCurrentState = pnpState;
        }
        return out;
    }

    // What a step of the wait leads to: the next step, the wait's start again, or the end of
    // the wait with the step's code.
    enum class Step { Next, Again, End };

    long wait(Clock::time_point deadline, CardEvent& event) {
        for (;;) {
            if (takeCancel()) {
                return kErrCancelled;
            }
            if (!pending.empty()) {
                event = std::move(pending.front());
                pending.pop_front();
                return 0;
            }
            const Clock::time_point now = Clock::now();
            long rc = 0;
            bool fresh = false;
            Step step = reachService(now, deadline, rc);
            if (step == Step::Next) {
                step = listReaders(fresh, rc);
            }
            if (step == Step::Next) {
                step = watchSlice(now, deadline, fresh, rc);
            }
            if (step == Step::End) {
                return rc;
            }
        }
    }

    // Without a context: waits out the pause between tries, or establishes a new one (and
    // tells that the service is back).
    Step reachService(Clock::time_point now, Clock::time_point deadline, long& rc) {
        if (context.valid()) {
            return Step::Next;
        }
        if (now < nextTry) {
            if (now >= deadline) {
                rc = serviceError;
                return Step::End;
            }
            sleepUntil(std::min(nextTry, deadline));
            return Step::Again;
        }
        rc = context.establish();
        if (rc != 0) {
            if (!IsServiceLost(rc)) {
                return Step::End;
            }
            loseService(rc);
            return Step::Again;
        }
        if (away) {
            pending.push_back(CardEvent{CardEventKind::ServiceBack, {}, {}, 0});
            away = false;
        }
        return Step::Next;
    }

    // Reads the reader list when it is not the current one; fresh tells that it was read.
    Step listReaders(bool& fresh, long& rc) {
        if (listed) {
            return Step::Next;
        }
        rc = relist();
        if (ContextLost(rc)) {
            loseService(rc);
            return Step::Again;
        }
        if (rc != 0) {
            return Step::End;
        }
        fresh = true;
        return pending.empty() ? Step::Next : Step::Again;
    }

    // One wait for a change on the watched readers, a slice of the time left at most, and
    // what its answer means.
    Step watchSlice(Clock::time_point now, Clock::time_point deadline, bool fresh, long& rc) {
        // Rounded up, so that the last slice ends at the deadline, not just before it.
        const Ms left = std::max(Ms(0), std::chrono::ceil<Ms>(deadline - now));
        const Ms limit = pnp ? kPnpSlice : kRelistSlice;
        const bool last = left <= limit;
        const Ms slice = last ? left : limit;
        std::vector<pcsc::ReaderState> queried = states();
        if (queried.empty()) {
            // No reader to watch and no PnP to wake us: look again after the slice.
            sleepUntil(last ? deadline : now + slice);
            listed = false;
            rc = kErrTimeout;
            return last ? Step::End : Step::Again;
        }
        rc = query(queried, slice);
        if (rc == kErrCancelled) {
            return Step::Again;  // the flag, if it was ours, is taken at the start
        }
        if (ContextLost(rc)) {
            loseService(rc);
            return Step::Again;
        }
        if (rc == 0 || rc == kErrTimeout) {
            backoff = kFirstBackoff;  // the service answers
        }
        if (rc == kErrTimeout) {
            if (last) {
                return Step::End;
            }
            // A slice ended: read the list again, in case a reader came unnoticed.
            listed = false;
            return Step::Again;
        }
        if (rc == kErrUnknownReader || rc == kErrNoReadersAvailable) {
            return readerUnknown(deadline, fresh, rc);
        }
        if (rc != 0) {
            return Step::End;
        }
        if (pnp) {
            pnpState = queried.back().dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        if (update(queried)) {
            listed = false;
        }
        return Step::Again;
    }

    // The wait did not know a reader it was given.
    Step readerUnknown(Clock::time_point deadline, bool fresh, long& rc) {
        listed = false;
        if (!fresh) {
            return Step::Again;  // a watched reader went away: the new list tells
        }
        if (pnp) {
            // Unknown right after a fresh list: the platform has no PnP pseudo-reader. Look
            // again at once without it.
            pnp = false;
            return Step::Again;
        }
        // A reader listed but unknown to the wait: give the service a moment.
        sleepUntil(std::min(Clock::now() + kFirstBackoff, deadline));
        if (Clock::now() >= deadline) {
            rc = kErrTimeout;
            return Step::End;
        }
        return Step::Again;
    }
};

CCardMonitor::CCardMonitor(std::string reader) : state_(std::make_unique<State>()) {
    state_->wanted = std::move(reader);
}

CCardMonitor::~CCardMonitor() = default;

long CCardMonitor::wait(unsigned long timeoutMs, CardEvent& event) {
    return state_->wait(Deadline(timeoutMs), event);
}

void CCardMonitor::cancel() {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.cancelled = true;
    s.changed.notify_all();
    for (int i = 0; i < kCancelTries && s.inCall; ++i) {
        SCardCancel(s.callContext);
        s.changed.wait_for(lock, kCancelRetry, [&s] { return !s.inCall; });
    }
}

namespace {

// The monitors of the WaitForCard calls under way, for CancelWaits.
struct WaitsUnderWay {
    std::mutex mutex;
    std::vector<CCardMonitor*> monitors;
};

WaitsUnderWay& Waits() {
    static WaitsUnderWay waits;
    return waits;
}

// Keeps a monitor in the list for the lifetime of one WaitForCard.
class WaitUnderWay {
  public:
    explicit WaitUnderWay(CCardMonitor& monitor) : monitor_(monitor) {
        std::lock_guard<std::mutex> lock(Waits().mutex);
        Waits().monitors.push_back(&monitor_);
    }
    ~WaitUnderWay() {
        std::lock_guard<std::mutex> lock(Waits().mutex);
        std::vector<CCardMonitor*>& monitors = Waits().monitors;
        monitors.erase(std::find(monitors.begin(), monitors.end(), &monitor_));
    }
    WaitUnderWay(const WaitUnderWay&) = delete;
    WaitUnderWay& operator=(const WaitUnderWay&) = delete;

  private:
    CCardMonitor& monitor_;
};

}  // namespace

void CancelWaits() {
    std::lock_guard<std::mutex> lock(Waits().mutex);
    for (CCardMonitor* monitor : Waits().monitors) {
        monitor->cancel();
    }
}

long WaitForCard(const std::string& reader, unsigned long timeoutMs, std::string& chosen) {
    CCardMonitor monitor(reader);
    const WaitUnderWay underWay(monitor);
    const Clock::time_point deadline = Deadline(timeoutMs);
    for (;;) {
        const Ms left = std::max(Ms(0), std::chrono::ceil<Ms>(deadline - Clock::now()));
        CardEvent event;
        const long rc = monitor.wait(static_cast<unsigned long>(left.count()), event);
        if (rc == 0) {
            if (event.kind == CardEventKind::Inserted) {
                chosen = event.reader;
                return 0;
            }
            continue;
        }
        return rc == kErrTimeout || IsServiceLost(rc) ? kErrTimeout : rc;
    }
}

std::vector<std::string> CCardMonitor::readers() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->names;
}

long CCardMonitor::open(const CardEvent& event, const PcscOpenOptions& options,
                        std::unique_ptr<CCardChannel>& channel) {
    if (event.kind != CardEventKind::Inserted || event.reader.empty()) {
        return kErrInvalidValue;
    }
    long rc = kErrNoService;
    if (state_->context.valid()) {
        rc = pcsc::ConnectChannel(state_->context, event.reader, options, channel);
    }
    if (State::ContextLost(rc)) {
        // The service went away since the event (a pcscd restarted): the next wait tells;
        // the card, meanwhile, opened as any other, on a context of its own.
        PcscOpenOptions own = options;
        own.reader = event.reader;
        own.timeoutMs = 0;
        rc = OpenPcscChannel(own, channel);
    }
    return rc;
}

}  // namespace KESTRO
