// The holder decoder on arbitrary field lists: the record's names and dates, the checks, and
// the fiscal-code rules held against a reference written separately from the library's (a
// table of the published pairs, the pattern as a string). Arbitrary bytes also go through
// the certificate decoder, whose summary must never carry a control character (C0, DEL, or
// C1 in UTF-8) but line ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Holder.h"

namespace {

// The check letter's odd-position values, as the published pairs.
const char* const kOddPairs =
    "0A01 1B00 2C05 3D07 4E09 5F13 6G15 7H17 8I19 9J21 K02 L04 M18 N20 O11 P03 Q06 R08 S12 "
    "T14 U16 V10 W22 X25 Y24 Z23";

// The pairs read once into a table by character; -1 for others.
struct OddTable {
    int value[256];
    OddTable() {
        // Zero is a real value here (for 1 and B), so characters outside the pairs need a mark of
        // their own, which OddValue turns into an abort.
        for (int& v : value) {
            v = -1;
        }
        // Steps over the space between entries but stays put on the terminator, so the loop ends
        // there and does not run past the string.
        for (const char* p = kOddPairs; *p != '\0'; p += *p == ' ' ? 1 : 0) {
            const char* end = p;
            while (*end != '\0' && *end != ' ') {
                ++end;
            }
            // An entry's last two characters are its number, those before them share it: 0A01
            // gives 1 to both 0 and A, K02 gives 2 to K alone.
            const int number = (end[-2] - '0') * 10 + (end[-1] - '0');
            for (const char* c = p; c < end - 2; ++c) {
                value[static_cast<unsigned char>(*c)] = number;
            }
            p = end;
        }
    }
};

int OddValue(char c) {
    static const OddTable table;
    const int value = table.value[static_cast<unsigned char>(c)];
    if (value < 0) {
        std::abort();
    }
    return value;
}

int EvenValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c - 'A';
}

// L letter, D digit or its duplicate-form letter, M month letter, C check letter.
const char* const kPattern = "LLLLLLDDMDDLDDDC";

