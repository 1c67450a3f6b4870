// Inside cnsc, never exported: handles on connections the library made itself, and simulated
// cards from a description already in memory (cns_open_simulated reads it from a file first;
// the C interface's fuzzer opens thousands of cards a second without a file).
#pragma once

#include <cstdint>
#include <memory>

#include "CardDescription.h"
#include "CardSession.h"
#include "cns_c.h"

namespace cns::capi {

// A new handle owning session. Returns CNSC_OK, with *card set.
int32_t Adopt(std::unique_ptr<cns::CardSession> session, cns_card** card);

// A handle on a new simulated card holding description, as cns_open_simulated gives one.
//   Returns CNSC_OK, CNSC_E_INVALID_ARGUMENT (card NULL) or CNSC_E_OUT_OF_MEMORY; *card is
//   NULL on failure.
int32_t OpenSimulated(const cns::sim::CardDescription& description, cns_card** card);

}  // namespace cns::capi
