// cns-card-launcher SLOT [CNS-SIMCARD OPTIONS...]
//
// The simulated card in a vpcd reader slot, for scripts (the tool's tests): prints "ready"
// once pcscd shows the card, holds it until standard input closes or SIGTERM comes, then
// stops the card by PID and waits, bounded, until the reader shows it gone. Exit codes: 0
// after a clean stop, 1 when the card did not show up in time, 2 for a usage error.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CardProcess.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnTerm(int) {
    gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::string(argv[1]) != "0" && std::string(argv[1]) != "1")) {
        std::fprintf(stderr, "usage: cns-card-launcher 0|1 [CNS-SIMCARD OPTIONS...]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnTerm;  // no SA_RESTART: the read below returns on SIGTERM
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    cns::test::CardProcess card(std::atoi(argv[1]),
                                std::vector<std::string>(argv + 2, argv + argc));
    if (!card.present()) {
        std::fprintf(stderr, "cns-card-launcher: the card did not show up in %s\n",
                     card.reader().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (gStop == 0 && read(STDIN_FILENO, &byte, 1) > 0) {
    }
    card.stop();
    return 0;
}
