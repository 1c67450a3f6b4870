#include "Interrupt.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include <mutex>
#else
#include <pthread.h>
#include <signal.h>
#endif

Deadline::Deadline(unsigned long timeoutMs, std::function<void()> expire) {
    thread_ = std::thread([this, timeoutMs, expire = std::move(expire)] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!met_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; })) {
            expire();  // with the lock held: the destructor cannot pass it
        }
    });
}

Deadline::~Deadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    met_.notify_all();
    thread_.join();
}

void InterruptWatch::interrupted() {
    if (requested_.exchange(true)) {
        std::_Exit(0);
    }
    onFirst_();
}

#if defined(_WIN32)

const char* PendingEndingSignal() {
    return nullptr;  // no signals to hold back
}

namespace {

// The console calls its handler on a thread of its own, with no context: one watch at a time.
std::mutex g_mutex;
InterruptWatch* g_watch = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_watch != nullptr) {
        g_watch->interrupted();
    }
    return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onFirst) : onFirst_(std::move(onFirst)) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_watch = this;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_watch = nullptr;
}

#else

EndingSignalHandler::EndingSignalHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int i = 0; i < kEndingSignalCount; ++i) {
        struct sigaction current {};
        if (sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        installed_[i] = sigaction(kEndingSignals[i], &action, &previous_[i]) == 0;
    }
}

EndingSignalHandler::~EndingSignalHandler() {
    for (int i = 0; i < kEndingSignalCount; ++i) {
        if (installed_[i]) {
            sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
    }
}

const char* PendingEndingSignal() {
    static const char* const kNames[] = {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"};
    static_assert(sizeof kNames / sizeof kNames[0] == kEndingSignalCount, "a name a signal");
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return nullptr;
    }
    for (int i = 0; i < kEndingSignalCount; ++i) {
        if (sigismember(&pending, kEndingSignals[i]) == 1) {
            return kNames[i];
        }
    }
    return nullptr;
}

void ReraiseByDefault(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // pending while the handler runs, delivered as it returns
}

namespace {

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

// The signals are blocked in every thread and taken by one that waits for them, which may
// then call what a signal handler may not.
InterruptWatch::InterruptWatch(std::function<void()> onFirst) : onFirst_(std::move(onFirst)) {
    const sigset_t set = Interrupts();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || ending_) {
                return;
            }
            interrupted();
        }
    });
}

// The signals stay blocked: the command ends, and an interrupt that came meanwhile (or the
// wake-up itself, when the thread took that one first) must not kill it on its way out.
InterruptWatch::~InterruptWatch() {
    ending_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);  // wakes the waiting thread
    thread_.join();
}

#endif