bool In(const char* set, char c) {
    // strchr also finds the terminating zero, so without the first test a zero byte would belong
    // to every set.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

bool Matches(char kind, char c) {
    switch (kind) {
        case 'D':
            return (c >= '0' && c <= '9') || In("LMNPQRSTUV", c);
        case 'M':
            return In("ABCDEHLMPRST", c);
        default:
            return In("ABCDEFGHIJKLMNOPQRSTUVWXYZ", c);
    }
}

int Digit(char c) {
    const char* duplicates = "LMNPQRSTUV";
    // A duplicate-form letter's place in the list is its digit: L is 0, P is 3, V is 9. The
    // character must already have matched D, or strchr returns null and the subtraction means
    // nothing.
    return c >= '0' && c <= '9' ? c - '0'
                                : static_cast<int>(std::strchr(duplicates, c) - duplicates);
}

char ReferenceCheckLetter(const std::string& code) {
    int sum = 0;
    // Positions count from 1, so the first character takes the odd table. The 16th is not read, so
    // it may still be wrong when this is called.
    for (std::size_t position = 1; position <= 15; ++position) {
        const char c = code[position - 1];
        sum += position % 2 == 1 ? OddValue(c) : EvenValue(c);
    }
    return static_cast<char>('A' + sum % 26);
}

bool ReferencePersonal(const std::string& code) {
    if (code.size() != 16) {
        return false;
    }
    // Must come before the decoding below: Digit, the month lookup and OddValue all rely on each
    // character being of its kind.
    for (std::size_t i = 0; i < 16; ++i) {
        if (code[i] == '\0' || !Matches(kPattern[i], code[i])) {
            return false;
        }
    }
    const int year = Digit(code[6]) * 10 + Digit(code[7]);
    const char* months = "ABCDEHLMPRST";
    const int month = static_cast<int>(std::strchr(months, code[8]) - months) + 1;
    int day = Digit(code[9]) * 10 + Digit(code[10]);
    // Women's days carry 40 more: 55 means the 15th. 40 itself is not reduced, so 32 to 40 fail
    // the month-length test, as do 72 and up.
    day -= day > 40 ? 40 : 0;
    const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year has two digits and no century, so 00 counts as a leap year and 29 February passes
    // for it.
    if (day < 1 || day > lengths[month - 1] || (month == 2 && day == 29 && year % 4 != 0)) {
        return false;
    }
    return ReferenceCheckLetter(code) == code[15];
}

bool ReferenceTemporary(const std::string& code) {
    if (code.size() != 11 || code.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int sum = 0;
    for (std::size_t position = 1; position <= 10; ++position) {
        const int digit = code[position - 1] - '0';
        // Even positions are doubled and the digits of the product added: 7 gives 14, then 14 - 9
        // = 5.
        sum += position % 2 == 1 ? digit : (digit * 2 > 9 ? digit * 2 - 9 : digit * 2);
    }
    // The outer remainder turns 10 into 0: a sum of 30 needs check digit 0, a sum of 34 needs 6.
    return code[10] - '0' == (10 - sum % 10) % 10;
}

void CheckCode(const std::string& code) {
    const cns::holder::FiscalCode checked = cns::holder::CheckFiscalCode(code);
    const bool personal = ReferencePersonal(code), temporary = ReferenceTemporary(code);
    if ((checked.form == cns::holder::FiscalCodeForm::Personal) != personal ||
        (checked.form == cns::holder::FiscalCodeForm::Temporary) != temporary ||
        (checked.form == cns::holder::FiscalCodeForm::Invalid) == checked.problem.empty()) {
        std::abort();
    }
    // In a valid code the day's tens digit is 0 to 3 for a man, 4 to 7 for a woman. Digit is
    // needed because the position may hold a letter, such as Q for 4.
    if (personal && checked.sex != (Digit(code[9]) >= 4 ? 'F' : 'M')) {
        std::abort();
    }
}

bool IsDate(const std::string& text) {
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // The text is day, month and four-digit year. With the century known the full leap rule
    // applies: 29021900 is no date, 29022000 is one.
    const int day = std::atoi(text.substr(0, 2).c_str());
    const int month = std::atoi(text.substr(2, 2).c_str());
    const int year = std::atoi(text.substr(4).c_str());
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= lengths[month - 1];
}

void CheckRecord(const std::vector<std::string>& fields, std::int64_t now) {
    const cns::holder::HolderRecord record = cns::holder::DecodeRecord(fields);
    if (record.fields.size() != fields.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const cns::holder::HolderField& field = record.fields[i];
        const bool dateField = i == 1 || i == 2 || i == 5;
        const std::string& v = fields[i];
        // A real date is shown year first, so 01022020 becomes 2020-02-01. Anything else stays as
        // it came, and in a date field it must also be flagged unless empty.
        const std::string expected =
            dateField && IsDate(v) ? v.substr(4) + "-" + v.substr(2, 2) + "-" + v.substr(0, 2) : v;
        const std::string key =
            i < 9 ? cns::holder::kFieldKeys[i] : "field_" + std::to_string(i + 1);
        if (field.number != i + 1 || field.value != v || field.text != expected ||
            field.key != key || field.flagged != (dateField && !v.empty() && !IsDate(v))) {
            std::abort();
        }
    }
    // A certificate that carries the last field as its code, valid around now.
    cns::holder::CertificateStatus certificate;
    certificate.state = cns::holder::CertificateStatus::State::Decoded;
    certificate.info.fiscalCode = fields.empty() ? "" : fields.back();
    certificate.info.notBefore = now - 1;
    certificate.info.notAfter = now + 1;
    const std::vector<cns::holder::Check> checks = cns::holder::RunChecks(record, certificate, now);
    const cns::holder::HolderField* code = record.Find("fiscal_code");
    const bool valid =
        code != nullptr && (ReferencePersonal(code->value) || ReferenceTemporary(code->value));
    // The first check must pass exactly when the reference accepts the code. With the
    // certificate's dates set either side of now, checks[5] must pass and checks[6] be
    // NotApplicable whatever the fields hold.
    if (checks.size() != 7 || (checks[0].result == cns::holder::CheckResult::Passed) != valid ||
        checks[5].result != cns::holder::CheckResult::Passed ||
        checks[6].result != cns::holder::CheckResult::NotApplicable) {
        std::abort();
    }
    const cns::holder::HolderField* sex = record.Find("sex");
    // Tested one way only: a pass needs a personal code and a sex field that agrees with its day
    // digit; other results are not compared.
    if (checks[2].result == cns::holder::CheckResult::Passed &&
        (!ReferencePersonal(code->value) || sex == nullptr ||
         sex->value != (Digit(code->value[9]) >= 4 ? "F" : "M"))) {
        std::abort();
    }
}

}  // namespace

// Input: 8 bytes of the time, then the fields separated by line feeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < 8 && i < size; ++i) {
        raw = (raw << 8) | data[i];
    }
    // Any time from 1900 to 2300.
    const std::int64_t now = -2208988800LL + static_cast<std::int64_t>(raw % 12623040000ULL);
    std::vector<std::string> fields;
    if (size > 8) {
        std::size_t start = 8;
        for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos;
             start = end + 1) {
            fields.push_back(bytes.substr(start, end - start));
        }
        // The piece after the last line feed is a field even when empty, so a trailing line feed
        // gives one more, empty field.
        fields.push_back(bytes.substr(start));
    }
    CheckRecord(fields, now);
    for (std::string code : fields) {
        CheckCode(code);
        // The same code with the check letter the reference gives, to reach valid codes.
        if (code.size() == 16) {
            bool letters = true;
            for (std::size_t i = 0; i < 15; ++i) {
                letters = letters && Matches(kPattern[i], code[i]);
            }
            // ReferenceCheckLetter can abort on characters outside its table, so only a code whose
            // first 15 match may reach it. The date can still be impossible; then both sides must
            // refuse the code.
            if (letters) {
                code[15] = ReferenceCheckLetter(code);
                CheckCode(code);
            }
        }
    }

    cns::holder::CertificateInfo info;
    std::string problem;
    if (cns::holder::DecodeCertificate(bytes, info, problem)) {
        const std::string summary = cns::holder::CertificateSummary(info);
        for (std::size_t i = 0; i < summary.size(); ++i) {
            const auto c = static_cast<unsigned char>(summary[i]);
            // A byte 80..9F counts only after C2, since it is also an ordinary part of other
            // characters, such as C3 89 for É.
            const bool c1 = c == 0xC2 && i + 1 < summary.size() &&
                            static_cast<unsigned char>(summary[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(summary[i + 1]) <= 0x9F;
            if ((c < 0x20 && c != '\n') || c == 0x7F || c1) {
                std::abort();
            }
        }
    }
    return 0;
}
