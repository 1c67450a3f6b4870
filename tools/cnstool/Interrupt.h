// Interrupts (Ctrl-C, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and
// close) as a request to stop, for a command that runs until interrupted.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <condition_variable>
#include <mutex>

// Calls expire on a thread of its own when it is not destroyed within timeoutMs; expire must
// end the process (std::_Exit), since what it cuts short cannot be finished. A destruction
// that comes as it expires waits for that end. For a card that does not answer, which
// nothing else bounds (PC/SC waits for a card's answer for ever).
class Deadline {
  public:
    Deadline(unsigned long timeoutMs, std::function<void()> expire);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable met_;
    bool done_ = false;
    std::thread thread_;
};

// The name of an ending signal that is pending (held back: SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// or nullptr when none is.
const char* PendingEndingSignal();

#if !defined(_WIN32)
// The signals that end the tool from outside (Ctrl-C, Ctrl-\, a closed terminal, kill,
// timeout, a supervisor): what the tool leaves behind (a terminal without echo, a temporary
// file) is undone before they take their course.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// For its lifetime, handler takes each of kEndingSignals that is not ignored (an ignored one,
// as nohup or a background job has them, stays ignored), with all of them blocked while it
// runs; the previous handling comes back when it is destroyed. The handler undoes what it
// must with async-signal-safe calls, then calls ReraiseByDefault.
class EndingSignalHandler {
  public:
    explicit EndingSignalHandler(void (*handler)(int));
    ~EndingSignalHandler();
    EndingSignalHandler(const EndingSignalHandler&) = delete;
    EndingSignalHandler& operator=(const EndingSignalHandler&) = delete;

  private:
    struct sigaction previous_[kEndingSignalCount] {};
    bool installed_[kEndingSignalCount]{};
};

// From a handler: the signal's default action, as the handler returns (async-signal-safe).
void ReraiseByDefault(int signal);
#endif

class InterruptWatch {
  public:
    // From the moment it exists until it is destroyed, the first interrupt calls onFirst on
    // another thread (it must be safe to call from there: for example CCardMonitor::cancel)
    // and sets requested(); a second one ends the process at once with exit 0, for a card
    // that no longer answers. Create it before any other thread.
    explicit InterruptWatch(std::function<void()> onFirst);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool requested() const { return requested_; }
    // What an interrupt does; called by the platform's interrupt handling.
    void interrupted();

  private:
    std::function<void()> onFirst_;
    std::atomic<bool> requested_{false};
#if !defined(_WIN32)
    std::atomic<bool> ending_{false};
    std::thread thread_;
#endif
};
