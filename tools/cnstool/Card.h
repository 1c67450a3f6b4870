// The card a command works on: opened as the options choose, and every operation on it run
// in a transaction of its own.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

#include "CNS.h"
#include "KESTRO.h"

struct Options;

class CardSession {
  public:
    // Opens the card the options choose (the demo card for a demo command). A command that
    // presents a PIN has the card reset when the session closes it.
    //   out: session, set on success. Returns kExitOk, or an exit code after a message.
    static int Open(const Options& options, std::unique_ptr<CardSession>& session);

    // Closes the card (as its disposition says), then lets deferred signals through.
    ~CardSession();
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    CCNS& card() { return card_; }

    // Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back until the session has closed the card,
    // so that an interruption after a PIN was presented still resets the card on the way
    // out (the signal then takes its normal course). A card that never answers then needs
    // SIGKILL.
    void DeferSignalsUntilClosed();

    // Runs one card operation (a call of card()'s) so that no other program comes between
    // its commands: in a transaction, waiting for a card that another program holds, redone
    // once after another program reset the card. operation must start from scratch each
    // time (clear what it fills). Returns the operation's result code or the transaction's.
    //   out: cardWasReset (may be null), true when the operation was redone after a reset.
    long Run(const std::function<long()>& operation, bool* cardWasReset = nullptr);

  private:
    CardSession(std::unique_ptr<KESTRO::CSmartCardConnection> connection, unsigned long busyWaitMs);

    std::unique_ptr<KESTRO::CSmartCardConnection> connection_;
    CCNS card_;
    unsigned long busyWaitMs_;
#if !defined(_WIN32)
    bool signalsDeferred_ = false;
    sigset_t savedMask_{};
#endif
};
