// Interrupts (Ctrl-C, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and
// close) as a request to stop, for a command that runs until interrupted.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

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
