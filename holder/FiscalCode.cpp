// The fiscal code's rules: the 16-character personal form with its check letter and the
// letters that stand for digits in a code made unique for a duplicate, and the 11-digit
// temporary form with its check digit.
#include <cstring>
#include <string>

#include "CivilDate.h"
#include "Holder.h"

namespace cns::holder {
namespace {

// The check letter's values of characters at odd positions, for A..Z (and 0..9 as A..J).
const int kOddValues[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                            20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};

const char kMonthLetters[] = "ABCDEHLMPRST";               // January to December
const char kDuplicateDigits[] = "LMNPQRSTUV";              // stand for 0 to 9
const int kDigitPositions[] = {7, 8, 10, 11, 13, 14, 15};  // 1-based

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A digit position's value: the digit, or the letter that stands for it; -1 for neither.
int DigitValue(char c, bool& replaced) {
    if (IsDigit(c)) {
        return c - '0';
    }
    const char* letter = c != '\0' ? std::strchr(kDuplicateDigits, c) : nullptr;
    if (letter == nullptr) {
        return -1;
    }
    replaced = true;
    return static_cast<int>(letter - kDuplicateDigits);
}

std::string Position(std::size_t position) {
    return "character " + std::to_string(position);
}

FiscalCode Invalid(const std::string& problem) {
    FiscalCode code;
    code.problem = problem;
    return code;
}

FiscalCode CheckTemporary(const std::string& code) {
    int sum = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (!IsDigit(code[i])) {
            return Invalid(Position(i + 1) + " is not a digit");
        }
        const int digit = code[i] - '0';
        // Positions 1, 3, ... count once; 2, 4, ... their double, less 9 past 9.
        sum += i % 2 == 0 ? digit : (2 * digit > 9 ? 2 * digit - 9 : 2 * digit);
    }
    if (!IsDigit(code[10])) {
        return Invalid(Position(11) + " is not a digit");
    }
    const char expected = static_cast<char>('0' + (10 - sum % 10) % 10);
    if (code[10] != expected) {
        return Invalid(std::string("check digit is ") + code[10] + ", should be " + expected);
    }
    FiscalCode result;
    result.form = FiscalCodeForm::Temporary;
    return result;
}

FiscalCode CheckPersonal(const std::string& code) {
    for (const char c : code) {
        if (IsLower(c)) {
            return Invalid("lower-case letters (the code is written in capitals)");
        }
    }
    for (const std::size_t position : {1u, 2u, 3u, 4u, 5u, 6u, 9u, 12u, 16u}) {
        if (!IsUpper(code[position - 1])) {
            return Invalid(Position(position) + " is not a letter");
        }
    }
    FiscalCode result;
    int digits[16] = {};
    for (const int position : kDigitPositions) {
        const char c = code[static_cast<std::size_t>(position - 1)];
        digits[position - 1] = DigitValue(c, result.duplicate);
        if (digits[position - 1] < 0) {
            return Invalid(Position(static_cast<std::size_t>(position)) +
                           " is neither a digit nor one of " + kDuplicateDigits);
        }
    }
    const char* month = std::strchr(kMonthLetters, code[8]);
    if (month == nullptr) {
        return Invalid(std::string("character 9 is not a month letter (") + kMonthLetters + ")");
    }
    result.year2 = digits[6] * 10 + digits[7];
    result.month = static_cast<int>(month - kMonthLetters) + 1;
    const int day = digits[9] * 10 + digits[10];
    result.sex = day > 40 ? 'F' : 'M';
    result.day = day > 40 ? day - 40 : day;
    // The century is not in the code, but 29 February needs a year divisible by 4 in every
    // century there is one (2000 was a leap year): 2000 stands for those years, 2001 for the
    // others.
    if (result.day < 1 || result.day > 31) {
        return Invalid(
            "characters 10 and 11 give no day of the month (1 to 31, 41 to 71 for a "
            "woman)");
    }
    if (!IsRealDate(result.year2 % 4 == 0 ? 2000 : 2001, result.month, result.day)) {
        return Invalid("characters 10 and 11 give day " + std::to_string(result.day) +
                       ", which month " + std::to_string(result.month) + " of a year ending " +
                       std::to_string(result.year2 / 10) + std::to_string(result.year2 % 10) +
                       " does not have");
    }
    const char check = FiscalCodeCheckLetter(code.c_str());
    if (code[15] != check) {
        return Invalid(std::string("check letter is ") + code[15] + ", should be " + check);
    }
    result.form = FiscalCodeForm::Personal;
    return result;
}

}  // namespace

char FiscalCodeCheckLetter(const char* first15) {
    int sum = 0;
    for (std::size_t i = 0; i < 15; ++i) {
        const char c = first15[i];
        int place;  // A..Z as 0..25, and 0..9 alike
        if (IsUpper(c)) {
            place = c - 'A';
        } else if (IsDigit(c)) {
            place = c - '0';
        } else {
            return '\0';
        }
        // i counts from 0: even i is an odd position.
        sum += i % 2 == 0 ? kOddValues[place] : place;
    }
    return static_cast<char>('A' + sum % 26);
}

FiscalCode CheckFiscalCode(const std::string& code) {
    if (code.size() == 16) {
        return CheckPersonal(code);
    }
    if (code.size() == 11) {
        return CheckTemporary(code);
    }
    return Invalid(std::to_string(code.size()) + " characters, not 16 (or 11 digits)");
}

}  // namespace cns::holder
