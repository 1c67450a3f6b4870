#include "Commands.h"

#include <cstdio>
#include <cstring>

#include "Card.h"
#include "Certificate.h"
#include "DemoCard.h"
#include "ExitCodes.h"
#include "KESTROPcsc.h"
#include "Messages.h"
#include "Options.h"
#include "Output.h"
#include "PinInput.h"
#include "Watch.h"

namespace {

// Reports a failed card operation. Returns its exit code.
int Failed(const char* what, long rc) {
    Message(std::string(what) + ": " + DescribeOperationError(rc));
    return ExitCodeForOperation(rc);
}

// The certificate summary, or false after a message.
bool Summary(const std::string& der, std::string& summary) {
    cns_holder::CertificateInfo info;
    std::string problem;
    if (!cns_holder::DecodeCertificate(der, info, problem)) {
        Message("malformed certificate: " + problem);
        return false;
    }
    summary = cns_holder::CertificateSummary(info);
    return true;
}

std::string NumberedFields(const std::vector<std::string>& fields) {
    std::string out;
    char number[32];
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::snprintf(number, sizeof number, "%2zu: ", i + 1);
        out += number + Printable(fields[i]) + "\n";
    }
    return out;
}

int Readers(const Options&, CardSession*) {
    std::vector<KESTRO::ReaderInfo> readers;
    const long rc = KESTRO::ListReaders(readers);
    if (rc != 0) {
        Message("cannot list the readers: " + DescribeOpenError(rc));
        return kExitNoCard;
    }
    if (readers.empty()) {
        Message("no PC/SC readers");
        return kExitNoCard;
    }
    std::string out;
    for (const KESTRO::ReaderInfo& r : readers) {
        out += Printable(r.name) + "\t" + (r.cardPresent ? "card" : "empty") + "\n";
    }
    return WriteStdout(out);
}

int VerifyPin(const Options& o, CardSession* session) {
    PinBuffer pin;
    int error = 0;
    const PinStatus status =
        ReadPin(o.pinStdin ? PinSource::Stdin : PinSource::Terminal, pin, error);
    if (status == PinStatus::ReadError) {
        return Usage(std::string(PinStatusText(status)) + ": " + std::strerror(error));
    }
    if (status != PinStatus::Ok) {
        return Usage(PinStatusText(status));
    }
    session->DeferSignalsUntilClosed();
    bool wasReset = false;
    const long rc =
        session->Run([&] { return session->card().VerifyPIN(o.reference, pin.text()); }, &wasReset);
    pin.Wipe();
    if (rc != 0) {
        return Failed("PIN not verified", rc);
    }
    Message(wasReset ? "PIN verified (another program reset the card meanwhile, which undid any "
                       "earlier verification; it was presented again after the reset)"
                     : "PIN verified");
    return kExitOk;
}

int Certificate(const Options& o, CardSession* session) {
    if (o.format == "der" && o.outputFile.empty() && StdoutIsTerminal()) {
        return Usage("--der writes binary bytes: not to a terminal; use -o FILE or a pipe");
    }
    std::string der;
    const long rc = ReadCertificate(*session, der);
    if (rc != 0) {
        return Failed("cannot read the certificate", rc);
    }
    if (o.format.empty()) {
        std::string summary;
        return Summary(der, summary) ? WriteStdout(summary) : kExitMalformed;
    }
    const int written = WriteData(o.outputFile, o.format == "der" ? der : cns_holder::ToPem(der));
    if (written != kExitOk) {
        return written;
    }
    if (const char* problem = cns_holder::CertificateProblem(der)) {
        Message(std::string("warning: malformed certificate: ") + problem +
                "; the card's bytes were written as read");
        return kExitMalformed;
    }
    return kExitOk;
}

int Personal(const Options& o, CardSession* session) {
    if (o.format == "raw") {
        std::string raw;
        const long rc = session->Run([&] {
            raw.clear();
            return session->card().ReadDatiPersonaliRaw(raw);
        });
        const int written = WriteStdout(raw);  // the bytes read before a failure too
        if (rc != 0) {
            return Failed("cannot read the personal data", rc);
        }
        return written;
    }
    std::vector<std::string> fields;
    std::string problem;
    const int read = ReadFields(*session, fields, problem);
    if (read != kExitOk) {
        Message(problem);
        return read;
    }
    return WriteStdout(o.format == "json" ? JsonArray(fields) : NumberedFields(fields));
}

int Demo(const Options&, CardSession* session) {
    std::string pin = cns_sim::kDemoPin;  // printed in the README: no secret
    const long rc =
        session->Run([&] { return session->card().VerifyPIN(cns_sim::kDemoPinReference, pin); });
    if (rc != 0) {
        return Failed("demo PIN not verified", rc);
    }
    std::string der;
    const long read = ReadCertificate(*session, der);
    if (read != 0) {
        return Failed("cannot read the certificate", read);
    }
    std::string summary;
    if (!Summary(der, summary)) {
        return kExitMalformed;
    }
    std::string out = "Demo card: PIN verified.\n\nCertificate:\n" + summary;
    std::vector<std::string> fields;
    std::string problem;
    const int fieldsRead = ReadFields(*session, fields, problem);
    if (fieldsRead != kExitOk) {
        Message(problem);
        return fieldsRead;
    }
    return WriteStdout(out + "\nPersonal data:\n" + NumberedFields(fields));
}

}  // namespace

