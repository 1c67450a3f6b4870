// KESTRO alone: a connection over a channel of the application's own, which answers 9000.
#include <cns/KESTRO.h>
#include <KESTROIso7816.h>  // the bare names of programs written before <cns/...>

#include <cstdio>
#include <memory>

#include "OneAnswer.h"

int main() {
    KESTRO::CSmartCardConnection connection(std::make_unique<OneAnswer>(0x90, 0x00));
    unsigned char path[] = {0x3F, 0x00};
    KESTRO::CResponseAPDU response;
    long rc = connection.send(KESTRO::SelectByPath(path, 2), &response);
    std::printf("kestro %ld %04X %s\n", rc, static_cast<unsigned>(response.SW1SW2() & 0xFFFF),
                KESTRO::ErrorName(KESTRO::kErrTimeout));
    return rc == 0 ? 0 : 1;
}
