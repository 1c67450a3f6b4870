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

// The length of the well-formed UTF-8 sequence of two bytes or more that starts at i, or 0
// (a lone byte, a cut-short or overlong sequence, a surrogate).
inline std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's range, narrower after some leads
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// C0 and C1 control characters (C1 as lone bytes 80..9F, which an 8-bit terminal obeys, and in
// UTF-8, C2 80..C2 9F), DEL and the invisible format characters above as \xNN, the backslash
// doubled, so that the text cannot drive the terminal nor hide in a message. Every other
// well-formed UTF-8 character stays as it is, its continuation bytes included.
inline std::string Printable(const std::string& text) {
    std::string out;
    char escape[8];
    const auto escapeBytes = [&](std::size_t from, std::size_t count) {
        for (std::size_t k = from; k < from + count; ++k) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[k]));
            out += escape;
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (InvisibleAt(text, i)) {
            escapeBytes(i, 3);
            i += 2;
        } else if (const std::size_t length = Utf8SequenceAt(text, i)) {
            const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            if (c1) {
                escapeBytes(i, length);
            } else {
                out.append(text, i, length);
            }
            i += length - 1;
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            escapeBytes(i, 1);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace cns::text
