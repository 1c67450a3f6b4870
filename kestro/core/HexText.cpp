/*
 * Turns bytes into uppercase hex text and back, and writes commands and responses as hex with the
 * secret part of a command hidden. Parsing builds its result aside and hands it over only when the
 * whole text is good, so a failed parse leaves the caller's bytes as they were.
 */
#include "KESTRO.h"

namespace KESTRO {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void AppendByte(std::string& text, unsigned char byte) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string FormatHex(const unsigned char* bytes, std::size_t length, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0 && separator != nullptr) {
            text += separator;
        }
        AppendByte(text, bytes[i]);
    }
    return text;
}

bool ParseHex(const std::string& text, std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> parsed;
    int high = -1;
    for (char c : text) {
        if (IsSpace(c)) {
            continue;
        }
        const int value = HexDigitValue(c);
        if (value < 0) {
            return false;
        }
        // high holds the first digit of a pair, or -1 between bytes. White space does not reset
        // it, so "4 1" parses as the one byte 0x41.
        if (high < 0) {
            high = value;
        } else {
            parsed.push_back(static_cast<unsigned char>(high * 16 + value));
            high = -1;
        }
    }
    // An unpaired last digit fails, so "414" is refused, while empty text succeeds with no bytes.
    if (high >= 0) {
        return false;
    }
    bytes.swap(parsed);
    return true;
}

std::string FormatCommand(const unsigned char* command, std::size_t length) {
    // Header and Lc stay readable; the bytes after Lc are the secret.
    const bool mask = length > kHeaderSize && CarriesSecret(command[1]);
    if (!mask) {
        return FormatHex(command, length);
    }
    std::string text = FormatHex(command, kHeaderSize + 1);
    // One mark per hidden byte, so the length still shows; a trailing Le is masked too.
    for (std::size_t i = kHeaderSize + 1; i < length; ++i) {
        text += " **";
    }
    return text;
}

std::string FormatResponse(const unsigned char* response, std::size_t length) {
    return FormatHex(response, length);
}

}  // namespace KESTRO
