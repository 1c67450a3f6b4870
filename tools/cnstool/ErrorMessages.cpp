/*
 * Turns result codes into messages, a plain explanation first and the PC/SC name in brackets after
 * it. The two public describers differ in what they test before they fall back on Situation, which
 * holds the meanings common to both: opening has its own reading of some PC/SC codes, while an
 * operation may also end in a status word or a library code.
 */
#include "ErrorMessages.h"

#include "CardSession.h"
#include "CNS.h"
#include "ExitCodes.h"
#include "KESTRO.h"

namespace {

// "SCARD_E_TIMEOUT: Command timeout.", or the code in hex when PC/SC has no name for it.
std::string PcscText(long rc) {
    const std::string label = KESTRO::ErrorLabel(rc);
    return KESTRO::ErrorName(rc) != nullptr ? label + ": " + KESTRO::ErrorText(rc)
                                            : "PC/SC error " + label;
}

// What a PC/SC code means at either place, in plain words before its name.
const char* Situation(long rc) {
    if (rc == KESTRO::kErrSharingViolation) {
        return "another program kept the card to itself longer than the wait (--wait)";
    }
    if (rc == KESTRO::kErrNoService || rc == KESTRO::kErrServiceStopped) {
        return "the PC/SC service (pcscd) is not running";
    }
    if (rc == KESTRO::kErrCommError) {
        return "the card's answer was cut off or the connection failed (card removed? pcscd "
               "stopped?)";
    }
    if (rc == KESTRO::kErrNotTransacted) {
        return "the command did not reach the card (was it removed?)";
    }
    if (rc == KESTRO::kErrRemovedCard) {
        return "the card was removed";
    }
    if (rc == KESTRO::kErrResetCard) {
        return "another program reset the card again while the operation was redone";
    }
    if (rc == KESTRO::kErrUnresponsiveCard) {
        return "the card does not answer";
    }
    return nullptr;
}

std::string WithSituation(const char* situation, long rc) {
    // A timeout on opening reads "no card came in time (SCARD_E_TIMEOUT: Command timeout.)"; a
    // code without a situation gives the PcscText part alone.
    return situation != nullptr ? std::string(situation) + " (" + PcscText(rc) + ")" : PcscText(rc);
}

}  // namespace

std::string DescribeOpenError(long rc) {
    // This code and the next four are explained here and not in Situation, because their wording
    // fits only the opening of a reader or card.
    if (rc == KESTRO::kErrInvalidValue) {
        return WithSituation("the name fits several readers; see 'cnstool readers'", rc);
    }
    if (rc == KESTRO::kErrUnknownReader) {
        return WithSituation("no reader has that name; see 'cnstool readers'", rc);
    }
    if (rc == KESTRO::kErrNoReadersAvailable) {
        return WithSituation("no PC/SC reader is connected", rc);
    }
    if (rc == KESTRO::kErrNoSmartcard) {
        return WithSituation("no card in the reader", rc);
    }
    if (rc == KESTRO::kErrTimeout) {
        return WithSituation("no card came in time", rc);
    }
    return WithSituation(Situation(rc), rc);
}

std::string DescribeOperationError(long rc) {
    if (KESTRO::IsStatusWord(rc)) {
        return KESTRO::StatusWordText(rc);
    }
    // Null means that the code is not one the library has a text for, which leaves PC/SC.
    if (const char* text = cns::LibraryCodeText(rc)) {
        return text;
    }
    return WithSituation(Situation(rc), rc);
}

int ExitCodeForOperation(long rc) {
    // CNS_E_NO_STATUS_WORD is named separately because it counts as a refusal without being a
    // status word. Every other code that is not a status word gives kExitNoCard.
    return KESTRO::IsStatusWord(rc) || rc == CNS_E_NO_STATUS_WORD ? kExitRefused : kExitNoCard;
}
