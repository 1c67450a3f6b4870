// What cnstool's commands share: opening the card they work on, reading its record, and
// holding the ending signals while a card that saw a PIN is open. The table of the
// commands is CommandTable.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Options;
namespace cns {
class CardSession;
}
namespace KESTRO {
class CCardMonitor;
struct CardEvent;
}  // namespace KESTRO

// Opens the card the options choose (the demo card for a demo command): the simulated card,
// or a PC/SC reader waited for up to --wait. A command that presents a PIN has the card
// reset when the session closes it.
//   out: session, set on success. Returns kExitOk, or an exit code after a message.
int OpenCard(const Options& options, std::unique_ptr<cns::CardSession>& session);

// Opens the card of a monitor's Inserted event, on the monitor's context (watch: each card
// that comes).
//   out: session, set on success. Returns 0 or the PC/SC error (no message).
long OpenMonitored(const Options& options, KESTRO::CCardMonitor& monitor,
                   const KESTRO::CardEvent& event, std::unique_ptr<cns::CardSession>& session);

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

// Presents secrets to the card (send: VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER)
// with the signals held until the card is closed, and within a bounded wait: a card that
// does not answer ends the tool (what, "PIN not verified", leads the message), left as it is.
//   Returns send's result code.
long PresentSecrets(const Options& options, const char* what, const std::function<long()>& send);
// After secrets were presented: says that a signal held back takes its course once the card
// is reset.
void SayHeldSignal();
