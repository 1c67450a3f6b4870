/*
 * Implements cnstool's commands, the table that describes them, and the opening of the card they
 * work on. A command is looked up by name, its card is opened from the options, and the function
 * in its row returns the exit code; that function sends data to standard output or the chosen
 * file, and problems to Message. Commands that present secrets pass through PresentSecrets, which
 * blocks the ending signals and sets a deadline. The signals stay blocked after it returns, so the
 * session has to be closed before ReleaseHeldSignals is called; otherwise a pending signal could
 * end the process before the card is reset.
 */
#include "Commands.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "CardSession.h"
#include "Certificate.h"
#include "CommandTable.h"
#include "DemoCard.h"
#include "Diagnose.h"
#include "ErrorMessages.h"
#include "ExitCodes.h"
#include "Holder.h"
#include "HolderText.h"
#include "Interrupt.h"
#include "KESTROPcsc.h"
#include "Options.h"
#include "Output.h"
#include "PinCommands.h"
#include "PinInput.h"
#include "Watch.h"

namespace {

// How long a card may take to answer a command that presents secrets, on top of the wait for a
// card another program holds.
constexpr unsigned long kCardAnswerTimeoutMs = 10000;

// Reports a failed card operation. Returns its exit code.
int Failed(const char* what, long rc) {
    // The operation's wording is needed here, not the opening's, because one code reads
    // differently in each place: 0x6300 is "6300: wrong PIN, tries left unknown" from an
    // operation, but "PC/SC error 0x00006300" from an open. With what = "PIN not verified" the
    // text becomes "PIN not verified: 6300: wrong PIN, tries left unknown".
    Message(std::string(what) + ": " + DescribeOperationError(rc));
    return ExitCodeForOperation(rc);
}

// The certificate summary, or false after a message.
bool Summary(const std::string& der, std::string& summary) {
    cns::holder::CertificateInfo info;
    std::string problem;
    // A decoding failure has two causes, and the message tells them apart: bytes that are
    // malformed, or a build that cannot decode certificates at all. In both cases summary is left
    // as the caller passed it.
    if (!cns::holder::DecodeCertificate(der, info, problem)) {
        Message(cns::holder::CanDecodeCertificates() ? "malformed certificate: " + problem
                                                     : "cannot decode the certificate: " + problem);
        return false;
    }
    summary = cns::holder::CertificateSummary(info);
    return true;
}

// The record's fields. Returns kExitOk, or an exit code after a message.
int ReadFieldsOrSay(cns::CardSession& session, std::vector<std::string>& fields) {
    std::string problem;
    // ReadFields only fills in problem, so that its callers can choose where the text goes; this
    // wrapper is for the commands that simply report it.
    const int read = ReadFields(session, fields, problem);
    if (read != kExitOk) {
        Message(problem);
    }
    return read;
}

// The checks of the record, with the certificate read for them. A refusal of the
// certificate's read leaves its checks not applicable; a connection error is reported.
// Returns kExitOk or an exit code after a message.
int HolderChecks(cns::CardSession& session, const cns::holder::HolderRecord& record,
                 std::vector<cns::holder::Check>& checks,
                 const cns::holder::TrustStore* trust = nullptr) {
    // A null trust means no issuers were given, as when personal calls this. checks is assigned
    // only after rc has been found to be 0, so on failure the caller's vector keeps what it held.
    cns::HolderChecks checked = session.Check(record, trust);
    if (checked.rc != 0) {
        return Failed("cannot read the certificate", checked.rc);
    }
    checks = std::move(checked.checks);
    return kExitOk;
}

// Takes no card, so both parameters are unnamed and the session is not touched. A failed listing
// and an empty one both end with kExitNoCard and nothing on standard output, and only the message
// differs.
int Readers(const Options&, cns::CardSession*) {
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
        // Printable turns a tab inside a reader's name into \x09, so the tab added here is the
        // only real one on the line and a script can split on it.
        out += Printable(r.name) + "\t" + (r.cardPresent ? "card" : "empty") + "\n";
    }
    return WriteStdout(out);
}

