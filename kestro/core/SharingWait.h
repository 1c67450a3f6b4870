// The bounded wait for a card that another application holds, shared by the transaction
// runner and the PC/SC connect.
#pragma once

#include <chrono>
#include <thread>

#include "KESTRO.h"

namespace KESTRO {

// A budget of sleep between attempts that met kErrSharingViolation. It counts the sleep it
// hands out rather than the clock, so that the number of attempts for a given budget is
// always the same.
class SharingWait {
  public:
    explicit SharingWait(unsigned long budgetMs) : leftMs_(budgetMs) {}

    // Calls attempt() until it returns anything but kErrSharingViolation or the budget is
    // spent; returns the last result.
    template <typename Attempt>
    long retry(Attempt attempt) {
        for (;;) {
            const long rc = attempt();
            if (rc != kErrSharingViolation || leftMs_ == 0) {
                return rc;
            }
            const unsigned long pause = leftMs_ < kSharingRetryMs ? leftMs_ : kSharingRetryMs;
            leftMs_ -= pause;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }

  private:
    unsigned long leftMs_;
};

}  // namespace KESTRO
