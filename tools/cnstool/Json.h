// JSON as cnstool writes it: one line, ", " between items, ": " after a key. Any bytes give
// valid JSON.
#pragma once

#include <string>
#include <vector>

// A JSON string literal: bytes from 20 to 7E as they are (quote and backslash escaped), any
// other byte as the Latin-1 code point \u00NN.
std::string JsonString(const std::string& bytes);

// A JSON array of such strings, on one line.
std::string JsonArray(const std::vector<std::string>& items);

// A JSON object, built member by member in the order they are added.
class JsonObject {
  public:
    // A member whose value is that text as a string.
    JsonObject& text(const std::string& key, const std::string& value);
    // A member whose value is JSON already (an object, an array, null).
    JsonObject& json(const std::string& key, const std::string& value);
    // "{...}"
    std::string str() const { return "{" + members_ + "}"; }

  private:
    std::string members_;
};
