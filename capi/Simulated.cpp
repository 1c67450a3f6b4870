/*
 * Opens a simulated card's session and registers it through Adopt(), with exceptions turned into
 * result codes.
 */
#include "Simulated.h"

#include "Boundary.h"

int32_t cns::capi::OpenSimulated(const cns::sim::CardDescription& description, cns_card** card) {
    if (card == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    *card = nullptr;
    return Guarded([&] { return Adopt(cns::CardSession::OpenSimulated(description), card); });
}
