// The personal-data record's text form, as the card holds it.
#pragma once

#include <string>
#include <vector>

namespace cns::sim {

// Builds a personal-data record: the 6-character length header, then each field as two hex
// digits of its length and its characters (a field is cut at 255 characters).
std::string MakePersonalRecord(const std::vector<std::string>& fields);

}  // namespace cns::sim
