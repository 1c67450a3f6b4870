/*
 * Writes the record and its check results as JSON text built by hand. HolderJson wraps the members
 * from HolderMembers in braces, while HolderMembers alone yields text for a caller to place inside
 * an object of its own. Strings taken from the card pass through JsonString, which keeps the
 * output plain ASCII.
 */
#include "HolderJson.h"

#include <cstdio>

namespace cns::holder {

std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    char escape[8];
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += b;
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        } else {
            out += b;
        }
    }
    return out + "\"";
}

std::string HolderMembers(const std::vector<std::string>& fields, const HolderRecord& record,
                          const std::vector<Check>* checks, const KeyFilter& allowed) {
    // An empty filter allows every key, which is what HolderJson relies on.
    const auto may = [&](const std::string& key) { return !allowed || allowed(key); };
    std::string out;
    if (may("fields")) {
        out += "\"fields\": [";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out += (i == 0 ? "" : ", ") + JsonString(fields[i]);
        }
        out += "], ";
    }
    std::string holder;
    std::string flagged;
    // Runs to the longer of the two, so a short record still lists all nine named keys, the absent
    // ones as null, and a long one keeps its extra fields.
    for (std::size_t i = 0; i < kNamedFields || i < record.fields.size(); ++i) {
        const HolderField* field = i < record.fields.size() ? &record.fields[i] : nullptr;
        const std::string key = field != nullptr ? field->key : kFieldKeys[i];
        // Skipping here also keeps a withheld key out of the flagged list.
        if (!may(key)) {
            continue;
        }
        holder += (holder.empty() ? "" : ", ") + JsonString(key) + ": " +
                  (field != nullptr ? JsonString(field->text) : "null");
        if (field != nullptr && field->flagged) {
            flagged += (flagged.empty() ? "" : ", ") + JsonString(key);
        }
    }
    out += "\"holder\": {" + holder + "}, \"flagged\": [" + flagged + "]";
    if (checks != nullptr && may("checks")) {
        out += ", \"checks\": " + ChecksJson(*checks);
    }
    return out;
}

std::string HolderJson(const std::vector<std::string>& fields, const HolderRecord& record,
                       const std::vector<Check>* checks) {
    return "{" + HolderMembers(fields, record, checks) + "}\n";
}

std::string ChecksJson(const std::vector<Check>& checks) {
    std::string out = "{";
    for (std::size_t i = 0; i < checks.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(checks[i].name) +
               ": {\"result\": " + JsonString(CheckResultName(checks[i].result)) +
               ", \"detail\": " + JsonString(checks[i].detail) + "}";
    }
    return out + "}";
}

}  // namespace cns::holder
