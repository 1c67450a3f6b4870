// cnstool's command table: what each command is, takes and runs, as data, from which the
// help, the parser's checks and the dispatch all come. A new command is one row (in
// Commands.cpp) and its function.
#pragma once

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
    // Runs the command; card is null for CardUse::None and CardUse::Watched. Returns the
    // exit code.
    int (*run)(const Options& options, cns::CardSession* card);
};

const std::vector<Command>& CommandTable();
// The command of that name, or nullptr.
const Command* FindCommand(const std::string& name);
// "usage: cnstool [CARD] SYNOPSIS\n" and the command's help.
std::string CommandHelp(const Command& command);
