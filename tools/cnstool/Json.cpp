/*
 * Builds JSON text by appending to strings, with each value either escaped by JsonString or passed
 * in ready-made.
 */
#include "Json.h"

#include <cstdio>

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

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(items[i]);
    }
    return out + "]";
}

JsonObject& JsonObject::text(const std::string& key, const std::string& value) {
    return json(key, JsonString(value));
}

JsonObject& JsonObject::json(const std::string& key, const std::string& value) {
    // value goes in as it stands, so it must already be valid JSON; only the key is escaped here.
    members_ += (members_.empty() ? "" : ", ") + JsonString(key) + ": " + value;
    return *this;
}
