// cnstool's commands: one table, from which the help, the parser's checks and the dispatch
// all come. A new command is one row and its function.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct Options;
namespace cns {
class CardSession;
}

enum class CardUse {
    None,     // no card (readers)
    Chosen,   // the card that CARD chooses
    Demo,     // the built-in simulated demo card
    Watched,  // every card that comes to the PC/SC readers (--reader: to that one)
};

struct Command {
    const char* name;
    const char* synopsis;  // "verify-pin [--ref N] [--pin-stdin]"
    const char* summary;   // one line for the overview
    const char* help;      // the rest of 'COMMAND --help', after its usage line
    CardUse card;
    unsigned options;  // the OptionFlag bits it takes
    bool presentsPin;  // the card is reset when closed, so that no PIN stays verified
                       // Runs the command; card is null for CardUse::None and CardUse::Watched.
                       // Returns the exit
    // code.
    int (*run)(const Options& options, cns::CardSession* card);
};

const std::vector<Command>& CommandTable();
// The command of that name, or nullptr.
const Command* FindCommand(const std::string& name);
// "usage: cnstool [CARD] SYNOPSIS\n" and the command's help.
std::string CommandHelp(const Command& command);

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
