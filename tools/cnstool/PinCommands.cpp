/*
 * Runs the PIN commands on a card session: one asks for a PIN's state, the others change or
 * unblock it. Those that need secrets read and check all of them first, so a typing mistake never
 * reaches the card, then hand them to the session inside PresentSecrets, wipe them and report. A
 * result of 0 is success; any other is put into words and turned into an exit code. Only the state
 * goes to standard output; outcomes go to standard error.
 */
#include "PinCommands.h"

#include <cstring>
#include <string>

#include "CardSession.h"
#include "Commands.h"
#include "ErrorMessages.h"
#include "ExitCodes.h"
#include "Options.h"
#include "Output.h"
#include "PinInput.h"
#include "PinOperations.h"

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#define isatty _isatty
#endif

namespace {

// A secret refused before anything is sent: the command line was right, so no pointer to
// --help. Returns kExitUsage.
int Refused(const std::string& message) {
    Message(message);
    return kExitUsage;
}

// Reads one secret as verify-pin reads its PIN, 4 to 8 characters. what names it in a
// message ("the new PIN"). Returns kExitOk, or kExitUsage after a message.
int ReadSecret(const Options& o, const char* what, const char* prompt, PinBuffer& secret) {
    // Read only with PinStatus::ReadError, when it holds the errno value for strerror.
    int error = 0;
    const PinStatus status =
        ReadPin(o.pinStdin ? PinSource::Stdin : PinSource::Terminal, secret, error, prompt);
    if (status == PinStatus::ReadError) {
        return Refused(std::string(what) + ": " + PinStatusText(status) + ": " +
                       std::strerror(error));
    }
    if (status != PinStatus::Ok) {
        return Refused(std::string(what) + ": " + PinStatusText(status));
    }
    // Checked here so that a secret of impossible length doesn't cost one of the card's tries. The
    // buffer is filled by now, hence the wipe.
    if (!cns::SecretLengthOk(secret.text().size())) {
        secret.Wipe();
        return Refused(std::string(what) +
                       " must be 4 to 8 characters; nothing was sent to the card");
    }
    return kExitOk;
}

// The new PIN, typed twice alike. Returns kExitOk, or kExitUsage after a message.
int ReadNewPin(const Options& o, PinBuffer& pin) {
    // The repetition is read with --pin-stdin too, so the input must hold the new PIN twice.
    PinBuffer again;
    int read = ReadSecret(o, "the new PIN", "New PIN: ", pin);
    if (read == kExitOk) {
        read = ReadSecret(o, "the new PIN again", "New PIN again: ", again);
    }
    if (read == kExitOk && pin.text() != again.text()) {
        read = Refused("the new PIN and its repetition differ; nothing was sent to the card");
    }
    // Whichever step failed, the caller gets no half-confirmed PIN back.
    if (read != kExitOk) {
        pin.Wipe();
    }
    return read;
}

std::string PinName(const Options& o) {
    return "PIN " + std::to_string(o.reference);
}

}  // namespace

// rc tells whether the question could be asked, status what the card answered. A blocked PIN or a
// card that doesn't tell is still an answer, so the exit code is then WriteStdout's.
int PinStatusCommand(const Options& o, cns::CardSession* session) {
    cns::PinStatus status;
    const long rc = session->QueryPin(o.reference, status);
    if (rc != 0) {
        Message("cannot ask for the PIN's state: " + DescribeOperationError(rc));
        return ExitCodeForOperation(rc);
    }
    std::string line = PinName(o) + ": ";
    switch (status.state) {
        case cns::PinState::Verified:
            line += "verified since the card was last reset";
            break;
        case cns::PinState::TriesLeft:
            line += std::to_string(status.triesLeft) +
                    (status.triesLeft == 1 ? " try left" : " tries left");
            break;
        case cns::PinState::Blocked:
            line += "blocked; 'cnstool unblock-pin' unblocks it with its PUK";
            break;
        case cns::PinState::NotTold:
            line += "the card does not tell (" + DescribeOperationError(status.statusWord) + ")";
            break;
    }
    return WriteStdout(line + "\n");
}

// With --pin-stdin the secrets are read in this order: current PIN, new PIN, new PIN again.
int ChangePinCommand(const Options& o, cns::CardSession* session) {
    PinBuffer current, next;
    int read = ReadSecret(o, "the current PIN", "Current PIN: ", current);
    if (read == kExitOk) {
        read = ReadNewPin(o, next);
    }
    if (read != kExitOk) {
        return read;
    }
    // The lambda reads the buffers by reference, so they may be wiped only once PresentSecrets has
    // returned.
    const long rc = PresentSecrets(o, "PIN not changed", [&] {
        return session->ChangePin(o.reference, current.text(), next.text());
    });
    current.Wipe();
    next.Wipe();
    Message(rc != 0 ? "PIN not changed: " + DescribeOperationError(rc) : "PIN changed");
    SayHeldSignal();
    return rc != 0 ? ExitCodeForOperation(rc) : kExitOk;
}

int UnblockPinCommand(const Options& o, cns::CardSession* session) {
    // --yes skips the question, and so does --pin-stdin when standard input is a pipe or file.
    // With --pin-stdin typed at a terminal it is still asked.
    if (!o.yes && (!o.pinStdin || isatty(0) != 0)) {
        const std::string question =
            "unblock-pin gives " + PinName(o) + " all its tries back with its PUK" +
            (o.keepPin ? ", keeping the PIN" : ", and sets the new PIN you type") +
            ". A wrong PUK uses one of the PUK's own tries; when none are left, the card is "
            "blocked for good.\nType yes to go on: ";
        std::string answer;
        if (!AskOnTerminal(question, answer)) {
            return Usage("no terminal to confirm the unblock on; give --yes");
        }
        // Only the exact word counts: "y", "Yes" or an empty line stops here, before the PUK is
        // asked for.
        if (answer != "yes") {
            return Refused("not confirmed; nothing was sent to the card");
        }
    }
    PinBuffer puk, pin;
    // The PUK is read first, then the new PIN twice; with --keep-pin the PUK alone.
    int read = ReadSecret(o, "the PUK", "PUK: ", puk);
    if (read == kExitOk && !o.keepPin) {
        read = ReadNewPin(o, pin);
    }
    if (read != kExitOk) {
        return read;
    }
    const long rc = PresentSecrets(o, "PIN not unblocked", [&] {
        // A null pointer, not an empty text, stands for keeping the PIN.
        return session->UnblockPin(o.reference, puk.text(), o.keepPin ? nullptr : &pin.text());
    });
    puk.Wipe();
    pin.Wipe();
    // A status word is the card's own answer and gets the wording for unblocking; other numbers
    // get the general one.
    if (rc != 0) {
        Message("PIN not unblocked: " + (KESTRO::IsStatusWord(rc) ? cns::UnblockResultText(rc)
                                                                  : DescribeOperationError(rc)));
    } else {
        Message(o.keepPin ? "PIN unblocked: all its tries back, the PIN as it was"
                          : "PIN unblocked: all its tries back, and the new PIN set");
    }
    SayHeldSignal();
    return rc != 0 ? ExitCodeForOperation(rc) : kExitOk;
}
