/*
 * Opens a card channel, simulated or PC/SC, and wraps it in a CardSession that owns the connection
 * until it is destroyed. Both ways of opening end in Wrap, which adds tracing if asked. Card
 * operations then go through Run, which puts them in a transaction with the session's busy wait.
 * ReadCertificate and ReadFields are built on Run, and ReadFields also turns failures into exit
 * codes and messages.
 */
#include "Card.h"

#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "DemoCard.h"
#include "ExitCodes.h"
#include "KESTROChannels.h"
#include "KESTROPcsc.h"
#include "Messages.h"
#include "Options.h"
#include "Output.h"
#include "SimCardChannel.h"

namespace {

// waitGiven is tested rather than waitMs, so a wait of 0 given by the user is kept and not
// replaced by the default.
unsigned long BusyWaitMs(const Options& o) {
    return o.waitGiven ? o.waitMs : kDefaultBusyWaitMs;
}

// The PC/SC channel to a reader, for the options' command.
long OpenPcsc(const Options& o, const std::string& reader, unsigned long waitMs,
              std::unique_ptr<KESTRO::CCardChannel>& channel) {
    KESTRO::PcscOpenOptions options;
    options.reader = reader;
    options.timeoutMs = waitMs;
    options.sharingWaitMs = BusyWaitMs(o);
    // A PIN presented through this connection must not stay verified for other programs.
    options.disposition =
        o.command->presentsPin ? KESTRO::Disposition::Reset : KESTRO::Disposition::Leave;
    return KESTRO::OpenPcscChannel(options, channel);
}

}  // namespace

// Prints its own error and returns an exit code, with session set only on success. A Demo command
// takes the simulated card even without the simulated option.
int CardSession::Open(const Options& o, std::unique_ptr<CardSession>& session) {
    std::unique_ptr<KESTRO::CCardChannel> channel;
    if (o.simulated || o.command->card == CardUse::Demo) {
        cns::sim::CardDescription description = cns::sim::DemoCard();
        std::string error;
        if (!o.cardFile.empty() && !cns::sim::LoadCardDescription(o.cardFile, description, error)) {
            return Usage(Printable(error));
        }
        channel = std::make_unique<cns::sim::SimCardChannel>(
            std::make_shared<cns::sim::SimulatedCard>(std::move(description)));
    } else {
        const long rc = OpenPcsc(o, o.reader, o.waitMs, channel);
        if (rc != 0) {
            Message("cannot open the card: " + DescribeOpenError(rc));
            return kExitNoCard;
        }
    }
    session = Wrap(o, std::move(channel));
    return kExitOk;
}

// Unlike Open, prints nothing and returns the raw result code for the caller to judge. The open
// timeout is 0, but the sharing wait from the options still applies.
long CardSession::OpenReader(const Options& o, const std::string& reader,
                             std::unique_ptr<CardSession>& session) {
    std::unique_ptr<KESTRO::CCardChannel> channel;
    const long rc = OpenPcsc(o, reader, 0, channel);
    if (rc == 0) {
        session = Wrap(o, std::move(channel));
    }
    return rc;
}

std::unique_ptr<CardSession> CardSession::Wrap(const Options& o,
                                               std::unique_ptr<KESTRO::CCardChannel> channel) {
    // The tracer has to go around the channel before the connection takes ownership of it. Its
    // lines go to stderr, which keeps them out of the command's standard output.
    if (o.trace) {
        channel = std::make_unique<KESTRO::CTracingChannel>(
            std::move(channel),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
    return std::unique_ptr<CardSession>(new CardSession(
        std::make_unique<KESTRO::CSmartCardConnection>(std::move(channel)), BusyWaitMs(o)));
}

// card_ takes a raw pointer from connection_, so connection_ must be declared before it in the
// class and must outlive every use of card_.
CardSession::CardSession(std::unique_ptr<KESTRO::CSmartCardConnection> connection,
                         unsigned long busyWaitMs)
    : connection_(std::move(connection)), card_(connection_.get()), busyWaitMs_(busyWaitMs) {}

long CardSession::Run(const std::function<long()>& operation, bool* cardWasReset) {
    return KESTRO::RunInTransaction(*connection_, busyWaitMs_, operation, cardWasReset);
}

CardSession::~CardSession() {
    // Members are normally destroyed after this body, which would be too late: a pending signal
    // released below could end the process before the disconnect.
    connection_.reset();  // the channel's disconnect, with its disposition
#if !defined(_WIN32)
    if (signalsDeferred_) {
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);  // a pending signal acts now
    }
#endif
}

void CardSession::DeferSignalsUntilClosed() {
#if !defined(_WIN32)
    // A second call must not save the mask again, or savedMask_ would already contain the four
    // blocked signals and the destructor would leave them blocked.
    if (signalsDeferred_) {
        return;
    }
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, signal);
    }
    // Blocked signals stay pending and are not lost. If the call fails the flag stays false, so
    // the destructor does not restore a mask that was never saved.
    signalsDeferred_ = sigprocmask(SIG_BLOCK, &held, &savedMask_) == 0;
#endif
}

long ReadCertificate(CardSession& session, std::string& der) {
    return session.Run([&] {
        // Cleared inside the operation, so that each run of it starts empty and bytes from an
        // earlier attempt cannot remain in front.
        der.clear();
        return session.card().ReadCertificato(der);
    });
}

// Malformed data arrives as an exception thrown through Run, an int or std::out_of_range, while
// card errors arrive as a result code. Both become an exit code, with problem set only on failure.
int ReadFields(CardSession& session, std::vector<std::string>& fields, std::string& problem) {
    try {
        const long rc = session.Run([&] {
            fields.clear();
            return session.card().ReadDatiPersonali(fields);
        });
        if (rc != 0) {
            problem = "cannot read the personal data: " + DescribeOperationError(rc);
            return ExitCodeForOperation(rc);
        }
    } catch (int) {
        problem = "malformed personal-data record: a length is not a pair of hexadecimal digits";
        return kExitMalformed;
    } catch (const std::out_of_range&) {
        problem = "malformed personal-data record: shorter than its lengths claim";
        return kExitMalformed;
    }
    return kExitOk;
}
