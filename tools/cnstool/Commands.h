// cnstool's commands: one table, from which the help, the parser's checks and the dispatch
// all come. A new command is one row and its function.
#pragma once

#include <string>
#include <vector>

struct Options;
class CardSession;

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
    // Runs the command; card is null for CardUse::None. Returns the exit code.
    int (*run)(const Options& options, CardSession* card);
};

const std::vector<Command>& CommandTable();
// The command of that name, or nullptr.
const Command* FindCommand(const std::string& name);
// "usage: cnstool [CARD] SYNOPSIS\n" and the command's help.
std::string CommandHelp(const Command& command);
