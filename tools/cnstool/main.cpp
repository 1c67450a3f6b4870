// cnstool: the CNS card from the command line, with a PC/SC reader or the simulated card.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Certificate.h"
#include "CNS.h"
#include "KESTRO.h"
#include "KESTROChannels.h"
#include "KESTROPcsc.h"
#include "PinInput.h"
#include "SimulatedCard.h"
#include "StatusText.h"
#include "StrictNumber.h"

#ifndef CNS_VERSION
#define CNS_VERSION "0"
#endif

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;    // the card refused a command
constexpr int kExitUsage = 2;      // bad arguments
constexpr int kExitNoCard = 3;     // no reader, no card, or a connection error
constexpr int kExitMalformed = 4;  // the card's data is malformed

constexpr unsigned char kDefaultPinReference = 0x01;
constexpr std::size_t kMaxPinLength = 255;

const char* kUsage =
    "usage: cnstool [CARD] [--trace] COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  readers                       list the PC/SC readers and whether each holds a card\n"
    "  verify-pin [--ref N] [--pin-stdin]\n"
    "                                verify a PIN; it is asked for without echo, or read as\n"
    "                                one line of standard input (never from the command line)\n"
    "  certificate [--der | --pem] [-o FILE]\n"
    "                                the certificate: a summary, or the certificate itself\n"
    "  personal [--raw | --json]     the personal-data fields, numbered one per line\n"
    "  demo                          on the built-in simulated card: verify the demo PIN,\n"
    "                                show the certificate summary and the personal data\n"
    "\n"
    "CARD (for every command but readers and demo):\n"
    "  --reader NAME                 the PC/SC reader with this name or unique part of it\n"
    "  --simulated                   the built-in simulated demo card, in-process\n"
    "  --simulated=FILE              a simulated card from a card description file\n"
    "  --wait SECONDS                wait up to SECONDS for a card (default: it must be there)\n"
    "  (none)                        the first PC/SC reader that holds a card\n"
    "\n"
    "  --trace                       every command and response APDU in hex on standard\n"
    "                                error, VERIFY's data masked\n"
    "  --help, COMMAND --help        this text, or a command's; --version the version\n"
    "\n"
    "Data goes to standard output, messages to standard error.\n"
    "Exit codes: 0 success, 1 the card refused, 2 usage error, 3 no reader, no card or a\n"
    "connection error, 4 malformed card data.\n";

const char* CommandHelp(const std::string& command) {
    if (command == "readers") {
        return "usage: cnstool readers\n  Lists the PC/SC readers, one a line: the name, a tab, "
               "\"card\" or \"empty\".\n";
    }
    if (command == "verify-pin") {
        return "usage: cnstool [CARD] verify-pin [--ref N] [--pin-stdin]\n"
               "  Presents a PIN with VERIFY. The PIN is asked for on the terminal without echo,\n"
               "  or, with --pin-stdin, read as one line of standard input.\n"
               "  --ref N   the PIN reference, 0..255 or 0x00..0xFF (default 1, the demo card's\n"
               "            PIN); bit 8 (80 hex) is always set in the command\n"
               "  Exit 0 when the card accepts it, 1 when it refuses (63Cx wrong PIN, 6983\n"
               "  blocked, ...).\n";
    }
    if (command == "certificate") {
        return "usage: cnstool [CARD] certificate [--der | --pem] [-o FILE]\n"
               "  Without a format: subject, issuer, serial number, validity, key and SHA-256\n"
               "  fingerprint. --der the certificate's bytes, --pem as PEM text; to FILE with -o,\n"
               "  else to standard output.\n";
    }
    if (command == "personal") {
        return "usage: cnstool [CARD] personal [--raw | --json]\n"
               "  The personal-data record's fields, numbered, one a line (control bytes shown as\n"
               "  \\xNN). --raw the record's\n"
               "  raw bytes (400 at most), --json the fields as a JSON array of strings.\n"
               "  Exit 4 when the record is malformed (--raw still shows its bytes).\n";
    }
    if (command == "demo") {
        return "usage: cnstool demo\n  Verifies the built-in simulated card's demo PIN, then "
               "shows its certificate\n  summary and its personal data.\n";
    }
    return nullptr;
}

