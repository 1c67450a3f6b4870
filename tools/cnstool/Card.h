// The card a command works on: opened as the options choose, and every operation on it run
// in a transaction of its own.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CNS.h"
#include "KESTRO.h"

struct Options;

class CardSession {
  public:
    // Opens the card the options choose (the demo card for a demo command). A command that
    // presents a PIN has the card reset when the session closes it.
    //   out: session, set on success. Returns kExitOk, or an exit code after a message.
    static int Open(const Options& options, std::unique_ptr<CardSession>& session);

    // Opens the PC/SC reader of exactly that name, its card there now, for the options'
    // command (watch: for each card that comes).
    //   out: session, set on success. Returns 0 or the PC/SC error (no message).
    static long OpenReader(const Options& options, const std::string& reader,
                           std::unique_ptr<CardSession>& session);

    // Closes the card (as its disposition says), then lets deferred signals through.
    ~CardSession();
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    CCNS& card() { return card_; }
    // The connection, for the PIN operations beyond CCNS's (run them through Run).
    KESTRO::CSmartCardConnection& connection() { return *connection_; }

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
    // The session on a channel, traced when the options ask for it.
    static std::unique_ptr<CardSession> Wrap(const Options& options,
                                             std::unique_ptr<KESTRO::CCardChannel> channel);
    CardSession(std::unique_ptr<KESTRO::CSmartCardConnection> connection, unsigned long busyWaitMs);

    std::unique_ptr<KESTRO::CSmartCardConnection> connection_;
    CCNS card_;
    unsigned long busyWaitMs_;
#if !defined(_WIN32)
    bool signalsDeferred_ = false;
    sigset_t savedMask_{};
#endif
};

// Reads the certificate's bytes, from scratch on each try. Returns the operation's result code.
long ReadCertificate(CardSession& session, std::string& der);

// Reads and splits the personal-data record.
//   out: fields; out: problem, what went wrong, for a message. Returns kExitOk or the exit
//   code of what went wrong.
int ReadFields(CardSession& session, std::vector<std::string>& fields, std::string& problem);
