// The card the simulated-card fuzzers run on: the demo card, with the protocol and the
// personal-data record's protection chosen by a byte of the input.
#pragma once

#include <cstdint>

#include "DemoCard.h"

inline cns::sim::CardDescription FuzzCard(std::uint8_t choice) {
    cns::sim::CardDescription description = cns::sim::DemoCard();
    description.t0 = (choice & 1) != 0;
    description.files[1].readPin = (choice & 2) != 0 ? 1 : -1;
    return description;
}