struct Options {
    std::string command;
    std::string reader;
    bool simulated = false;
    std::string cardFile;
    unsigned long waitMs = 0;
    bool trace = false;
    bool help = false;
    int reference = kDefaultPinReference;
    bool referenceGiven = false;
    bool pinStdin = false;
    std::string format;  // certificate: "", "der", "pem"; personal: "", "raw", "json"
    std::string outputFile;
};

int Usage(const std::string& message) {
    std::fprintf(stderr, "cnstool: %s\nTry 'cnstool --help'.\n", message.c_str());
    return kExitUsage;
}

// Reads a number option's value; false after a usage message.
bool ParseNumberOption(const std::string& option, const std::string& text, std::uint64_t max,
                       std::uint64_t& value) {
    const cns_number::NumberStatus status = cns_number::ParseNumber(text, max, value);
    if (status == cns_number::NumberStatus::Ok) {
        return true;
    }
    Usage(option + ": '" + text + "' " + cns_number::NumberStatusText(status) + "; give 0 to " +
          std::to_string(max));
    return false;
}

// Returns 0 after filling options, or the exit code of a usage error.
int Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        std::uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            std::printf("cnstool %s\n", CNS_VERSION);
            return -1;
        } else if (arg == "--reader") {
            if (!value(o.reader) || o.reader.empty()) {
                return Usage("--reader needs a reader name");
            }
        } else if (arg == "--simulated") {
            o.simulated = true;
        } else if (arg.rfind("--simulated=", 0) == 0) {
            o.simulated = true;
            o.cardFile = arg.substr(12);
            if (o.cardFile.empty()) {
                return Usage("--simulated= needs a card description file");
            }
        } else if (arg == "--wait") {
            if (!value(v)) {
                return Usage("--wait needs a number of seconds (0 to 3600)");
            }
            if (!ParseNumberOption(arg, v, 3600, number)) {
                return kExitUsage;
            }
            o.waitMs = static_cast<unsigned long>(number) * 1000;
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--ref") {
            if (!value(v)) {
                return Usage("--ref needs a PIN reference (0 to 255)");
            }
            if (!ParseNumberOption(arg, v, 0xFF, number)) {
                return kExitUsage;
            }
            o.reference = static_cast<int>(number);
            o.referenceGiven = true;
        } else if (arg == "--pin-stdin") {
            o.pinStdin = true;
        } else if (arg == "--pin" || arg.rfind("--pin=", 0) == 0) {
            return Usage(
                "a PIN is never taken from the command line; use the prompt or --pin-stdin");
        } else if (arg == "--der" || arg == "--pem" || arg == "--raw" || arg == "--json") {
            if (!o.format.empty()) {
                return Usage("give only one of --der, --pem, --raw, --json");
            }
            o.format = arg.substr(2);
        } else if (arg == "-o" || arg == "--output") {
            if (!value(o.outputFile) || o.outputFile.empty()) {
                return Usage("-o needs a file name");
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage("unknown option '" + arg + "'");
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            return Usage("unexpected argument '" + arg + "'");
        }
    }
    if (o.help) {
        const char* help = CommandHelp(o.command);
        std::fputs(help != nullptr ? help : kUsage, stdout);
        return -1;
    }
    if (o.command.empty()) {
        return Usage("no command given");
    }
    if (CommandHelp(o.command) == nullptr) {
        return Usage("unknown command '" + o.command + "'");
    }
    // Options that belong to other commands are errors, not silently ignored.
    const bool cert = o.command == "certificate", personal = o.command == "personal";
    if ((o.format == "der" || o.format == "pem") && !cert) {
        return Usage("--" + o.format + " belongs to 'certificate'");
    }
    if ((o.format == "raw" || o.format == "json") && !personal) {
        return Usage("--" + o.format + " belongs to 'personal'");
    }
    if (!o.outputFile.empty() && !cert) {
        return Usage("-o belongs to 'certificate'");
    }
    if ((o.pinStdin || o.referenceGiven) && o.command != "verify-pin") {
        return Usage("--ref and --pin-stdin belong to 'verify-pin'");
    }
    const bool cardChosen = o.simulated || !o.reader.empty();
    if (o.simulated && !o.reader.empty()) {
        return Usage("give either --reader or --simulated");
    }
    if ((o.command == "readers" || o.command == "demo") && (cardChosen || o.waitMs != 0)) {
        return Usage("'" + o.command + "' takes no card selection");
    }
    return 0;
}

