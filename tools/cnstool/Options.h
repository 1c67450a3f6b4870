// cnstool's command line: the card selection, the global options and each command's own.
#pragma once

#include <cstdint>
#include <string>

struct Command;

// Options that belong to some commands only; each command lists those it takes.
enum OptionFlag : unsigned {
    kOptRef = 1u << 0,
    kOptPinStdin = 1u << 1,
    kOptDer = 1u << 2,
    kOptPem = 1u << 3,
    kOptRaw = 1u << 4,
    kOptJson = 1u << 5,
    kOptOutput = 1u << 6,
    kOptCount = 1u << 7,
    kOptCertificate = 1u << 8,
    kOptChecks = 1u << 9,
};

// How a command writes what it read: certificate --der/--pem, personal --raw/--json,
// check --json; Text, without one of them, for a person.
enum class Format { Text, Der, Pem, Raw, Json };

// How long an operation waits while another program holds the card, without --wait.
constexpr unsigned long kDefaultBusyWaitMs = 3000;

struct Options {
    const Command* command = nullptr;
    // CARD
    std::string reader;
    bool simulated = false;
    std::string cardFile;
    bool waitGiven = false;
    unsigned long waitMs = 0;  // for a card to come, and for the card to be free
    bool trace = false;
    // The command's own options; given holds the OptionFlag of each one present.
    unsigned given = 0;
    unsigned char reference = 1;
    bool pinStdin = false;
    Format format = Format::Text;
    std::string outputFile;
    unsigned long count = 0;   // watch: stop after this many cards; 0: until interrupted
    bool certificate = false;  // watch: the certificate summary too
    bool checks = false;       // personal --json: the checks too
};

enum class ParseStatus {
    Run,      // options hold a command to run
    Help,     // text holds the help asked for
    Version,  // text holds the version line
    Usage,    // a usage error, already reported on standard error
};

// Reads the command line.
//   in: argc, argv; out: options (with Run); out: text (with Help and Version).
ParseStatus ParseArguments(int argc, char** argv, Options& options, std::string& text);

// Reports a usage error ("cnstool: message" and a pointer to --help). Returns kExitUsage.
int Usage(const std::string& message);
