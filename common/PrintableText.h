// Text from outside (card data, file names, reader names, card descriptions) made safe for
// a terminal, shared by the programs at source level.
#pragma once

#include <cstdio>
#include <string>

namespace cns::text {

// Whether an invisible UTF-8 format character starts at i: the byte order mark (U+FEFF), the
// zero-width ones (U+200B..U+200F, U+2060..U+2064) and the line, paragraph and direction
// marks (U+2028..U+202E, U+2066..U+2069), which hide or reorder what a message shows.
inline bool InvisibleAt(const std::string& text, std::size_t i) {
    if (i + 2 >= text.size()) {
        return false;
    }
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    const auto c = static_cast<unsigned char>(text[i + 2]);
    if (a == 0xEF) {
        return b == 0xBB && c == 0xBF;
    }
    if (a != 0xE2) {
        return false;
    }
    return (b == 0x80 && ((c >= 0x8B && c <= 0x8F) || (c >= 0xA8 && c <= 0xAE))) ||
           (b == 0x81 && c >= 0xA0 && c <= 0xA9 && c != 0xA5);
}

// C0 and C1 control bytes (also C1 in UTF-8, C2 80..C2 9F), DEL and the invisible format
// characters above as \xNN, the backslash doubled, so that the text cannot drive the
// terminal nor hide in a message.
inline std::string Printable(const std::string& text) {
    std::string out;
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (InvisibleAt(text, i)) {
            for (std::size_t k = i; k < i + 3; ++k) {
                std::snprintf(escape, sizeof escape, "\\x%02X",
                              static_cast<unsigned char>(text[k]));
                out += escape;
            }
            i += 2;
            continue;
        }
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
