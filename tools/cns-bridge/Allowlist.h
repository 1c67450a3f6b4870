// Which web origins cns-bridge serves, and which of the card's keys each may have.
#pragma once

#include <map>
#include <set>
#include <string>

struct OriginRights {
    bool everything = true;      // no KEYS given
    std::set<std::string> keys;  // else: holder keys, "fields", "certificate", "checks"
    bool may(const std::string& key) const { return everything || keys.count(key) != 0; }
};

using Allowlist = std::map<std::string, OriginRights>;

// Adds ORIGIN with its KEYS (a comma list; empty: everything). ORIGIN is exact:
// scheme://host[:port], http or https, no path, no wildcard.
//   out: error, why it was refused. Returns false when refused.
bool AddOrigin(Allowlist& allowlist, const std::string& origin, const std::string& keys,
               std::string& error);

// Adds the "allow ORIGIN [KEYS]" lines of a configuration file ('#' starts a comment).
//   out: error, the first bad line's number and why. Returns false on a bad line or file.
bool ReadConfig(Allowlist& allowlist, const std::string& path, std::string& error);