// The PIN is read before PresentSecrets blocks the signals, so this function leaves Ctrl-C working
// as usual while the user is still typing. From PresentSecrets on, an ending signal waits until
// the blocked mask is lifted.
int VerifyPin(const Options& o, cns::CardSession* session) {
    PinBuffer pin;
    int error = 0;
    const PinStatus status =
        ReadPin(o.pinStdin ? PinSource::Stdin : PinSource::Terminal, pin, error);
    if (status != PinStatus::Ok) {  // the command line was right: no pointer to --help
        // error is added to the text only for ReadError; for the other statuses the status text
        // stands alone. Nothing has been sent to the card at this point, hence the usage exit code
        // instead of a card one.
        Message(std::string(PinStatusText(status)) +
                (status == PinStatus::ReadError ? std::string(": ") + std::strerror(error) : ""));
        return kExitUsage;
    }
    // The lambda holds pin and session by reference, which is sound because PresentSecrets calls
    // it before returning and does not keep it.
    const long rc = PresentSecrets(o, "PIN not verified",
                                   [&] { return session->VerifyPin(o.reference, pin.text()); });
    // Wiped as soon as the card operation is over and before the result is looked at, so that the
    // success and failure paths both pass through it. Anything that needs pin.text() has to come
    // earlier.
    pin.Wipe();
    int code = kExitOk;
    if (rc != 0) {
        code = Failed("PIN not verified", rc);
    } else {
        // A redo after a reset is still a success for this PIN, but the reset cancelled whatever
        // had been verified before it, so the user is told.
        Message(session->TakeWasReset()
                    ? "PIN verified (another program reset the card meanwhile, which undid any "
                      "earlier verification; it was presented again after the reset)"
                    : "PIN verified");
    }
    // Comes after the result message, so the user first learns whether the PIN was accepted and
    // then that the interruption is still to take effect. It does not change the exit code.
    SayHeldSignal();
    return code;
}

// The three formats share one read, and nothing is written unless that read succeeds. Text has to
// decode the certificate and so writes nothing for a malformed one, while DER and PEM write the
// bytes first and judge them afterwards.
int Certificate(const Options& o, cns::CardSession* session) {
    std::string der;
    const long rc = session->ReadCertificate(der);
    if (rc != 0) {
        return Failed("cannot read the certificate", rc);
    }
    if (o.format == Format::Text) {
        std::string summary;
        return Summary(der, summary) ? WriteData(o.outputFile, summary) : kExitMalformed;
    }
    const int written =
        WriteData(o.outputFile, o.format == Format::Der ? der : cns::holder::ToPem(der));
    // A failed write outranks a malformed certificate: the framing is not examined, and the
    // warning below, which says the bytes were written, appears only when they were.
    if (written != kExitOk) {
        return written;
    }
    // Only the outer structure: decoding it would cost more than the read, for a warning.
    if (const char* problem = cns::holder::FramingProblem(der)) {
        Message(std::string("warning: malformed certificate: ") + problem +
                "; the card's bytes were written as read");
        return kExitMalformed;
    }
    return kExitOk;
}

// Raw output skips splitting and decoding, so it works for a record whose fields cannot be
// separated. The other formats need the fields and stop with ReadFieldsOrSay's exit code when they
// are not to be had.
int Personal(const Options& o, cns::CardSession* session) {
    if (o.format == Format::Raw) {
        std::string raw;
        const long rc = session->ReadRecordRaw(raw);
        // The bytes read before a failure too; a terminal gets them escaped, since card
        // data must not drive it (a pipe or a file gets them as they are).
        const int written = WriteStdout(StdoutIsTerminal() ? Printable(raw) : raw);
        // Tested only after the write, so that the partial bytes are out first. If the read and
        // the write both fail, the read's exit code is returned; the write's is returned only when
        // rc is 0.
        if (rc != 0) {
            return Failed("cannot read the personal data", rc);
        }
        return written;
    }
    std::vector<std::string> fields;
    const int read = ReadFieldsOrSay(*session, fields);
    if (read != kExitOk) {
        return read;
    }
    const cns::holder::HolderRecord record = cns::holder::DecodeRecord(fields);
    if (o.format != Format::Json) {
        return WriteStdout(HolderLines(record));
    }
    // The null checks pointer makes this the variant that reads the record only. The certificate,
    // a further read from the card, is fetched only when --checks was given.
    if (!o.checks) {
        return WriteStdout(HolderJson(fields, record, nullptr, session->LayoutName()) + "\n");
    }
    std::vector<cns::holder::Check> checks;
    const int checked = HolderChecks(*session, record, checks);
    return checked != kExitOk
               ? checked
               : WriteStdout(HolderJson(fields, record, &checks, session->LayoutName()) + "\n");
}

