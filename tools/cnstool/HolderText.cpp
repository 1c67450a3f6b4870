#include "HolderText.h"

#include <cstdio>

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
        out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return out;
}

std::string HolderJson(const std::vector<std::string>& fields,
                       const cns::holder::HolderRecord& record,
                       const std::vector<cns::holder::Check>* checks) {
    std::string out = "{\"fields\": [";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(fields[i]);
    }
    out += "], \"holder\": {";
    std::string flagged;
    for (std::size_t i = 0; i < cns::holder::kNamedFields || i < record.fields.size(); ++i) {
        const cns::holder::HolderField* field =
            i < record.fields.size() ? &record.fields[i] : nullptr;
        const std::string key = field != nullptr ? field->key : cns::holder::kFieldKeys[i];
        out += (i == 0 ? "" : ", ") + JsonString(key) + ": " +
               (field != nullptr ? JsonString(field->text) : "null");
        if (field != nullptr && field->flagged) {
            flagged += (flagged.empty() ? "" : ", ") + JsonString(key);
        }
    }
    out += "}, \"flagged\": [" + flagged + "]";
    if (checks != nullptr) {
        out += ", \"checks\": " + ChecksJson(*checks);
    }
    return out + "}\n";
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

std::string ChecksJson(const std::vector<cns::holder::Check>& checks) {
    std::string out = "{";
    for (std::size_t i = 0; i < checks.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(checks[i].name) +
               ": {\"result\": " + JsonString(cns::holder::CheckResultName(checks[i].result)) +
               ", \"detail\": " + JsonString(checks[i].detail) + "}";
    }
    return out + "}";
}