// Opens the chosen card. Returns 0, or an exit code after a message.
int Open(const Options& o, std::unique_ptr<KESTRO::CSmartCardConnection>& connection) {
    std::unique_ptr<KESTRO::CCardChannel> channel;
    if (o.simulated) {
        cns_sim::CardDescription description = cns_sim::DemoCard();
        std::string error;
        if (!o.cardFile.empty() && !cns_sim::LoadCardDescription(o.cardFile, description, error)) {
            return Usage(error);
        }
        channel = std::make_unique<cns_sim::SimCardChannel>(
            std::make_shared<cns_sim::SimulatedCard>(std::move(description)));
    } else {
        KESTRO::PcscOpenOptions options;
        options.reader = o.reader;
        options.timeoutMs = o.waitMs;
        const long rc = KESTRO::OpenPcscChannel(options, channel);
        if (rc != 0) {
            std::string hint;
            if (rc == KESTRO::kErrInvalidValue) {
                hint = " (the name fits several readers; see 'cnstool readers')";
            } else if (rc == KESTRO::kErrUnknownReader) {
                hint = " (see 'cnstool readers')";
            }
            std::fprintf(stderr, "cnstool: cannot open the card: %s%s\n",
                         DescribeResult(rc).c_str(), hint.c_str());
            return kExitNoCard;
        }
    }
    if (o.trace) {
        channel = std::make_unique<KESTRO::CTracingChannel>(
            std::move(channel),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
    connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(channel));
    return 0;
}

// Reports a failed operation. Returns its exit code.
int Failed(const char* what, long rc) {
    std::fprintf(stderr, "cnstool: %s: %s\n", what, DescribeResult(rc).c_str());
    return Classify(rc) == ResultKind::CardRefused ? kExitRefused : kExitNoCard;
}

bool WriteOut(const std::string& file, const std::string& data) {
    if (file.empty()) {
        std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
        std::cout.flush();
        return static_cast<bool>(std::cout);
    }
    std::ofstream out(file, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// A field for the terminal: control bytes (zero bytes and escape sequences among them) as
// \xNN and the backslash doubled, so that card data cannot drive the terminal.
std::string Printable(const std::string& field) {
    std::string out;
    char escape[8];
    for (const char byte : field) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += byte;
        }
    }
    return out;
}

std::string Json(const std::vector<std::string>& fields) {
    std::string out = "[";
    char escape[8];
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += i == 0 ? "\"" : ", \"";
        for (const char byte : fields[i]) {
            const auto c = static_cast<unsigned char>(byte);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7F) {
                // Bytes as Latin-1 code points, so any record is valid JSON.
                std::snprintf(escape, sizeof escape, "\\u%04X", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    return out + "]\n";
}

int Readers() {
    std::vector<KESTRO::ReaderInfo> readers;
    const long rc = KESTRO::ListReaders(readers);
    if (rc != 0) {
        return Failed("cannot list the readers", rc);
    }
    if (readers.empty()) {
        std::fputs("cnstool: no PC/SC readers\n", stderr);
        return kExitNoCard;
    }
    for (const KESTRO::ReaderInfo& r : readers) {
        std::printf("%s\t%s\n", r.name.c_str(), r.cardPresent ? "card" : "empty");
    }
    return kExitOk;
}

int VerifyPin(const Options& o, CCNS& card) {
    std::string pin;
    struct Wipe {
        std::string& pin;
        ~Wipe() { WipePin(pin); }
    } wipe{pin};
    if (!o.pinStdin && !StdinIsTerminal()) {
        return Usage(
            "no terminal to ask for the PIN on; use --pin-stdin to read it from standard input");
    }
    if (!ReadPin(o.pinStdin ? nullptr : "PIN: ", pin, kMaxPinLength)) {
        return Usage("no PIN read (at most " + std::to_string(kMaxPinLength) + " bytes, one line)");
    }
    const long rc = card.VerifyPIN(static_cast<unsigned char>(o.reference), pin);
    if (rc != 0) {
        return Failed("PIN not verified", rc);
    }
    std::fputs("PIN verified\n", stderr);
    return kExitOk;
}

int Certificate(const Options& o, CCNS& card) {
    std::string der;
    const long rc = card.ReadCertificato(der);
    if (rc != 0) {
        return Failed("cannot read the certificate", rc);
    }
    std::string out;
    if (o.format == "der") {
        out = der;
    } else if (o.format == "pem") {
        out = cns_holder::ToPem(der);
    } else {
        cns_holder::CertificateInfo info;
        std::string problem;
        if (!cns_holder::DecodeCertificate(der, info, problem)) {
            std::fprintf(stderr, "cnstool: malformed certificate: %s\n", problem.c_str());
            return kExitMalformed;
        }
        out = cns_holder::CertificateSummary(info);
    }
    if (!WriteOut(o.outputFile, out)) {
        std::fprintf(stderr, "cnstool: cannot write %s\n",
                     o.outputFile.empty() ? "standard output" : o.outputFile.c_str());
        return kExitUsage;
    }
    return kExitOk;
}

int Personal(const Options& o, CCNS& card) {
    if (o.format == "raw") {
        std::string raw;
        const long rc = card.ReadDatiPersonaliRaw(raw);
        WriteOut("", raw);  // the bytes read before a failure too
        return rc != 0 ? Failed("cannot read the personal data", rc) : kExitOk;
    }
    std::vector<std::string> fields;
    try {
        const long rc = card.ReadDatiPersonali(fields);
        if (rc != 0) {
            return Failed("cannot read the personal data", rc);
        }
    } catch (int) {
        std::fputs(
            "cnstool: malformed personal-data record: a length is not a pair of "
            "hexadecimal digits\n",
            stderr);
        return kExitMalformed;
    } catch (const std::out_of_range&) {
        std::fputs(
            "cnstool: malformed personal-data record: shorter than its lengths "
            "claim\n",
            stderr);
        return kExitMalformed;
    }
    if (o.format == "json") {
        std::fputs(Json(fields).c_str(), stdout);
    } else {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::printf("%2zu: %s\n", i + 1, Printable(fields[i]).c_str());
        }
    }
    return kExitOk;
}

int Demo(CCNS& card) {
    std::string pin = cns_sim::kDemoPin;
    const long rc = card.VerifyPIN(cns_sim::kDemoPinReference, pin);
    WipePin(pin);
    if (rc != 0) {
        return Failed("demo PIN not verified", rc);
    }
    std::puts("Demo card: PIN verified.\n\nCertificate:");
    Options plain;
    const int certificate = Certificate(plain, card);
    if (certificate != kExitOk) {
        return certificate;
    }
    std::puts("\nPersonal data:");
    return Personal(plain, card);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = Parse(argc, argv, o);
    if (parsed != 0) {
        return parsed < 0 ? kExitOk : parsed;
    }
    if (o.command == "readers") {
        return Readers();
    }
    if (o.command == "demo") {
        o.simulated = true;
    }
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    const int opened = Open(o, connection);
    if (opened != 0) {
        return opened;
    }
    CCNS card(connection.get());
    if (o.command == "verify-pin") {
        return VerifyPin(o, card);
    }
    if (o.command == "certificate") {
        return Certificate(o, card);
    }
    if (o.command == "personal") {
        return Personal(o, card);
    }
    return Demo(card);
}
