/*
 * Turns the command line into an Options value and a ParseStatus that tells the caller what to do
 * next. ParseArguments walks argv once, judging each argument by itself and setting a bit in
 * o.given for options that only some commands take. When the walk ends, a help request is answered
 * from the command table; otherwise Check looks the command up and tests the combination as a
 * whole. A usage error at either stage is printed through Usage before ParseStatus::Usage comes
 * back, so the caller has nothing left to report, and o may then be only partly filled.
 */
#include "Options.h"

#include <cstdio>

#include "CommandTable.h"
#include "ExitCodes.h"
#include "Output.h"
#include "StrictNumber.h"

#ifndef CNS_VERSION
#define CNS_VERSION "0"
#endif

namespace {

// The limits are also spelled out in the option messages of ParseArguments, and this one in
// OverviewText: change them together.
constexpr std::uint64_t kMaxWaitSeconds = 3600;
// Fits an unsigned long of 32 bits, as on Windows, so the cast into o.count loses nothing.
constexpr std::uint64_t kMaxCount = 1000000000;

// Ties an option's bit to the name Check prints. A bit missing from kFlagNames would never be
// compared with what the command takes, and the option would be accepted and ignored.
struct FlagName {
    OptionFlag flag;
    const char* name;
};
// The order here decides which misplaced option is named first, whatever the order on the command
// line: of --yes and --ref, both refused, --ref is reported.
constexpr FlagName kFlagNames[] = {
    {kOptRef, "--ref"},
    {kOptPinStdin, "--pin-stdin"},
    {kOptDer, "--der"},
    {kOptPem, "--pem"},
    {kOptRaw, "--raw"},
    {kOptJson, "--json"},
    {kOptOutput, "-o"},
    {kOptCount, "--count"},
    {kOptCertificate, "--certificate"},
    {kOptChecks, "--checks"},
    {kOptKeepPin, "--keep-pin"},
    {kOptYes, "--yes"},
    {kOptCa, "--ca"},
    {kOptCrl, "--crl"},
};

// The options that choose a format, one at most.
struct FormatOption {
    const char* name;
    Format format;
    OptionFlag flag;
};
constexpr FormatOption kFormatOptions[] = {
    {"--der", Format::Der, kOptDer},
    {"--pem", Format::Pem, kOptPem},
    {"--raw", Format::Raw, kOptRaw},
    {"--json", Format::Json, kOptJson},
};

// Returns a pointer into the constant table, valid for the whole run, or nullptr for any other
// argument, which lets ParseArguments go on to its next branch.
const FormatOption* FormatNamed(const std::string& arg) {
    for (const FormatOption& option : kFormatOptions) {
        if (arg == option.name) {
            return &option;
        }
    }
    return nullptr;
}

std::string Quoted(const std::string& text) {
    return "'" + Printable(text) + "'";
}

// The overview: every command of the table, then the card selection and the rest.
std::string OverviewText() {
    std::string text = "usage: cnstool [CARD] [--trace] COMMAND [OPTIONS]\n\nCommands:\n";
    for (const Command& command : CommandTable()) {
        std::string line = std::string("  ") + command.synopsis;
        // Summaries start at column 32. A line of 12 characters gets 20 spaces; one of 32 or more
        // gets a line break and 32 spaces, so the summary stands below it and the subtraction
        // can't wrap round.
        line += line.size() < 32 ? std::string(32 - line.size(), ' ') : "\n" + std::string(32, ' ');
        text += line + command.summary + "\n";
    }
    return text +
           "\n"
           "CARD (for the commands that use a card):\n"
           "  --reader NAME                 the PC/SC reader of this name, or of a part of\n"
           "                                it that fits one reader only\n"
           "  --simulated                   the built-in simulated demo card, in-process\n"
           "  --simulated=FILE              a simulated card from a card description file\n"
           "  --wait SECONDS                wait up to SECONDS (0 to 3600) for a card\n"
           "                                (default: it must be there), also for its reader\n"
           "                                to be plugged in and the PC/SC service to start,\n"
           "                                and for a card another program holds (default 3\n"
           "                                seconds)\n"
           "  (none)                        the first PC/SC reader that holds a card\n"
           "\n"
           "  --trace                       every command and response APDU in hex on\n"
           "                                standard error, VERIFY's data masked\n"
           "  --help, COMMAND --help        this text, or a command's; --version the version\n"
           "\n"
           "Numbers are decimal or hexadecimal after 0x (no leading zeros, never octal).\n"
           "Data goes to standard output, messages to standard error.\n"
           "Exit codes: 0 success, 1 the card refused, 2 usage error, 3 no reader, no card,\n"
           "the card busy or a connection error, 4 malformed card data (what was read is\n"
           "still written), 5 output error (standard output or the -o file could not be\n"
           "written).\n";
}

// Reads a number option's value; false after a usage message.
bool NumberValue(const std::string& option, const std::string& text, std::uint64_t min,
                 std::uint64_t max, std::uint64_t& value) {
    // ParseNumber is given the upper limit only, so the lower one needs its own test below:
    // --count 0 is within 1000000000 but under the minimum of 1.
    const cns::number::NumberStatus status = cns::number::ParseNumber(text, max, value);
    const std::string range = "give " + std::to_string(min) + " to " + std::to_string(max);
    if (status != cns::number::NumberStatus::Ok) {
        Usage(option + ": " + Quoted(text) + " " + cns::number::NumberStatusText(status) + "; " +
              range);
        return false;
    }
    if (value < min) {
        Usage(option + ": " + Quoted(text) + " is too small; " + range);
        return false;
    }
    return true;
}

// The checks that need the whole command line: options of other commands, card selection.
ParseStatus Check(const std::string& commandName, Options& o) {
    // The name is settled first because every later test reads through o.command, which must not
    // be null.
    if (commandName.empty()) {
        Usage("no command given");
        return ParseStatus::Usage;
    }
    o.command = FindCommand(commandName);
    if (o.command == nullptr) {
        Usage("unknown command " + Quoted(commandName));
        return ParseStatus::Usage;
    }
    // An option is misplaced when its bit is in given but not in the command's options. With --ref
    // and --json, given is 1 + 32 = 33; a command whose options are 32 is refused for --ref.
    for (const FlagName& f : kFlagNames) {
        if ((o.given & f.flag) != 0 && (o.command->options & f.flag) == 0) {
            Usage(std::string("'") + o.command->name + "' takes no " + f.name);
            return ParseStatus::Usage;
        }
    }
    // Comes after the loop above, so a command that doesn't take --crl says that instead of asking
    // for --ca.
    if ((o.given & kOptCrl) != 0 && (o.given & kOptCa) == 0) {
        Usage("--crl needs --ca: a CRL is checked along the chain to a given root");
        return ParseStatus::Usage;
    }
    // Before the card is opened: a usage error never waits for a card, nor depends on one.
    if (o.checks && o.format != Format::Json) {
        Usage("--checks goes with --json");
        return ParseStatus::Usage;
    }
    // With -o the terminal doesn't matter. A standard output found closed at the start doesn't
    // count as a terminal either: it passes here, and WriteStdout reports it.
    if (o.format == Format::Der && o.outputFile.empty() && StdoutIsTerminal()) {
        Usage("--der writes binary bytes: not to a terminal; use -o FILE or a pipe");
        return ParseStatus::Usage;
    }
    // --simulated=FILE sets o.simulated as well, so cardFile needs no test of its own.
    const bool cardChosen = o.simulated || !o.reader.empty();
    if (o.simulated && !o.reader.empty()) {
        Usage("give either --reader or --simulated");
        return ParseStatus::Usage;
    }
    if (o.command->card == CardUse::Watched && (o.simulated || o.waitGiven)) {
        Usage(std::string("'") + o.command->name + "' watches PC/SC readers until interrupted: " +
              "it takes --reader only, no --simulated or --wait");
        return ParseStatus::Usage;
    }
    // Must return before the next test, which would refuse --reader for any use other than Chosen.
    if (o.command->card == CardUse::Watched) {
        return ParseStatus::Run;
    }
    // --trace is not part of the selection: it has no bit in given and no test here, so any
    // command accepts it.
    if (o.command->card != CardUse::Chosen && (cardChosen || o.waitGiven)) {
        Usage(std::string("'") + o.command->name + "' takes no card selection");
        return ParseStatus::Usage;
    }
    return ParseStatus::Run;
}

}  // namespace

