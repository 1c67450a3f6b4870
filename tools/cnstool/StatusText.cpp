#include "StatusText.h"

#include <cstdio>

#include "CNS.h"
#include "KESTRO.h"

namespace {

struct Meaning {
    unsigned int sw;
    unsigned int mask;  // which bits of the status word must match
    const char* text;
};

// The common ISO/IEC 7816-4 status words.
constexpr Meaning kMeanings[] = {
    {0x6282, 0xFFFF, "end of file reached before reading Le bytes"},
    {0x6283, 0xFFFF, "selected file deactivated"},
    {0x6700, 0xFFFF, "wrong length"},
    {0x6881, 0xFFFF, "logical channel not supported"},
    {0x6882, 0xFFFF, "secure messaging not supported"},
    {0x6981, 0xFFFF, "command incompatible with file structure"},
    {0x6982, 0xFFFF, "security status not satisfied"},
    {0x6983, 0xFFFF, "PIN blocked"},
    {0x6984, 0xFFFF, "reference data not usable"},
    {0x6985, 0xFFFF, "conditions of use not satisfied"},
    {0x6986, 0xFFFF, "command not allowed (no current EF)"},
    {0x6A80, 0xFFFF, "incorrect parameters in the data field"},
    {0x6A81, 0xFFFF, "function not supported"},
    {0x6A82, 0xFFFF, "file or application not found"},
    {0x6A86, 0xFFFF, "incorrect parameters P1-P2"},
    {0x6A88, 0xFFFF, "referenced data not found"},
    {0x6B00, 0xFFFF, "wrong parameters P1-P2 (offset outside the file)"},
    {0x6D00, 0xFFFF, "instruction not supported"},
    {0x6E00, 0xFFFF, "class not supported"},
    {0x6F00, 0xFFFF, "no precise diagnosis"},
    {0x6400, 0xFF00, "execution error, memory unchanged"},
    {0x6500, 0xFF00, "execution error, memory changed"},
    {0x6900, 0xFF00, "command not allowed"},
    {0x6A00, 0xFF00, "wrong parameters"},
    {0x6C00, 0xFF00, "wrong Le field"},
    {0x6100, 0xFF00, "more response bytes available"},
};

}  // namespace

ResultKind Classify(long rc) {
    if (rc == 0) {
        return ResultKind::Ok;
    }
    // Status words come back as signed 16-bit values; PC/SC codes lie far outside them.
    const bool statusWord = rc >= -32768 && rc <= 32767;
    return statusWord && KESTRO::ErrorName(rc) == nullptr ? ResultKind::CardRefused
                                                          : ResultKind::ConnectionError;
}

std::string DescribeResult(long rc) {
    char text[160];
    if (Classify(rc) == ResultKind::ConnectionError) {
        if (rc == CNS_E_INVALID_RESPONSE) {
            return "the connection delivered a response of impossible length";
        }
        const char* name = KESTRO::ErrorName(rc);
        std::snprintf(text, sizeof text, "%s: %s", name != nullptr ? name : "PC/SC error",
                      KESTRO::ErrorText(rc));
        std::string out = text;
        if (name == nullptr) {
            std::snprintf(text, sizeof text, " (0x%08lX)",
                          static_cast<unsigned long>(rc) & 0xFFFFFFFFUL);
            out += text;
        }
        return out;
    }
    const unsigned int sw = static_cast<unsigned int>(rc) & 0xFFFF;
    if ((sw & 0xFFF0) == 0x63C0) {
        std::snprintf(text, sizeof text, "%04X: wrong PIN, %u %s left", sw, sw & 0x0F,
                      (sw & 0x0F) == 1 ? "try" : "tries");
        return text;
    }
    for (const Meaning& m : kMeanings) {
        if ((sw & m.mask) == m.sw) {
            std::snprintf(text, sizeof text, "%04X: %s", sw, m.text);
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%04X: the card refused the command", sw);
    return text;
}
