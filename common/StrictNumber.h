// One way to read a number from a command line or a card description: decimal, or hex after
// 0x, nothing else. No sign, no spaces, no trailing text, and no octal: a leading zero is
// refused rather than read as ten by some and as eight by others.
#pragma once

#include <cstdint>
#include <string_view>

namespace cns::number {

enum class NumberStatus {
    Ok,
    Empty,        // ""
    NotANumber,   // a sign, a space, a letter, "0x" without digits, text after the digits
    LeadingZero,  // "010", "00": decimal with a leading zero
    TooLarge,     // above the caller's maximum
};

// Reads text as a whole.
//   in:  text, max (the largest value accepted); out: value, set only with Ok.
//   Returns Ok or the reason the text is refused.
inline NumberStatus ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) {
        return NumberStatus::Empty;
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
        if (text.empty()) {
            return NumberStatus::NotANumber;
        }
    }
    std::uint64_t result = 0;
    bool tooLarge = false;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return NumberStatus::NotANumber;
        }
        // Keep reading after an overflow, so that "99999x" is junk rather than too large.
        if (!tooLarge && (digit > max || result > (max - digit) / base)) {
            tooLarge = true;
        }
        if (!tooLarge) {
            result = result * base + digit;
        }
    }
    if (base == 10 && text.size() > 1 && text[0] == '0') {
        return NumberStatus::LeadingZero;
    }
    if (tooLarge) {
        return NumberStatus::TooLarge;
    }
    value = result;
    return NumberStatus::Ok;
}

// Why a number was refused, to follow the offending text in a message ("'010' has a ...").
inline const char* NumberStatusText(NumberStatus status) {
    switch (status) {
        case NumberStatus::Ok:
            return "is a number";
        case NumberStatus::Empty:
            return "is empty";
        case NumberStatus::NotANumber:
            return "is not a number (decimal, or hexadecimal after 0x)";
        case NumberStatus::LeadingZero:
            return "has a leading zero (not read as octal: write it without, or as 0x hex)";
        case NumberStatus::TooLarge:
            return "is too large";
    }
    return "is not a number";
}

}  // namespace cns::number