// Runs in the order issuers, record, certificate, output, verdict, and stops at the first step
// that fails. A failed check is not such a failure: the complete list is written before the exit
// code reports it.
int Check(const Options& o, cns::CardSession* session) {
    std::optional<cns::holder::TrustStore> trust;
    // Done before any read, so that a wrong --ca or --crl path is refused without waiting for the
    // card. trust stays empty when the option was not given, and is then passed on as a null
    // pointer.
    const int loaded = LoadTrustOption(o, trust);
    if (loaded != kExitOk) {
        return loaded;
    }
    std::vector<std::string> fields;
    const int read = ReadFieldsOrSay(*session, fields);
    if (read != kExitOk) {
        return read;
    }
    std::vector<cns::holder::Check> checks;
    const int checked = HolderChecks(*session, cns::holder::DecodeRecord(fields), checks,
                                     trust ? &*trust : nullptr);
    if (checked != kExitOk) {
        return checked;
    }
    const int written =
        WriteStdout(o.format == Format::Json ? ChecksJson(checks) + "\n" : ChecksLines(checks));
    if (written != kExitOk) {
        return written;
    }
    // Checks that are not applicable do not count against the card: a run without --ca can still
    // exit 0. One failed check is enough for kExitMalformed.
    if (!cns::holder::AllPassedOrNotApplicable(checks)) {
        Message("the card's data failed a check");
        return kExitMalformed;
    }
    return kExitOk;
}

// Collects everything in out and writes it once at the end, so a failure at any step leaves
// standard output empty instead of half a report. VerifyPin is called directly, without
// PresentSecrets: OpenCard gives this command a simulated card, so there is no PC/SC card to reset
// or to wait for.
int Demo(const Options&, cns::CardSession* session) {
    std::string pin = cns::sim::kDemoPin;  // printed in the README: no secret
    const long rc = session->VerifyPin(cns::sim::kDemoPinReference, pin);
    if (rc != 0) {
        return Failed("demo PIN not verified", rc);
    }
    std::string der;
    const long read = session->ReadCertificate(der);
    if (read != 0) {
        return Failed("cannot read the certificate", read);
    }
    std::string summary;
    if (!Summary(der, summary)) {
        return kExitMalformed;
    }
    std::string out = "Demo card: PIN verified.\n\nCertificate:\n" + summary;
    std::vector<std::string> fields;
    const int fieldsRead = ReadFieldsOrSay(*session, fields);
    if (fieldsRead != kExitOk) {
        return fieldsRead;
    }
    return WriteStdout(out + "\nPersonal data:\n" + HolderLines(cns::holder::DecodeRecord(fields)));
}

// The PC/SC options of a connection for the options' command.
KESTRO::PcscOpenOptions PcscOptions(const Options& o, const std::string& reader,
                                    unsigned long waitMs) {
    // Two separate waits are set. timeoutMs is the caller's: OpenCard passes the options' wait,
    // while OpenMonitored passes 0 because its event already concerns a card that has come.
    // sharingWaitMs, for a card held by another program, comes from the options in both cases,
    // with the default when --wait was not given.
    KESTRO::PcscOpenOptions options;
    options.reader = reader;
    options.timeoutMs = waitMs;
    options.sharingWaitMs = o.waitGiven ? o.waitMs : kDefaultBusyWaitMs;
    // A PIN presented through this connection must not stay verified for other programs.
    options.disposition =
        o.command->presentsPin ? KESTRO::Disposition::Reset : KESTRO::Disposition::Leave;
    return options;
}

// --trace's lines, on standard error.
cns::TraceLine Trace(const Options& o) {
    // Without --trace a default-constructed TraceLine is returned, and the callers pass it on
    // without a test of their own. Lines go to standard error so that they do not mix with data
    // piped from standard output.
    if (!o.trace) {
        return {};
    }
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

#if !defined(_WIN32)
// Shared by HoldSignalsUntilClosed and ReleaseHeldSignals. gSavedMask has a meaning only while
// gSignalsHeld is true: it is the mask in force before the signals were blocked.
bool gSignalsHeld = false;
sigset_t gSavedMask;
#endif

}  // namespace

