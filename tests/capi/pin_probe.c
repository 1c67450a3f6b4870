/* Presents a PIN read from standard input (read(2): no stdio buffer holds it) to the demo
 * card, wipes its own buffer, and stops in capi_probe_done, where pin-in-memory.sh takes a
 * core and searches it. With CNS_PROBE_KEEP set it leaves its own buffer as it is, so that
 * the search is seen to find a PIN that is there. Exit 0 when the card answered 63C2. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <unistd.h>

#include "cns_c.h"

/* Where the debugger stops: after cns_verify_pin has returned and the caller's copy is gone. */
void capi_probe_done(int32_t rc) __attribute__((noinline));
void capi_probe_done(int32_t rc) {
    __asm__ __volatile__("" : : "r"(rc) : "memory");
}

int main(void) {
    uint8_t pin[64];
    volatile uint8_t* wipe = pin;
    cns_card* card = NULL;
    int32_t tries = 0;
    int32_t rc;
    size_t i;
    const ssize_t n = read(0, pin, sizeof pin);
    if (n <= 0 || cns_open_simulated(NULL, &card) != CNSC_OK) {
        return 2;
    }
    rc = cns_verify_pin(card, 1, pin, (uint32_t)n, &tries);
    if (getenv("CNS_PROBE_KEEP") == NULL) {
        for (i = 0; i < sizeof pin; ++i) {
            wipe[i] = 0;
        }
    }
    capi_probe_done(rc);
    cns_close(card);
    return rc == 0x63C2 && tries == 2 ? 0 : 1;
}
