// cnstool: the CNS card from the command line, with a PC/SC reader or the simulated card.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "CardSession.h"
#include "Commands.h"
#include "CommandTable.h"
#include "ExitCodes.h"
#include "Options.h"
#include "Output.h"
#include "WideText.h"

int main(int argc, char** argv) {
    GuardStandardDescriptors();
#if defined(SIGPIPE)
    // A reader of our output gone is an output error (exit 5), not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    // So is a file grown past the size limit (EFBIG), and its temporary file is removed.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#if defined(_WIN32)
    std::vector<std::string> utf8 = cns::text::Utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : utf8) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);
    if (!utf8.empty()) {
        argc = static_cast<int>(utf8.size());
        argv = pointers.data();
    }
#endif
    Options options;
    std::string text;
    switch (ParseArguments(argc, argv, options, text)) {
        case ParseStatus::Usage:
            return kExitUsage;
        case ParseStatus::Help:
        case ParseStatus::Version:
            return WriteStdout(text);
        case ParseStatus::Run:
            break;
    }
    std::unique_ptr<cns::CardSession> session;
    if (options.command->card == CardUse::Chosen || options.command->card == CardUse::Demo) {
        const int opened = OpenCard(options, session);
        if (opened != kExitOk) {
            return opened;
        }
    }
    const int exitCode = options.command->run(options, session.get());
    session.reset();  // closes the card (a reset, after a PIN) before a held signal acts
    ReleaseHeldSignals();
    return exitCode;
}