int OpenCard(const Options& o, std::unique_ptr<cns::CardSession>& session) {
    // The demo command takes this branch even when no simulated card was asked for, so it does not
    // reach a PC/SC reader. A null file pointer is passed when no card file was named.
    if (o.simulated || o.command->card == CardUse::Demo) {
        std::string error;
        if (!cns::CardSession::OpenSimulated(o.cardFile.empty() ? nullptr : &o.cardFile, session,
                                             error, Trace(o))) {
            // A simulated card that cannot be opened is treated as a mistake on the command line,
            // unlike a PC/SC failure, which gives kExitNoCard. The error text may quote outside
            // data, so its control bytes are escaped.
            return Usage(Printable(error));
        }
        return kExitOk;
    }
    const long rc =
        cns::CardSession::OpenPcsc(PcscOptions(o, o.reader, o.waitMs), session, Trace(o));
    if (rc != 0) {
        Message("cannot open the card: " + DescribeOpenError(rc));
        return kExitNoCard;
    }
    return kExitOk;
}

// Opens the card an event announced, in the event's own reader and not the one in the options. The
// result code is returned without a message, leaving it to the caller to report it and go on.
long OpenMonitored(const Options& o, KESTRO::CCardMonitor& monitor, const KESTRO::CardEvent& event,
                   std::unique_ptr<cns::CardSession>& session) {
    return cns::CardSession::OpenMonitored(monitor, event, PcscOptions(o, event.reader, 0), session,
                                           Trace(o));
}

int ReadFields(cns::CardSession& session, std::vector<std::string>& fields, std::string& problem) {
    cns::RecordRead read = session.ReadRecord();
    // The connection or the card's refusal is judged first, since a record that was not fully read
    // says nothing about its form. Each of the two failures has its own exit code, and fields is
    // replaced only when both tests pass.
    if (read.rc != 0) {
        problem = "cannot read the personal data: " + DescribeOperationError(read.rc);
        return ExitCodeForOperation(read.rc);
    }
    if (const char* malformed = cns::MalformedText(read.malformed)) {
        problem = std::string("malformed personal-data record: ") + malformed;
        return kExitMalformed;
    }
    fields = std::move(read.fields);
    return kExitOk;
}

void HoldSignalsUntilClosed() {
#if !defined(_WIN32)
    // A second call must not reach sigprocmask: it would store the already blocked mask in
    // gSavedMask, and ReleaseHeldSignals would then restore that and leave the signals blocked for
    // good.
    if (gSignalsHeld) {
        return;
    }
    sigset_t held;
    sigemptyset(&held);
    // The default action of each of these ends the process without running destructors, so the
    // session would not close and the card would not be reset. Blocked, they stay pending instead
    // of being lost.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, signal);
    }
    // The flag records whether the blocking worked. If sigprocmask fails it stays false, and a
    // later release does nothing instead of installing a mask that was never saved.
    gSignalsHeld = sigprocmask(SIG_BLOCK, &held, &gSavedMask) == 0;
#endif
}

void ReleaseHeldSignals() {
#if !defined(_WIN32)
    if (gSignalsHeld) {
        // Cleared before the mask is restored, because a pending signal is delivered inside the
        // next call: it may end the process or run a handler there. Calling this without a hold,
        // or twice, has no effect.
        gSignalsHeld = false;
        sigprocmask(SIG_SETMASK, &gSavedMask, nullptr);  // a pending signal acts now
    }
#endif
}

