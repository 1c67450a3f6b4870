/*
 * Sorts a result code into success, card refusal or connection failure, and words it for a person;
 * both functions rely on KESTRO::IsStatusWord to tell a card's answer from a failed connection.
 */
#include "StatusText.h"

#include <cstdio>

#include "CNS.h"
#include "KESTRO.h"

ResultKind Classify(long rc) {
    if (rc == 0) {
        return ResultKind::Ok;
    }
    return KESTRO::IsStatusWord(rc) ? ResultKind::CardRefused : ResultKind::ConnectionError;
}

std::string DescribeResult(long rc) {
    if (KESTRO::IsStatusWord(rc)) {
        return KESTRO::StatusWordText(rc);
    }
    if (rc == CNS_E_INVALID_RESPONSE) {
        return "the connection delivered a response of impossible length";
    }
    char text[160];
    const char* name = KESTRO::ErrorName(rc);
    std::snprintf(text, sizeof text, "%s: %s", name != nullptr ? name : "PC/SC error",
                  KESTRO::ErrorText(rc));
    std::string out = text;
    if (name == nullptr) {
        // Masked to 32 bits because a negative code in a 64-bit long would print sign-extended: -1
        // gives 0xFFFFFFFF.
        std::snprintf(text, sizeof text, " (0x%08lX)",
                      static_cast<unsigned long>(rc) & 0xFFFFFFFFUL);
        out += text;
    }
    return out;
}
