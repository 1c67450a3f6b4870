#include "KESTRO.h"

namespace KESTRO {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& text, unsigned char byte) {
    if (!text.empty()) {
        text += ' ';
    }
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
}

// Instructions whose data field carries PINs or other reference data.
bool CarriesSecret(unsigned char ins) {
    return ins == 0x20 || ins == 0x21 || ins == 0x24 || ins == 0x2C;
}

}  // namespace

std::string FormatCommand(const unsigned char* command, std::size_t length) {
    std::string text;
    const bool mask = length > kHeaderSize && CarriesSecret(command[1]);
    for (std::size_t i = 0; i < length; ++i) {
        // Header and Lc stay readable; the bytes after Lc are the secret.
        if (mask && i > kHeaderSize) {
            text += text.empty() ? "**" : " **";
        } else {
            AppendByte(text, command[i]);
        }
    }
    return text;
}

std::string FormatResponse(const unsigned char* response, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        AppendByte(text, response[i]);
    }
    return text;
}

}  // namespace KESTRO
