/*
 * Translates status codes into names and sentences for traces and messages, and tells which codes
 * mean that the smart card service is gone. The name and text lookups share one search over a
 * constant table and differ in how they treat a code it lacks: null, a hex number or a fixed
 * sentence.
 */
#include <cstdio>

#include "KESTRO.h"

namespace KESTRO {
namespace {

// The strings are literals, so the pointers handed out stay valid for the whole run and are not
// the caller's to free.
struct ErrorEntry {
    std::uint32_t code;
    const char* name;
    const char* text;
};

// The PC/SC codes an application meets in practice, with pcsc-lite's wording.
constexpr ErrorEntry kErrors[] = {
    {0x00000000, "SCARD_S_SUCCESS", "Command successful."},
    {0x80100001, "SCARD_F_INTERNAL_ERROR", "Internal error."},
    {0x80100002, "SCARD_E_CANCELLED", "Command cancelled."},
    {0x80100003, "SCARD_E_INVALID_HANDLE", "Invalid handle."},
    {0x80100004, "SCARD_E_INVALID_PARAMETER", "Invalid parameter given."},
    {0x80100006, "SCARD_E_NO_MEMORY", "Not enough memory."},
    {0x80100008, "SCARD_E_INSUFFICIENT_BUFFER", "Insufficient buffer."},
    {0x80100009, "SCARD_E_UNKNOWN_READER", "Unknown reader specified."},
    {0x8010000A, "SCARD_E_TIMEOUT", "Command timeout."},
    {0x8010000B, "SCARD_E_SHARING_VIOLATION", "Sharing violation."},
    {0x8010000C, "SCARD_E_NO_SMARTCARD", "No smart card inserted."},
    {0x8010000F, "SCARD_E_PROTO_MISMATCH", "Card protocol mismatch."},
    {0x80100010, "SCARD_E_NOT_READY", "Subsystem not available."},
    {0x80100011, "SCARD_E_INVALID_VALUE", "Invalid value given."},
    {0x80100013, "SCARD_F_COMM_ERROR", "RPC transport error."},
    {0x80100016, "SCARD_E_NOT_TRANSACTED", "Transaction failed."},
    {0x80100017, "SCARD_E_READER_UNAVAILABLE", "Reader is unavailable."},
    {0x8010001D, "SCARD_E_NO_SERVICE", "Service not available."},
    {0x8010001E, "SCARD_E_SERVICE_STOPPED", "Service was stopped."},
    {0x8010002E, "SCARD_E_NO_READERS_AVAILABLE", "Cannot find a smart card reader."},
    {0x80100066, "SCARD_W_UNRESPONSIVE_CARD", "Card is unresponsive."},
    {0x80100067, "SCARD_W_UNPOWERED_CARD", "Card is unpowered."},
    {0x80100068, "SCARD_W_RESET_CARD", "Card was reset."},
    {0x80100069, "SCARD_W_REMOVED_CARD", "Card was removed."},
    // pcsc-lite also gives it for a call its service hung up on (a pcscd going away).
    {0x8010006A, "SCARD_W_SECURITY_VIOLATION",
     "Access was denied because of a security violation."},
};

// Table codes are unsigned 32-bit values, so each goes through PcscCode to be compared in the form
// the callers' long codes have.
const ErrorEntry* Find(long code) {
    for (const ErrorEntry& entry : kErrors) {
        if (PcscCode(entry.code) == code) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const char* ErrorName(long code) {
    const ErrorEntry* entry = Find(code);
    return entry != nullptr ? entry->name : nullptr;
}

// The null test comes first because a std::string must not be built from a null pointer.
std::string ErrorLabel(long code) {
    if (const char* name = ErrorName(code)) {
        return name;
    }
    char text[16];
    // The mask keeps the low 32 bits where long has 64: -1 prints as 0xFFFFFFFF, not sixteen
    // digits. Prefix, eight digits and the final zero take 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFUL);
    return text;
}

const char* ErrorText(long code) {
    const ErrorEntry* entry = Find(code);
    return entry != nullptr ? entry->text : "Unknown error.";
}

// An invalid handle counts too, so the code that a CChannelFilter without an inner channel returns
// also gives true.
bool IsServiceLost(long code) {
    return code == kErrNoService || code == kErrServiceStopped || code == kErrCommError ||
           code == kErrInvalidHandle;
}

}  // namespace KESTRO