const std::vector<Command>& CommandTable() {
    // Built on the first call and never changed, so pointers to its rows stay valid until the
    // program ends. The last four values of a row must agree with its function: one that needs a
    // session cannot have CardUse::None or Watched, for which the pointer is null, and one that
    // presents a PIN or PUK to a PC/SC card needs presentsPin true, since PcscOptions chooses the
    // reset from it. Demo has it false because its card is simulated.
    static const std::vector<Command> kCommands = {
        {"readers", "readers", "the PC/SC readers, and whether each holds a card",
         "  Lists the PC/SC readers, one a line: the name, a tab, \"card\" or \"empty\".\n"
         "  Exit 3 when there is no reader.\n",
         CardUse::None, 0, false, Readers},
        {"verify-pin", "verify-pin [--ref N] [--pin-stdin]", "verify a PIN, asked for without echo",
         "  Presents a PIN with VERIFY. The PIN is asked for on the terminal without\n"
         "  echo, or, with --pin-stdin, read as one line of standard input; it is never\n"
         "  taken from the command line. An empty PIN, or one holding a NUL byte, is\n"
         "  refused unsent.\n"
         "  --ref N   the PIN reference, 0 to 255 or 0x00 to 0xFF (default 1, the demo\n"
         "            card's PIN); bit 8 (80 hex) is always set in the command\n"
         "  cnstool resets the card when it closes it, so the PIN does not stay verified\n"
         "  for other programs; a reset by another program undoes a verification too.\n"
         "  Exit 0 when the card accepts the PIN, 1 when it refuses it (63Cx wrong PIN,\n"
         "  6983 blocked, ...), 2 when no PIN was read, 3 when the card does not answer\n"
         "  within 10 s (more with --wait) or cannot be reached.\n",
         CardUse::Chosen, kOptRef | kOptPinStdin, true, VerifyPin},
        {"pin-status", "pin-status [--ref N]", "a PIN's tries left, spending none",
         "  Asks the card for the PIN's state with VERIFY without data, which spends no\n"
         "  try, and writes one line: verified (since the card was last reset), N tries\n"
         "  left, blocked, or that the card does not tell (its status word).\n"
         "  --ref N   the PIN reference, as for verify-pin (default 1)\n"
         "  Exit 0 whatever the card tells, 3 for a connection error.\n",
         CardUse::Chosen, kOptRef, false, PinStatusCommand},
        {"change-pin", "change-pin [--ref N] [--pin-stdin]", "change a PIN: the old, the new twice",
         "  Asks for the current PIN, the new one and the new one again (each as\n"
         "  verify-pin asks: never shown, never from the command line; --pin-stdin: three\n"
         "  lines of standard input) and sends CHANGE REFERENCE DATA. Each PIN is 4 to 8\n"
         "  characters; a new PIN typed twice differently, or a PIN empty or outside that\n"
         "  length, is refused with nothing sent. The card is reset when cnstool closes it.\n"
         "  --ref N   the PIN reference, as for verify-pin (default 1)\n"
         "  Exit 0 when the PIN changed, 1 when the card refused (63Cx a wrong current\n"
         "  PIN, with the tries left; 6983 blocked), 2 when nothing was sent.\n",
         CardUse::Chosen, kOptRef | kOptPinStdin, true, ChangePinCommand},
        {"unblock-pin", "unblock-pin [--ref N] [--pin-stdin] [--keep-pin] [--yes]",
         "unblock a PIN with its PUK, and set a new one",
         "  Asks for the PUK, then the new PIN twice, and sends RESET RETRY COUNTER: the\n"
         "  PIN gets all its tries back and becomes the new one. --keep-pin: the PUK\n"
         "  alone, the PIN kept as it was. Secrets are read as change-pin reads them (4 to\n"
         "  8 characters; --pin-stdin: the PUK, then the new PIN twice, a line each).\n"
         "  On a terminal it first says what it does and asks for 'yes' (--yes: not).\n"
         "  A wrong PUK uses one of the PUK's own tries; with none left the card cannot\n"
         "  be unblocked any more. The card is reset when cnstool closes it.\n"
         "  --ref N   the PIN reference, as for verify-pin (default 1)\n"
         "  Exit 0 when unblocked, 1 when the card refused (63Cx a wrong PUK, with its\n"
         "  tries left; 6983 the PUK blocked), 2 when nothing was sent.\n",
         CardUse::Chosen, kOptRef | kOptPinStdin | kOptKeepPin | kOptYes, true, UnblockPinCommand},
        {"certificate", "certificate [--der | --pem] [-o FILE]",
         "the certificate: a summary, or itself",
         "  Without a format: subject, issuer, serial number, validity, key and SHA-256\n"
         "  fingerprint. --der the certificate's bytes, --pem as PEM text. Each goes to\n"
         "  FILE with -o (written whole or not at all: an existing FILE stays as it was on\n"
         "  failure), else to standard output, but --der not to a terminal.\n"
         "  Exit 4 when the bytes are not a complete DER certificate (--der and --pem,\n"
         "  which check only its outer DER structure, still write them, with a\n"
         "  warning), 5 when the output cannot be written.\n",
         CardUse::Chosen, kOptDer | kOptPem | kOptOutput, false, Certificate},
        {"personal", "personal [--raw | --json [--checks]]",
         "the personal-data fields, numbered one per line",
         "  The personal-data record's fields, one a line: number, label, value (control\n"
         "  bytes shown as \\xNN). The first nine have names; dates (fields 2, 3 and 6) in\n"
         "  ISO form, or as they stand with \"(not a calendar date)\".\n"
         "  --json an object: \"fields\" the fields as the card holds them, \"holder\" the\n"
         "  named keys (null when missing) and field_10... by position, \"flagged\" the keys\n"
         "  of dates kept as they stand, \"layout\" the layout of the card's files (classic,\n"
         "  application); it reads the record only. --json --checks adds\n"
         "  \"checks\", as 'check --json' gives them (the certificate is read for them).\n"
         "  --raw the record's raw bytes (400 at most) as the card holds them, the bytes\n"
         "  read before a failure too (on a terminal, control bytes shown as \\xNN).\n"
         "  Exit 4 when the record cannot be split into its fields (never with --raw,\n"
         "  which does not split it).\n",
         CardUse::Chosen, kOptRaw | kOptJson | kOptChecks, false, Personal},
        {"check", "check [--json] [--ca PATH [--crl FILE]...]",
         "whether the card's data hangs together",
         "  Reads the personal data and the certificate and checks them, each check passed,\n"
         "  failed or not applicable, one a line (name, result, why):\n"
         "    fiscal_code_valid                the fiscal code follows its rules\n"
         "    birth_date_matches_fiscal_code   field 6 is the birth date the code gives\n"
         "    sex_matches_fiscal_code          field 7 is the sex the code gives\n"
         "    fiscal_code_matches_certificate  the certificate carries the same code\n"
         "    card_valid_now                   today is between fields 2 and 3\n"
         "    certificate_valid_now            now is within the certificate's validity\n"
         "    certificate_chain_valid          the certificate's chain to a root that\n"
         "                                     --ca gives is valid, fit for signing in\n"
         "  --json the same as an object: {\"NAME\": {\"result\": ..., \"detail\": ...}}.\n"
         "  --ca PATH   the issuers trusted: a PEM or DER file, or a folder of them; the\n"
         "              self-signed ones are the roots (without it: not applicable)\n"
         "  --crl FILE  a CRL (PEM or DER) the chain's links are checked against; again\n"
         "              for more. A CRL past its next update makes the check not\n"
         "              applicable. A file that cannot be read is refused before the\n"
         "              card is read.\n"
         "  Exit 0 when no check failed, 4 when one failed or the record cannot be split.\n",
         CardUse::Chosen, kOptJson | kOptCa | kOptCrl, false, Check},
        {"diagnose", "diagnose [--json] [-o FILE]",
         "what the card shows of its batch, for a bug report",
         "  Reads the card without changing it (no PIN asked for, no VERIFY: SELECT and\n"
         "  READ BINARY only) and reports what tells its batch, for a bug report: the\n"
         "  reader, the ATR decoded (protocols offered, historical bytes, whether it has\n"
         "  the form a contactless card shows), each command sent to find where the card\n"
         "  keeps its files and the card's answer (status word, data such as an FCI), the\n"
         "  layout found, each file's size, the record's field count and each field's\n"
         "  length, and the certificate's issuer, validity, key and SHA-256 fingerprint.\n"
         "  It holds no personal data: no field's value, no subject, no serial number, no\n"
         "  fiscal code (an issuer's attribute that the subject holds too, as in a\n"
         "  self-signed certificate, is shown as \"(the subject's)\"); its first line\n"
         "  says so. --json the same as one JSON object. -o FILE writes it whole or not at\n"
         "  all, as certificate -o does. --trace shows every file's bytes, the holder's\n"
         "  among them: attach the report, never a trace.\n"
         "  Exit 0 when the diagnosis is written, also when the card refused a file (it\n"
         "  says so), 3 when the card cannot be reached, 5 when the output cannot be\n"
         "  written.\n",
         CardUse::Chosen, kOptJson | kOptOutput, false, Diagnose},
        {"demo", "demo", "the demo card: verify its PIN, show its data",
         "  Verifies the built-in simulated card's demo PIN, then shows its certificate\n"
         "  summary and its personal data.\n",
         CardUse::Demo, 0, false, Demo},
        {"watch", "watch [--reader NAME] [--count N] [--certificate] [--ca PATH [--crl FILE]...]",
         "wait for cards; one JSON line per event",
         "  Waits for cards in every PC/SC reader (--reader: in that one, which may be\n"
         "  plugged in later) and writes one JSON object a line, flushed, for each event:\n"
         "    {\"event\": \"inserted\", \"time\": T, \"reader\": R, \"atr\": HEX,\n"
         "     \"personal\": {fields, holder, checks: as personal --json --checks}}\n"
         "    (--certificate adds \"certificate\": {\"subject\", \"issuer\", \"serialNumber\",\n"
         "     \"holderName\", \"fiscalCode\", \"notBefore\", \"notAfter\", \"key\", \"sha256\"})\n"
         "    {\"event\": \"removed\", \"time\": T, \"reader\": R}\n"
         "    {\"event\": \"error\", \"time\": T, \"reader\": R, \"atr\": HEX, \"error\": TEXT}\n"
         "    for a card that cannot be read (pulled out mid-read, not a CNS card), and\n"
         "    {\"event\": \"error\", \"time\": T, \"error\": TEXT} each time the PC/SC\n"
         "    service goes away, {\"event\": \"recovered\", \"time\": T} when it is back;\n"
         "    it goes on waiting throughout. T is UTC, ISO 8601, with ms.\n"
         "  Cards already in a reader count as inserted; when the service comes back, so\n"
         "  do the cards it finds. --count N: stop after N cards (read or not).\n"
         "  --ca PATH, --crl FILE: the checks' certificate_chain_valid as in check.\n"
         "  Exit 0 when interrupted (Ctrl-C, SIGTERM, SIGHUP; a second one stops a read\n"
         "  that hangs) or after N cards, 3 when --reader fits several readers, 5 when\n"
         "  the output cannot be written (a closed pipe).\n",
         CardUse::Watched, kOptCount | kOptCertificate | kOptCa | kOptCrl, false, Watch},
    };
    return kCommands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : CommandTable()) {
        // An exact, case-sensitive comparison: "Check" or "cert" finds nothing. The callers must
        // be ready for the null pointer that an unknown name gives.
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string CommandHelp(const Command& command) {
    // [CARD] is shown only where the user has a card to choose: pin-status gives "usage: cnstool
    // [CARD] pin-status [--ref N]", but demo gives "usage: cnstool demo".
    return std::string("usage: cnstool ") + (command.card == CardUse::Chosen ? "[CARD] " : "") +
           command.synopsis + "\n" + command.help;
}

// Runs send once and returns its code, under a signal hold and a deadline. The hold is not undone
// on return, because the card is reset only when the session closes, which is later. what must
// outlive the call, as the deadline's handler keeps the pointer, not a copy of the text.
long PresentSecrets(const Options& o, const char* what, const std::function<long()>& send) {
    HoldSignalsUntilClosed();
    // The signals are held back until the card is reset: a card that never answers is a
    // connection error after a bounded wait, not a tool that only SIGKILL stops.
    const unsigned long waitMs =
        (o.waitGiven ? o.waitMs : kDefaultBusyWaitMs) + kCardAnswerTimeoutMs;
    // The object lives exactly as long as send runs, so prompts and messages outside this function
    // are not timed. With --wait at 5000 ms, waitMs is 5000 + 10000 = 15000 and the message says
    // "no answer in 15 s"; the division drops fractions, so 12500 would read 12 s.
    const Deadline deadline(waitMs, [what, waitMs] {
        const long unresponsive = KESTRO::PcscCode(0x80100066);  // SCARD_W_UNRESPONSIVE_CARD
        Message(std::string(what) + ": " + DescribeOperationError(unresponsive) +
                ": no answer in " + std::to_string(waitMs / 1000) +
                " s, so it is left as it is, not reset");
        // _Exit ends the process at once, without destructors or atexit handlers. An ordinary exit
        // or a return would lead to closing the session, which could wait on the very card that is
        // not answering.
        std::_Exit(ExitCodeForOperation(unresponsive));
    });
    return send();
}

void SayHeldSignal() {
    // Only looks at what is pending and does not deliver it, so it has to be called while the
    // signals are still held; after ReleaseHeldSignals there would be nothing left to find. With
    // no signal pending it prints nothing.
    if (const char* signal = PendingEndingSignal()) {
        // It takes its course once the card is reset: that, not the command's end, is the end.
        Message(std::string("interrupted (") + signal +
                "): the card is reset as cnstool ends, so no PIN stays verified");
    }
}
