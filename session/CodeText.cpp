/*
 * Two lookups give fixed English text for a result code or a record's malformation; the strings
 * are literals, so a caller never frees them.
 */
#include "CardSession.h"

namespace cns {

const char* LibraryCodeText(long code) {
    switch (code) {
        case CNS_E_NO_STATUS_WORD:
            return "0000: the card refused the command without a valid status word";
        case CNS_E_INVALID_RESPONSE:
            return "the connection delivered a response of impossible length";
        case CNS_E_INVALID_CONNECTION:
            return "no connection to the card";
        default:
            return nullptr;
    }
}

const char* MalformedText(Malformed malformed) {
    switch (malformed) {
        case Malformed::LengthNotHex:
            return "a length is not a pair of hexadecimal digits";
        case Malformed::ShorterThanLengths:
            return "shorter than its lengths claim";
        // None breaks out to the nullptr below; without a default label, compilers can warn of an
        // enumerator left unhandled.
        case Malformed::None:
            break;
    }
    return nullptr;
}

}  // namespace cns
