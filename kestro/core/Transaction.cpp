// Transactions, and the one runner for "an operation on the card" that applications and
// the tool share, so that the rules for sharing and resets live in one place.
#include <optional>

#include "KESTRO.h"
#include "SharingWait.h"

namespace KESTRO {
namespace {

long Reconnect(CCardChannel& channel, SharingWait& wait, bool& wasReset) {
    wasReset = true;
    return wait.retry([&channel] { return channel.reconnect(); });
}

// Begins a transaction into `transaction`, waiting out another application's hold and
// taking the card up again once if it was reset.
long Begin(CSmartCardConnection& connection, SharingWait& wait, bool& wasReset,
           std::optional<CCardTransaction>& transaction) {
    const auto attempt = [&connection, &transaction] {
        transaction.emplace(connection);
        return transaction->status();
    };
    long rc = wait.retry(attempt);
    if (rc == kErrResetCard) {
        rc = Reconnect(*connection.channel(), wait, wasReset);
        if (rc == 0) {
            rc = wait.retry(attempt);
        }
    }
    return rc;
}

}  // namespace

CCardTransaction::CCardTransaction(CSmartCardConnection& connection)
    : channel_(connection.channel()),
      status_(channel_ != nullptr ? channel_->beginTransaction() : kErrInvalidHandle),
      held_(status_ == 0) {}

CCardTransaction::~CCardTransaction() {
    end();  // a destructor has no one to report to
}

long CCardTransaction::end() {
    if (!held_) {
        return 0;
    }
    held_ = false;
    return channel_->endTransaction();
}

long RunInTransaction(CSmartCardConnection& connection, unsigned long waitMs,
                      const std::function<long()>& operation, bool* cardWasReset) {
    bool ignored = false;
    bool& wasReset = cardWasReset != nullptr ? *cardWasReset : ignored;
    wasReset = false;
    if (!operation) {
        return kErrInvalidParameter;
    }
    if (connection.channel() == nullptr) {
        return kErrInvalidHandle;
    }
    SharingWait wait(waitMs);
    for (bool redone = false;; redone = true) {
        std::optional<CCardTransaction> transaction;
        long rc = Begin(connection, wait, wasReset, transaction);
        if (rc != 0) {
            return rc;
        }
        rc = operation();
        const long ended = transaction->end();
        if (rc == kErrResetCard && !redone) {
            rc = Reconnect(*connection.channel(), wait, wasReset);
            if (rc != 0) {
                return rc;
            }
            continue;
        }
        return rc != 0 ? rc : ended;
    }
}

}  // namespace KESTRO
