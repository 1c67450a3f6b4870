/* A caller as MSVC builds one: compiled by clang for the MSVC target, freestanding (no C
 * runtime at all), linked by lld-link with /SAFESEH on 32 bits against cnsc.lib and a
 * kernel32.lib made the same way. It reaches each kind of argument the interface has: a
 * returned text, a handle's address, a byte array and its length, a byte value. Exit 0 and
 * "all steps passed" when every step gave what the demo card holds; the step that failed
 * is the exit code. */
#include <cns_c.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);

static unsigned long length_of(const char* text) {
    unsigned long n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

static int same(const char* a, const char* b) {
    unsigned long i = 0;
    while (a[i] != '\0' && a[i] == b[i]) {
        ++i;
    }
    return a[i] == b[i];
}

static void say(const char* text) {
    unsigned long written;
    WriteFile(GetStdHandle((unsigned long)-11), text, length_of(text), &written, 0);
}

static void step(int ok, unsigned int number) {
    if (!ok) {
        say("step failed\n");
        ExitProcess(number);
    }
}

static uint8_t certificate[CNSC_MAX_CERTIFICATE];

void __stdcall start(void) {
    static const uint8_t wrong[] = {'0', '0', '0', '0'};
    static const uint8_t pin[] = {'1', '2', '3', '4', '5'};
    cns_card* card = 0;
    int32_t tries = 99;
    uint32_t length = sizeof certificate;
    uint32_t count = 0;
    char field[CNSC_MAX_FIELD];

    say("cnsc ");
    say(cns_version());
    say("\n");
    step(same(cns_version(), CNS_EXPECTED_VERSION), 2);
    step(cns_open_simulated(0, &card) == CNSC_OK && card != 0, 3);
    step(cns_verify_pin(card, 1, wrong, sizeof wrong, &tries) == 0x63C2 && tries == 2, 4);
    step(same(cns_result_text(0x63C2), "63C2: wrong PIN, 2 tries left"), 5);
    step(cns_verify_pin(card, 0x81, pin, sizeof pin, &tries) == CNSC_OK && tries == -1, 6);
    step(cns_read_certificate(card, certificate, &length) == CNSC_OK && length == 949 &&
             certificate[0] == 0x30 && certificate[1] == 0x82,
         7);
    step(cns_read_personal(card, &count) == CNSC_OK && count == 12, 8);
    length = sizeof field;
    step(cns_holder_field(card, "surname", field, &length) == CNSC_OK && length == 6 &&
             same(field, "ROSSI"),
         9);
    cns_close(card);
    say("all steps passed\n");
    ExitProcess(0);
}
