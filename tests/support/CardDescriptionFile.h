// Writes a card description to a file, for the tests and benchmarks that hand one to a
// card of their own (the reader program, a C or Python caller).
#pragma once

#include <string>

#include "CardDescription.h"

namespace cns::test {

// Writes FormatCardDescription(card) to path (replacing it).
//   Returns false with the system's reason in error when the file cannot be written whole.
bool SaveCardDescription(const std::string& path, const cns::sim::CardDescription& card,
                         std::string& error);

}  // namespace cns::test
