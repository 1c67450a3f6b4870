#include "Interrupt.h"

#include <cstdlib>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include <mutex>
#else
#include <pthread.h>
#include <signal.h>
#endif

void InterruptWatch::interrupted() {
    if (requested_.exchange(true)) {
        std::_Exit(0);
    }
    onFirst_();
}

#if defined(_WIN32)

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
