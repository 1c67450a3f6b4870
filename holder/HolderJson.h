// The holder's data and the checks as JSON, the one writer of it: cnstool's --json output
// and cns-bridge's answers carry the same values because both come from here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Holder.h"

namespace cns::holder {

// A JSON string literal: bytes from 20 to 7E as they are (quote and backslash escaped), any
// other byte as the Latin-1 code point \u00NN, so that any bytes give valid JSON.
std::string JsonString(const std::string& bytes);

// Which keys a reader of the JSON may have: "fields", "checks" and each holder key by name.
using KeyFilter = std::function<bool(const std::string& key)>;

// "fields": [...], "holder": {...}, "flagged": [...], "checks": {...}: the members of
// HolderJson's object, without its braces, each only when allowed (every one when allowed is
// empty); "holder" and "flagged" name only the holder keys allowed.
std::string HolderMembers(const std::vector<std::string>& fields, const HolderRecord& record,
                          const std::vector<Check>* checks, const KeyFilter& allowed = {});

// {"fields": [...], "holder": {...}, "flagged": [...], "checks": {...}} on one line: the
// fields as the card holds them; the named keys (null when the record lacks them, dates in
// ISO form) and field_10... by position; the keys of dates kept as they stand; the checks
// when checks is not null (else no "checks" key).
std::string HolderJson(const std::vector<std::string>& fields, const HolderRecord& record,
                       const std::vector<Check>* checks);

// {"NAME": {"result": "passed", "detail": "..."}, ...}, without a newline.
std::string ChecksJson(const std::vector<Check>& checks);

}  // namespace cns::holder
