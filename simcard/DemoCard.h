// The built-in demo card: a fictional holder, PIN reference 1 with its PUK, and the test
// certificate.
#pragma once

#include "CardDescription.h"

namespace cns::sim {

CardDescription DemoCard();
extern const char* const kDemoPin;  // the demo card's PIN
extern const char* const kDemoPuk;  // and its PUK, ten tries
constexpr unsigned char kDemoPinReference = 1;

}  // namespace cns::sim
