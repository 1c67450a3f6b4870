/*
 * Tells card status words from other result codes carried in the same long, and turns them into
 * hex, English text or a count of PIN tries left. The text function first applies the range test,
 * then tries the PIN counter, the bare 6300 and the table in that order, so the more specific
 * answer wins. Nothing is kept between calls.
 */
#include <cstdio>

#include "KESTRO.h"
#include "KESTROIso7816.h"

namespace KESTRO {
namespace {

struct Meaning {
    unsigned int sw;
    // Bits that are clear here must be zero in sw too, or the row can never match.
    unsigned int mask;  // which bits of the status word must match
    const char* text;
};

// The common ISO/IEC 7816-4 status words; exact entries before the SW1-only ones.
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

// Zero is plain success, not a status word. 0x9000 has to arrive as -28672; passed as 36864 it is
// rejected.
bool IsStatusWord(long code) {
    // The library widens SW1 SW2 as a signed 16-bit value; every PC/SC code lies far outside.
    return code != 0 && code >= -32768 && code <= 32767;
}

std::string StatusWordHex(long code) {
    char text[8];
    // The mask drops the sign extension, so -28672 prints as 9000. The range is not checked here:
    // a wider code loses its high bits.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned int>(code) & 0xFFFF);
    return text;
}

std::string StatusWordText(long code) {
    if (!IsStatusWord(code)) {
        return std::string();
    }
    const unsigned int sw = static_cast<unsigned int>(code) & 0xFFFF;
    char text[96];
    if ((sw & 0xFFF0) == kSwTriesLeft) {
        const unsigned int left = sw & 0x0F;
        std::snprintf(text, sizeof text, "%04X: wrong PIN, %u %s left", sw, left,
                      left == 1 ? "try" : "tries");
        return text;
    }
    // A failed VERIFY may carry no counter at all (ISO/IEC 7816-4 allows 6300 for it).
    if (sw == 0x6300) {
        return "6300: wrong PIN, tries left unknown";
    }
    // The first matching row wins: 6982 stops at its own row, while 6988 has none and reaches the
    // 6900 row.
    for (const Meaning& m : kMeanings) {
        if ((sw & m.mask) == m.sw) {
            std::snprintf(text, sizeof text, "%04X: %s", sw, m.text);
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%04X: the card refused the command", sw);
    return text;
}

// Returns -1 when the code tells no count, which callers must keep apart from 0, a blocked PIN.
int TriesLeft(long code) {
    if (code >= kSwTriesLeft && code <= (kSwTriesLeft | 0x0F)) {
        return static_cast<int>(code - kSwTriesLeft);
    }
    return code == kSwPinBlocked ? 0 : -1;
}

}  // namespace KESTRO
