// cns_result_text: the words for every result code. Status words and PC/SC codes take
// KESTRO's texts, so there is one table of each.
#include <cstdio>
#include <string>

#include "Boundary.h"
#include "CardSession.h"
#include "cns_c.h"
#include "KESTRO.h"
#include "PinOperations.h"

namespace {

// The texts of this interface's own codes, and of the one code the library adds.
const char* OwnText(int32_t code) {
    switch (code) {
        case CNSC_OK:
            return "success";
        case CNSC_E_NO_STATUS_WORD:
            // The library's constant is passed, not code; a static_assert in cns_c.cpp keeps the
            // two equal.
            return cns::LibraryCodeText(CNS_E_NO_STATUS_WORD);
        case CNSC_E_BUFFER_TOO_SMALL:
            return "the buffer is too small: the length holds the size needed";
        case CNSC_E_INVALID_ARGUMENT:
            return "invalid argument: a NULL pointer, an index out of range, or a PIN empty or "
                   "holding a NUL byte";
        case CNSC_E_MALFORMED_RECORD:
            return "the personal-data record is malformed: its lengths do not fit its text";
        case CNSC_E_OUT_OF_MEMORY:
            return "out of memory";
        case CNSC_E_CARD_DESCRIPTION:
            return "the card-description file is missing or not a valid card description";
        case CNSC_E_AMBIGUOUS_READER:
            return "the reader name fits more than one reader";
        case CNSC_E_INVALID_HANDLE:
            return "invalid handle: never opened, or closed already";
        case CNSC_E_TRUST_FILE:
            return "an issuers' certificate or CRL file cannot be read or holds none";
        default:
            // Null tells cns_result_text to go on to the status words and PC/SC codes.
            return nullptr;
    }
}

// Formatted texts live here until this thread's next call.
thread_local char text[160];

}  // namespace

// Tries this interface's own codes first, then status words, then KESTRO's errors. The result is
// either a fixed string or this thread's text buffer, which cns_unblock_result_text also writes,
// so a caller must copy it to keep it past the next call to either.
extern "C" const char* CNS_CALL cns_result_text(int32_t code) {
    if (const char* own = OwnText(code)) {
        return own;
    }
    if (KESTRO::IsStatusWord(code)) {
        const int32_t rc = cns::capi::Guarded([&]() -> int32_t {
            // The text goes through "%s" so that a percent sign in it is not read as a format.
            // Anything over 159 characters is cut to leave room for the NUL.
            std::snprintf(text, sizeof text, "%s", KESTRO::StatusWordText(code).c_str());
            return CNSC_OK;
        });
        // Building the std::string can throw; the fixed wording needs no allocation, so the caller
        // still gets a text.
        return rc == CNSC_OK ? text : "the card refused the command";
    }
    const int32_t rc = cns::capi::Guarded([&]() -> int32_t {
        const std::string label = KESTRO::ErrorLabel(code);
        // A code KESTRO has no name for is shown as a decimal number with its label, so it can
        // still be looked up.
        if (KESTRO::ErrorName(code) == nullptr) {
            std::snprintf(text, sizeof text, "unknown result code %ld (%s)",
                          static_cast<long>(code), label.c_str());
        } else {
            std::snprintf(text, sizeof text, "%s: %s", label.c_str(), KESTRO::ErrorText(code));
        }
        return CNSC_OK;
    });
    return rc == CNSC_OK ? text : "unknown result code";
}

extern "C" const char* CNS_CALL cns_unblock_result_text(int32_t code) {
    // Only status words have wording specific to unblocking; other codes read the same as after
    // any call.
    if (!KESTRO::IsStatusWord(code)) {
        return cns_result_text(code);
    }
    const int32_t rc = cns::capi::Guarded([&]() -> int32_t {
        std::snprintf(text, sizeof text, "%s", cns::UnblockResultText(code).c_str());
        return CNSC_OK;
    });
    return rc == CNSC_OK ? text : "the card refused the command";
}
