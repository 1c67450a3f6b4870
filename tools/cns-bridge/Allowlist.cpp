/*
 * Turns origins and key lists, given singly or as lines of a configuration file, into the rights
 * the bridge looks up. ReadConfig splits the file into lines and words and hands each origin with
 * its keys to AddOrigin, which checks both and stores them only when they are well formed. The
 * form is strict because a request's Origin is later compared with the stored text exactly.
 */
#include "Allowlist.h"

#include <cctype>
#include <sstream>

#include "Holder.h"
#include "RegularFile.h"

namespace {

constexpr std::size_t kMaxConfigSize = 1 << 20;  // far beyond any list of pages

bool IsHostCharacter(char c) {
    // isalnum is undefined for a negative value, which a byte above 127 is where char is signed;
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

bool ValidOrigin(const std::string& origin) {
    std::size_t at = 0;
    if (origin.compare(0, 7, "http://") == 0) {
        at = 7;
    } else if (origin.compare(0, 8, "https://") == 0) {
        at = 8;
    } else {
        return false;
    }
    std::size_t end = at;
    if (end < origin.size() && origin[end] == '[') {  // an IPv6 literal
        end = origin.find(']', end);
        if (end == std::string::npos || end == at + 1) {
            return false;
        }
        for (std::size_t i = at + 1; i < end; ++i) {
            if (std::isxdigit(static_cast<unsigned char>(origin[i])) == 0 && origin[i] != ':') {
                return false;
            }
        }
        ++end;
    } else {
        while (end < origin.size() && IsHostCharacter(origin[end])) {
            ++end;
        }
        if (end == at) {
            return false;
        }
    }
    if (end == origin.size()) {
        return true;
    }
    // What follows the host can only be a port: a colon and one to five digits, six characters at
    // most, so ":8080" passes and a lone ":" or a trailing "/" does not.
    if (origin[end] != ':' || end + 1 == origin.size() || origin.size() - end > 6) {
        return false;
    }
    for (std::size_t i = end + 1; i < origin.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(origin[i])) == 0) {
            return false;
        }
    }
    return true;
}

bool ValidKey(const std::string& key) {
    if (key == "fields" || key == "certificate" || key == "checks") {
        return true;
    }
    for (const char* named : cns::holder::kFieldKeys) {
        if (key == named) {
            return true;
        }
    }
    // field_10 and on, by position.
    if (key.size() > 6 && key.compare(0, 6, "field_") == 0 && key[6] != '0') {
        for (std::size_t i = 6; i < key.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(key[i])) == 0) {
                return false;
            }
        }
        return true;
    }
    return false;
}

}  // namespace

bool AddOrigin(Allowlist& allowlist, const std::string& origin, const std::string& keys,
               std::string& error) {
    if (!ValidOrigin(origin)) {
        error = "not an origin (scheme://host[:port], no path, no wildcard): " + origin;
        return false;
    }
    OriginRights rights;
    if (!keys.empty()) {
        rights.everything = false;
        std::stringstream list(keys);
        std::string key;
        while (std::getline(list, key, ',')) {
            if (!ValidKey(key)) {
                error = "not a key: " + key;
                return false;
            }
            rights.keys.insert(key);
        }
        // getline yields no last empty item, so "fields," would pass the loop as one key; an empty
        // item elsewhere, as in "fields,,checks", already fails ValidKey.
        if (keys.back() == ',') {
            error = "an empty key in: " + keys;
            return false;
        }
    }
    // Replaces rather than merges: an origin given twice keeps the later rights.
    allowlist[origin] = rights;
    return true;
}

bool ReadConfig(Allowlist& allowlist, const std::string& path, std::string& error) {
    // The simulated card's reader of outside files: a device or a FIFO would never end.
    std::string text;
    if (!cns::sim::ReadRegularFile(path, kMaxConfigSize, text, error)) {
        return false;
    }
    std::istringstream file(text);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string verb, origin, keys, extra;
        if (!(words >> verb)) {
            continue;
        }
        // Words end at blanks, so KEYS must have none: in "allow ORIGIN fields, checks" the last
        // word lands in extra and the line is refused.
        words >> origin >> keys >> extra;
        std::string why;
        if (verb != "allow" || origin.empty() || !extra.empty()) {
            why = "expected: allow ORIGIN [KEYS]";
        } else if (AddOrigin(allowlist, origin, keys, why)) {
            continue;
        }
        // Origins from the lines before this one stay in allowlist, so a false return does not
        // mean it is unchanged.
        error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    }
    return true;
}
