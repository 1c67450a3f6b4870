/* The C interface's one-shot read, for scripts/bench.sh (built by it with cc): opens the
 * reader, reads the certificate, writes it to standard output.
 *   capi_oneshot READER */
#include <stdio.h>

#include "cns_c.h"

int main(int argc, char** argv) {
    static uint8_t der[32771];
    uint32_t length = sizeof der;
    cns_card* card = NULL;
    if (argc != 2)
        return 2;
    int32_t rc = cns_open(argv[1], 3000, &card);
    if (rc == 0) {
        rc = cns_read_certificate(card, der, &length);
        cns_close(card);
    }
    if (rc != 0) {
        fprintf(stderr, "capi_oneshot: %s\n", cns_result_text(rc));
        return 1;
    }
    return fwrite(der, 1, length, stdout) == length && fflush(stdout) == 0 ? 0 : 1;
}
