#include "Card.h"

#include <cstdio>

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

unsigned long BusyWaitMs(const Options& o) {
    return o.waitGiven ? o.waitMs : kDefaultBusyWaitMs;
}

}  // namespace

int CardSession::Open(const Options& o, std::unique_ptr<CardSession>& session) {
    std::unique_ptr<KESTRO::CCardChannel> channel;
    if (o.simulated || o.command->card == CardUse::Demo) {
        cns_sim::CardDescription description = cns_sim::DemoCard();
        std::string error;
        if (!o.cardFile.empty() && !cns_sim::LoadCardDescription(o.cardFile, description, error)) {
            return Usage(Printable(error));
        }
        channel = std::make_unique<cns_sim::SimCardChannel>(
            std::make_shared<cns_sim::SimulatedCard>(std::move(description)));
    } else {
        KESTRO::PcscOpenOptions options;
        options.reader = o.reader;
        options.timeoutMs = o.waitMs;
        options.sharingWaitMs = BusyWaitMs(o);
        // A PIN presented through this connection must not stay verified for other programs.
        options.disposition =
            o.command->presentsPin ? KESTRO::Disposition::Reset : KESTRO::Disposition::Leave;
        const long rc = KESTRO::OpenPcscChannel(options, channel);
        if (rc != 0) {
            Message("cannot open the card: " + DescribeOpenError(rc));
            return kExitNoCard;
        }
    }
    if (o.trace) {
        channel = std::make_unique<KESTRO::CTracingChannel>(
            std::move(channel),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
    session.reset(new CardSession(
        std::make_unique<KESTRO::CSmartCardConnection>(std::move(channel)), BusyWaitMs(o)));
    return kExitOk;
}

CardSession::CardSession(std::unique_ptr<KESTRO::CSmartCardConnection> connection,
                         unsigned long busyWaitMs)
    : connection_(std::move(connection)), card_(connection_.get()), busyWaitMs_(busyWaitMs) {}

long CardSession::Run(const std::function<long()>& operation, bool* cardWasReset) {
    return KESTRO::RunInTransaction(*connection_, busyWaitMs_, operation, cardWasReset);
}

CardSession::~CardSession() {
    connection_.reset();  // the channel's disconnect, with its disposition
#if !defined(_WIN32)
    if (signalsDeferred_) {
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);  // a pending signal acts now
    }
#endif
}

void CardSession::DeferSignalsUntilClosed() {
#if !defined(_WIN32)
    if (signalsDeferred_) {
        return;
    }
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, signal);
    }
    signalsDeferred_ = sigprocmask(SIG_BLOCK, &held, &savedMask_) == 0;
#endif
}
