// The card library alone, included as the library's interface names it: a card that has
// no certificate file (6A82 to every command).
#include <CNS.h>
#include <KESTRO.h>

#include <cstdio>
#include <memory>
#include <string>

#include "OneAnswer.h"

int main() {
    KESTRO::CSmartCardConnection connection(std::make_unique<OneAnswer>(0x6A, 0x82));
    CCNS card(&connection);
    std::string der;
    long rc = card.ReadCertificato(der);
    std::printf("cns %lX\n", static_cast<unsigned long>(rc));
    return rc == 0x6A82 ? 0 : 1;
}
