/*
 * Renders a holder record and its checks as padded lines or as JSON, and loads the issuers the
 * checks may use. The JSON path takes an optional key filter, which AddHolderMembers applies to
 * the fields and passes on to ChecksJson, so that a value withheld in one place does not show up
 * in a check's detail. HolderJson is the same path with an empty filter, plus the layout.
 */
#include "HolderText.h"

#include <cstdio>

#include "ExitCodes.h"
#include "Json.h"
#include "Options.h"
#include "Output.h"

std::string HolderLines(const cns::holder::HolderRecord& record) {
    std::string out;
    char head[64];
    for (const cns::holder::HolderField& field : record.fields) {
        std::snprintf(head, sizeof head, "%2zu: %-12s ", field.number, field.label.c_str());
        std::string line = head + Printable(field.text);
        if (field.flagged) {
            line += " (not a calendar date)";
        }
        // Trims the padding that an empty value leaves behind: field 3 with the label Name and no
        // text ends as " 3: Name". The number and colon are always there, so the search finds a
        // character.
        out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return out;
}

void AddHolderMembers(JsonObject& out, const std::vector<std::string>& fields,
                      const cns::holder::HolderRecord& record,
                      const std::vector<cns::holder::Check>* checks, const KeyFilter& allowed) {
    // An empty std::function tests as false, so no filter means that every key is allowed.
    const auto may = [&allowed](const std::string& key) { return !allowed || allowed(key); };
    JsonObject holder;
    std::vector<std::string> flagged;
    // Runs to the larger of the two counts. A record two fields short of the named ones still gets
    // its last two named keys, as null, with the key taken from kFieldKeys; fields beyond the
    // named ones use the key they carry.
    for (std::size_t i = 0; i < cns::holder::kNamedFields || i < record.fields.size(); ++i) {
        const cns::holder::HolderField* field =
            i < record.fields.size() ? &record.fields[i] : nullptr;
        const std::string key = field != nullptr ? field->key : cns::holder::kFieldKeys[i];
        if (!may(key)) {
            continue;
        }
        holder.json(key, field != nullptr ? JsonString(field->text) : "null");
        if (field != nullptr && field->flagged) {
            flagged.push_back(key);
        }
    }
    if (may("fields")) {
        std::string array;  // a field not allowed stays in its place, as null
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Looks up the key by position, so record must come from these same fields and hold at
            // least as many entries.
            array += (i == 0 ? "" : ", ") +
                     (may(record.fields[i].key) ? JsonString(fields[i]) : std::string("null"));
        }
        out.json("fields", "[" + array + "]");
    }
    out.json("holder", holder.str()).json("flagged", JsonArray(flagged));
    if (checks != nullptr && may("checks")) {
        out.json("checks", ChecksJson(*checks, allowed));
    }
}

std::string HolderJson(const std::vector<std::string>& fields,
                       const cns::holder::HolderRecord& record,
                       const std::vector<cns::holder::Check>* checks, const std::string& layout) {
    JsonObject out;
    AddHolderMembers(out, fields, record, checks, {});
    out.text("layout", layout);
    return out.str();
}

std::string ChecksLines(const std::vector<cns::holder::Check>& checks) {
    std::string out;
    char head[96];
    for (const cns::holder::Check& check : checks) {
        std::snprintf(head, sizeof head, "%-32s %-15s ", check.name.c_str(),
                      cns::holder::CheckResultName(check.result));
        out += head + Printable(check.detail) + "\n";
    }
    return out;
}

std::string ChecksJson(const std::vector<cns::holder::Check>& checks, const KeyFilter& allowed) {
    JsonObject out;
    for (const cns::holder::Check& check : checks) {
        std::string detail = check.detail;
        std::string missing;
        // One key not allowed is enough to replace the whole detail, and the message lists each
        // such key. The result itself is still given.
        for (const std::string& key : cns::holder::CheckDetailKeys(check.name)) {
            if (allowed && !allowed(key)) {
                missing += (missing.empty() ? "" : ", ") + key;
            }
        }
        if (!missing.empty()) {
            detail = "withheld: it shows " + missing;  // the key names only, never a value
        }
        out.json(check.name, JsonObject()
                                 .text("result", cns::holder::CheckResultName(check.result))
                                 .text("detail", detail)
                                 .str());
    }
    return out.str();
}

int LoadTrustOption(const Options& o, std::optional<cns::holder::TrustStore>& trust) {
    // Emptied first and filled only after a complete load, so a failure leaves no issuers from an
    // earlier call or a half-read file. Without --ca, any --crl paths are not read.
    trust.reset();
    if (o.caPath.empty()) {
        return kExitOk;
    }
    std::string error;
    cns::holder::TrustStore loaded;
    if (!cns::holder::LoadTrust(o.caPath, o.crlPaths, loaded, error)) {
        return Usage("--ca, --crl: " + Printable(error));
    }
    trust = std::move(loaded);
    return kExitOk;
}
