// The card library alone, included as the library's interface names it: a card that has
// no certificate file (6A82 to every command), and the sample items exported beside CCNS.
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
    CTRAVIQ a;
    CTRAVIQ b;
    const bool samples = fnTRAVIQ() == 42 && nTRAVIQ == 0 && &(a = b) == &a;
    std::printf("cns %lX, samples %s\n", static_cast<unsigned long>(rc),
                samples ? "as exported" : "wrong");
    return rc == 0x6A82 && samples ? 0 : 1;
}
