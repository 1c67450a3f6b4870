#include "Simulated.h"

#include "Boundary.h"
#include "SimCardChannel.h"

int32_t cns::capi::OpenSimulated(const cns::sim::CardDescription& description, cns_card** card) {
    if (card == nullptr) {
        return CNSC_E_INVALID_ARGUMENT;
    }
    *card = nullptr;
    return Guarded([&] {
        return Adopt(cns::sim::Connect(std::make_shared<cns::sim::SimulatedCard>(description)), 0,
                     card);
    });
}
