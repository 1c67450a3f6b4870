// The holder's data and the checks as cnstool shows them: lines for a person, JSON for a
// program (that part in HolderJson.h).
#pragma once

#include <string>
#include <vector>

#include "Holder.h"
#include "HolderJson.h"

// One line a field: its number first (so that scripts reading by position keep working),
// its label, its value; a date in ISO form, or as it stands with "(not a calendar date)".
std::string HolderLines(const cns::holder::HolderRecord& record);

// The JSON of the holder's data and of the checks, shared with cns-bridge.
using cns::holder::ChecksJson;
using cns::holder::HolderJson;

// One line a check: its name, its result, why.
std::string ChecksLines(const std::vector<cns::holder::Check>& checks);
