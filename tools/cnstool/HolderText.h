// The holder's data and the checks as cnstool shows them: lines for a person, JSON for a
// program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Holder.h"
#include "Json.h"
#include "Trust.h"

struct Options;

// One line a field: its number first (so that scripts reading by position keep working),
// its label, its value; a date in ISO form, or as it stands with "(not a calendar date)".
std::string HolderLines(const cns::holder::HolderRecord& record);

// Which keys a reader of the JSON may have: "fields", "checks" and each holder key by name.
using KeyFilter = std::function<bool(const std::string& key)>;

// Adds HolderJson's members to out, each only when allowed (every one when allowed is
// empty); "holder" and "flagged" then name only the holder keys allowed, "fields" holds null
// in the place of a field not allowed, and a check's detail is withheld when it would show a
// key not allowed. cns-bridge writes its answers so, for each origin's keys.
void AddHolderMembers(JsonObject& out, const std::vector<std::string>& fields,
                      const cns::holder::HolderRecord& record,
                      const std::vector<cns::holder::Check>* checks, const KeyFilter& allowed);

// {"fields": [...], "holder": {...}, "flagged": [...], "checks": {...}, "layout": L}, without a
// newline: the fields as the card holds them; the named keys (null when the record lacks them,
// dates in ISO form) and field_10... by position; the keys of dates kept as they stand; the checks
// when checks is not null (else no "checks" key); layout, the card's layout that the read found.
std::string HolderJson(const std::vector<std::string>& fields,
                       const cns::holder::HolderRecord& record,
                       const std::vector<cns::holder::Check>* checks, const std::string& layout);

// One line a check: its name, its result, why.
std::string ChecksLines(const std::vector<cns::holder::Check>& checks);

// {"NAME": {"result": "passed", "detail": "..."}, ...}, without a newline. A detail that
// would show a key not allowed (cns::holder::CheckDetailKeys) is "withheld: it shows KEY, ...".
std::string ChecksJson(const std::vector<cns::holder::Check>& checks,
                       const KeyFilter& allowed = {});

// The issuers that --ca and --crl give, loaded into trust; trust empty without --ca.
// Returns kExitOk, or kExitUsage after a message (a file that cannot be read or holds no
// certificate or CRL): before anything is sent to a card.
int LoadTrustOption(const Options& options, std::optional<cns::holder::TrustStore>& trust);
