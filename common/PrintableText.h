// Text from outside (card data, file names, reader names, card descriptions) made safe for
// a terminal, shared by the programs at source level.
#pragma once

#include <cstdio>
#include <string>

namespace cns::text {

// C0 and C1 control bytes (also C1 in UTF-8, C2 80..C2 9F) and DEL as \xNN, the backslash
// doubled, so that the text cannot drive the terminal.
inline std::string Printable(const std::string& text) {
    std::string out;
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool utf8C1 = c == 0xC2 && i + 1 < text.size() &&
                            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || utf8C1) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
            if (utf8C1) {
                std::snprintf(escape, sizeof escape, "\\x%02X",
                              static_cast<unsigned char>(text[++i]));
                out += escape;
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace cns::text
