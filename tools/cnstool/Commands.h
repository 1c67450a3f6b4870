// What cnstool's commands share: opening the card they work on, reading its record, and
// holding the ending signals while a card that saw a PIN is open. The table of the
// commands is CommandTable.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct Options;
namespace cns {
class CardSession;
}

// Opens the card the options choose (the demo card for a demo command): the simulated card,
// or a PC/SC reader waited for up to --wait. A command that presents a PIN has the card
// reset when the session closes it.
//   out: session, set on success. Returns kExitOk, or an exit code after a message.
int OpenCard(const Options& options, std::unique_ptr<cns::CardSession>& session);

// Opens the PC/SC reader of exactly that name, its card there now (watch: each card that
// comes).
//   out: session, set on success. Returns 0 or the PC/SC error (no message).
long OpenReader(const Options& options, const std::string& reader,
                std::unique_ptr<cns::CardSession>& session);

// Reads and splits the personal-data record.
//   out: fields; out: problem, what went wrong, for a message. Returns kExitOk or the exit
//   code of what went wrong.
int ReadFields(cns::CardSession& session, std::vector<std::string>& fields, std::string& problem);

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back until ReleaseHeldSignals, which main calls
// once the card is closed, so that an interruption after a PIN was presented still resets
// the card on the way out (the signal then takes its normal course). A card that never
// answers then needs SIGKILL.
void HoldSignalsUntilClosed();
void ReleaseHeldSignals();