const std::vector<Command>& CommandTable() {
    static const std::vector<Command> kCommands = {
        {"readers", "readers", "list the PC/SC readers, whether each holds a card",
         "  Lists the PC/SC readers, one a line: the name, a tab, \"card\" or \"empty\".\n"
         "  Exit 3 when there is no reader.\n",
         CardUse::None, 0, false, Readers},
        {"verify-pin", "verify-pin [--ref N] [--pin-stdin]", "verify a PIN, asked for without echo",
         "  Presents a PIN with VERIFY. The PIN is asked for on the terminal without echo,\n"
         "  or, with --pin-stdin, read as one line of standard input; it is never taken from\n"
         "  the command line. An empty PIN, or one holding a NUL byte, is refused unsent.\n"
         "  --ref N   the PIN reference, 0 to 255 or 0x00 to 0xFF (default 1, the demo\n"
         "            card's PIN); bit 8 (80 hex) is always set in the command\n"
         "  cnstool resets the card when it closes it, so the PIN does not stay verified\n"
         "  for other programs; a reset by another program undoes a verification too.\n"
         "  Exit 0 when the card accepts the PIN, 1 when it refuses it (63Cx wrong PIN,\n"
         "  6983 blocked, ...), 2 when no PIN was read.\n",
         CardUse::Chosen, kOptRef | kOptPinStdin, true, VerifyPin},
        {"certificate", "certificate [--der | --pem] [-o FILE]",
         "the certificate: a summary, or itself",
         "  Without a format: subject, issuer, serial number, validity, key and SHA-256\n"
         "  fingerprint. --der the certificate's bytes, --pem as PEM text; to FILE with -o\n"
         "  (written whole or not at all: an existing FILE stays as it was on failure), else\n"
         "  to standard output, but --der not to a terminal.\n"
         "  Exit 4 when the bytes are not a complete DER certificate (--der and --pem still\n"
         "  write them, with a warning), 5 when the output cannot be written.\n",
         CardUse::Chosen, kOptDer | kOptPem | kOptOutput, false, Certificate},
        {"personal", "personal [--raw | --json]", "the personal-data fields, numbered one per line",
         "  The personal-data record's fields, numbered, one a line (control bytes shown as\n"
         "  \\xNN). --json the fields as a JSON array of strings. --raw the record's raw bytes\n"
         "  (400 at most) as the card holds them, the bytes read before a failure too.\n"
         "  Exit 4 when the record cannot be split into its fields (never with --raw, which\n"
         "  does not split it).\n",
         CardUse::Chosen, kOptRaw | kOptJson, false, Personal},
        {"demo", "demo", "the built-in demo card: verify its PIN, show its data",
         "  Verifies the built-in simulated card's demo PIN, then shows its certificate\n"
         "  summary and its personal data.\n",
         CardUse::Demo, 0, false, Demo},
        {"watch", "watch [--reader NAME] [--count N] [--certificate]",
         "wait for cards, read each, one JSON line per event",
         "  Waits for cards in every PC/SC reader (--reader: in that one, which may be\n"
         "  plugged in later) and writes one JSON object a line, flushed, for each event:\n"
         "    {\"event\": \"inserted\", \"time\": T, \"reader\": R, \"atr\": HEX,\n"
         "     \"personal\": [fields as personal --json gives them]}\n"
         "    (--certificate adds \"certificate\": {\"subject\", \"issuer\", \"serialNumber\",\n"
         "     \"holderName\", \"fiscalCode\", \"notBefore\", \"notAfter\", \"key\", \"sha256\"})\n"
         "    {\"event\": \"removed\", \"time\": T, \"reader\": R}\n"
         "    {\"event\": \"error\", \"time\": T, \"reader\": R, \"atr\": HEX, \"error\": TEXT}\n"
         "    for a card that cannot be read (pulled out mid-read, not a CNS card), and\n"
         "    {\"event\": \"error\", \"time\": T, \"error\": TEXT} once when the PC/SC\n"
         "    service goes away; then it goes on waiting. T is UTC, ISO 8601, with ms.\n"
         "  Cards already in a reader count as inserted; when the service comes back, so do\n"
         "  the cards it finds. --count N: stop after N cards (read or not).\n"
         "  Exit 0 when interrupted (Ctrl-C, SIGTERM, SIGHUP; a second one stops a read that\n"
         "  hangs) or after N cards, 3 when --reader fits several readers, 5 when the\n"
         "  output cannot be written (a closed pipe).\n",
         CardUse::Watched, kOptCount | kOptCertificate, false, Watch},
    };
    return kCommands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : CommandTable()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string CommandHelp(const Command& command) {
    return std::string("usage: cnstool ") + (command.card == CardUse::Chosen ? "[CARD] " : "") +
           command.synopsis + "\n" + command.help;
}
