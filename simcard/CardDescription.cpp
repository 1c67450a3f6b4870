// The card description file: one directive per line, '#' starts a comment.
//   protocol T=0 | T=1
//   pin REF VALUE [tries=N]     VALUE: digits or text, stored padded with FF to 8 bytes
//                               as the card library presents it; or hex:BYTES, stored as is
//   file PATH [read-pin=REF] SOURCE
//        PATH: file identifiers from the MF, as 3F00/1100/1101
//        SOURCE: @NAME (a file, relative to the description's folder), hex:BYTES,
//                text:TEXT (the rest of the line), record:F1|F2|... (a personal-data
//                record built from its fields)
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "SimulatedCard.h"

namespace cns_sim {
namespace {

bool ParseNumber(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    value = std::stoi(text);
    return value >= low && value <= high;
}

bool ParsePath(const std::string& text, std::vector<std::uint16_t>& path) {
    std::vector<unsigned char> bytes;
    std::string digits;
    for (char c : text) {
        if (c != '/') {
            digits += c;
        }
    }
    if (!KESTRO::ParseHex(digits, bytes) || bytes.empty() || bytes.size() % 2 != 0) {
        return false;
    }
    path.clear();
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        path.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return true;
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

bool ParsePin(std::istringstream& words, CardDescription& card, std::string& error) {
    std::string ref, value, option;
    words >> ref >> value;
    PinRecord pin;
    int number = 0;
    if (!ParseNumber(ref, 1, 127, number) || value.empty()) {
        error = "pin: expected 'pin REF VALUE [tries=N]' with REF 1..127";
        return false;
    }
    pin.reference = static_cast<unsigned char>(number);
    if (value.rfind("hex:", 0) == 0) {
        if (!KESTRO::ParseHex(value.substr(4), pin.value) || pin.value.empty()) {
            error = "pin: bad hex value";
            return false;
        }
    } else {
        pin.value.assign(value.begin(), value.end());
        if (pin.value.size() < 8) {
            pin.value.resize(8, 0xFF);
        }
    }
    while (words >> option) {
        if (option.rfind("tries=", 0) != 0 || !ParseNumber(option.substr(6), 1, 15, pin.maxTries)) {
            error = "pin: unknown option '" + option + "' (tries=1..15)";
            return false;
        }
    }
    card.pins.push_back(pin);
    return true;
}

bool ParseFile(std::istringstream& words, const std::string& folder, CardDescription& card,
               std::string& error) {
    FileRecord file;
    std::string path, source;
    words >> path;
    if (!ParsePath(path, file.path)) {
        error = "file: bad path '" + path + "' (expected e.g. 3F00/1100/1101)";
        return false;
    }
    words >> source;
    if (source.rfind("read-pin=", 0) == 0) {
        if (!ParseNumber(source.substr(9), 1, 127, file.readPin)) {
            error = "file: bad read-pin";
            return false;
        }
        words >> source;
    }
    std::string rest;
    std::getline(words, rest);
    if (source.rfind("@", 0) == 0) {
        if (!ReadWholeFile(folder + source.substr(1), file.contents)) {
            error = "file: cannot read '" + folder + source.substr(1) + "'";
            return false;
        }
    } else if (source.rfind("hex:", 0) == 0) {
        if (!KESTRO::ParseHex(source.substr(4) + rest, file.contents)) {
            error = "file: bad hex contents";
            return false;
        }
    } else if (source.rfind("text:", 0) == 0) {
        const std::string text = source.substr(5) + rest;
        file.contents.assign(text.begin(), text.end());
    } else if (source.rfind("record:", 0) == 0) {
        const std::string record = MakePersonalRecord(Split(source.substr(7) + rest, '|'));
        file.contents.assign(record.begin(), record.end());
    } else {
        error = "file: expected @NAME, hex:, text: or record: contents";
        return false;
    }
    card.files.push_back(std::move(file));
    return true;
}

}  // namespace

bool LoadCardDescription(const std::string& path, CardDescription& card, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open card description '" + path + "'";
        return false;
    }
    card = CardDescription{};
    const std::string folder = Folder(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        bool ok = true;
        if (directive.empty() || directive[0] == '#') {
            continue;
        } else if (directive == "protocol") {
            std::string protocol;
            words >> protocol;
            ok = protocol == "T=0" || protocol == "T=1";
            card.t0 = protocol == "T=0";
            if (!ok) {
                error = "protocol: expected T=0 or T=1";
            }
        } else if (directive == "pin") {
            ok = ParsePin(words, card, error);
        } else if (directive == "file") {
            ok = ParseFile(words, folder, card, error);
        } else {
            ok = false;
            error = "unknown directive '" + directive + "'";
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace cns_sim