// The return value lets a command end with "return Usage(...)"; the parser ignores it and returns
// its own status.
int Usage(const std::string& message) {
    Message(message + "\nTry 'cnstool --help'.");
    return kExitUsage;
}

// Expects o as freshly constructed, since the "once" tests read its fields. The first bad argument
// ends the walk, so --help is answered only if all the others are well formed, while --version
// answers at once, even after --help.
ParseStatus ParseArguments(int argc, char** argv, Options& o, std::string& text) {
    std::string commandName;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value is whatever comes next, even if it looks like an option: "--reader --trace" asks
        // for a reader named "--trace".
        const bool hasValue = i + 1 < argc;
        auto fail = [](const std::string& message) {
            Usage(message);
            return ParseStatus::Usage;
        };
        std::uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            text = std::string("cnstool ") + CNS_VERSION + "\n";
            return ParseStatus::Version;
        } else if (arg == "--reader") {
            // An empty name is refused because an empty o.reader means "not given" to the test
            // below and to Check.
            if (!hasValue || std::string(argv[i + 1]).empty()) {
                return fail("--reader needs a reader name");
            }
            if (!o.reader.empty()) {
                return fail("give --reader once");
            }
            o.reader = argv[++i];
        } else if (arg == "--simulated" || arg.rfind("--simulated=", 0) == 0) {
            if (o.simulated) {
                return fail("give --simulated once");
            }
            o.simulated = true;
            if (arg != "--simulated") {
                // 12 is the length of "--simulated=", so "--simulated=demo.txt" leaves "demo.txt".
                // The rfind from position 0 above matches that prefix only at the start.
                o.cardFile = arg.substr(12);
                if (o.cardFile.empty()) {
                    return fail("--simulated= needs a card description file");
                }
            }
        } else if (arg == "--wait") {
            if (!hasValue) {
                return fail("--wait needs a number of seconds (0 to 3600)");
            }
            if (!NumberValue(arg, argv[++i], 0, kMaxWaitSeconds, number)) {
                return ParseStatus::Usage;
            }
            // Kept apart from waitMs because --wait 0 is valid and leaves waitMs at its default of
            // 0.
            o.waitGiven = true;
            // At most 3600 * 1000 = 3600000, well within 32 bits.
            o.waitMs = static_cast<unsigned long>(number) * 1000;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--ref") {
            if (!hasValue) {
                return fail("--ref needs a PIN reference (0 to 255)");
            }
            // The limit of 0xFF makes the cast to unsigned char below exact.
            if (!NumberValue(arg, argv[++i], 0, 0xFF, number)) {
                return ParseStatus::Usage;
            }
            o.reference = static_cast<unsigned char>(number);
            o.given |= kOptRef;
        } else if (arg == "--count") {
            if (!hasValue) {
                return fail("--count needs a number of cards (1 to 1000000000)");
            }
            // The minimum is 1 because a count of 0 stands for "until interrupted" in Options.
            if (!NumberValue(arg, argv[++i], 1, kMaxCount, number)) {
                return ParseStatus::Usage;
            }
            o.count = static_cast<unsigned long>(number);
            o.given |= kOptCount;
        } else if (arg == "--certificate") {
            o.certificate = true;
            o.given |= kOptCertificate;
        } else if (arg == "--checks") {
            o.checks = true;
            o.given |= kOptChecks;
        } else if (arg == "--keep-pin") {
            o.keepPin = true;
            o.given |= kOptKeepPin;
        } else if (arg == "--yes") {
            o.yes = true;
            o.given |= kOptYes;
        } else if (arg == "--ca") {
            if (!hasValue || std::string(argv[i + 1]).empty()) {
                return fail("--ca needs a file or a folder of the issuers' certificates");
            }
            o.caPath = argv[++i];
            o.given |= kOptCa;
        } else if (arg == "--crl") {
            if (!hasValue || std::string(argv[i + 1]).empty()) {
                return fail("--crl needs a CRL file");
            }
            // May be given several times: the paths are kept in order, whereas a repeated --ca
            // replaces the one before.
            o.crlPaths.push_back(argv[++i]);
            o.given |= kOptCrl;
        } else if (arg == "--pin-stdin") {
            o.pinStdin = true;
            o.given |= kOptPinStdin;
        } else if (arg == "--pin" || arg.rfind("--pin=", 0) == 0) {
            // Has to come before the unknown-option branch, which would print the argument, PIN
            // included. This message leaves it out.
            return fail(
                "a PIN is never taken from the command line; use the prompt or --pin-stdin");
        } else if (const FormatOption* format = FormatNamed(arg)) {
            // Format::Text doubles as "none chosen yet", so the same option given twice is refused
            // too.
            if (o.format != Format::Text) {
                return fail("give only one of --der, --pem, --raw, --json");
            }
            o.format = format->format;
            o.given |= format->flag;
        } else if (arg == "-o" || arg == "--output") {
            if (!hasValue || std::string(argv[i + 1]).empty()) {
                return fail("-o needs a file name");
            }
            if (!o.outputFile.empty()) {
                return fail("give -o once");
            }
            o.outputFile = argv[++i];
            o.given |= kOptOutput;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" ends here as well: it is no name for standard input or output.
            return fail("unknown option " + Quoted(arg));
        } else if (commandName.empty()) {
            // The first argument that is no option is the command, so options may stand before or
            // after it.
            commandName = arg;
        } else {
            return fail("unexpected argument " + Quoted(arg));
        }
    }
    // Waits for the end of the walk so that the command may follow --help. Check is skipped, so
    // help is given even with options the command doesn't take.
    if (help) {
        const Command* command = FindCommand(commandName);
        if (!commandName.empty() && command == nullptr) {
            Usage("unknown command " + Quoted(commandName));
            return ParseStatus::Usage;
        }
        text = command != nullptr ? CommandHelp(*command) : OverviewText();
        return ParseStatus::Help;
    }
    return Check(commandName, o);
}
