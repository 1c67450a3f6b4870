/* A C program using the C interface as an application would: built by a C compiler alone
 * (C99, warnings as errors), run on the built-in demo card. Exit 0 when every step gave
 * what the demo card holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cns_c.h"

/* The header's version as text, "MAJOR.MINOR.PATCH". */
#define TEXT(x) #x
#define VERSION_TEXT(major, minor, patch) TEXT(major) "." TEXT(minor) "." TEXT(patch)

static int failures = 0;

static void expect(int ok, const char* what, int32_t rc) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s: %s\n", what, cns_result_text(rc));
        ++failures;
    }
}

int main(void) {
    cns_card* card = NULL;
    const uint8_t wrong[] = {'0', '0', '0', '0'};
    const uint8_t pin[] = {'1', '2', '3', '4', '5'};
    int32_t tries = 99;
    uint32_t length = 0;
    uint32_t count = 0;
    uint32_t i;
    uint8_t* certificate;
    int32_t rc;

    printf("cnsc %s\n", cns_version());
    expect(strcmp(cns_version(),
                  VERSION_TEXT(CNSC_VERSION_MAJOR, CNSC_VERSION_MINOR, CNSC_VERSION_PATCH)) == 0,
           "the header's version is the library's", 0);
    rc = cns_open_simulated(NULL, &card);
    expect(rc == CNSC_OK && card != NULL, "open the demo card", rc);
    if (card == NULL) {
        return 1;
    }

    rc = cns_verify_pin(card, 1, wrong, sizeof wrong, &tries);
    expect(rc == 0x63C2 && tries == 2, "a wrong PIN leaves 2 tries", rc);
    printf("wrong PIN: %s\n", cns_result_text(rc));
    rc = cns_verify_pin(card, 1, pin, sizeof pin, &tries);
    expect(rc == CNSC_OK && tries == -1, "the demo PIN", rc);

    /* Ask for the size, then read into a buffer of that size. */
    rc = cns_read_certificate(card, NULL, &length);
    expect(rc == CNSC_OK && length > 4, "certificate size", rc);
    certificate = (uint8_t*)malloc(length);
    rc = cns_read_certificate(card, certificate, &length);
    expect(rc == CNSC_OK && certificate[0] == 0x30, "certificate", rc);
    printf("certificate: %lu bytes\n", (unsigned long)length);
    free(certificate);

    rc = cns_read_personal(card, &count);
    expect(rc == CNSC_OK && count == 12, "personal data", rc);
    for (i = 0; i < count; ++i) {
        char field[CNSC_MAX_FIELD];
        length = sizeof field;
        rc = cns_personal_field(card, i, field, &length);
        expect(rc == CNSC_OK && strlen(field) + 1 == length, "a field", rc);
        printf("%2lu: %s\n", (unsigned long)(i + 1), field);
    }
    length = 0;
    rc = cns_personal_field(card, count, NULL, &length);
    expect(rc == CNSC_E_INVALID_ARGUMENT, "an index past the fields", rc);

    cns_close(card);
    cns_close(card); /* twice: ignored */
    rc = cns_read_personal(card, &count);
    expect(rc == CNSC_E_INVALID_HANDLE, "a closed handle", rc);
    printf("%s\n", failures == 0 ? "all steps passed" : "some steps failed");
    return failures == 0 ? 0 : 1;
}
