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
