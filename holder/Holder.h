// The holder's data, named and checked: the personal-data record's fields by name, the
// fiscal code's rules, and the checks that tell whether a card's data hangs together.
// Works on what CCNS delivers (the field list, the certificate's bytes); reads no card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Certificate.h"
#include "CivilDate.h"

namespace cns::holder {

// One field of the record.
struct HolderField {
    std::size_t number = 0;  // 1 for the first
    std::string key;         // "issuer" ... "fiscal_code", then "field_10", "field_11", ...
    std::string label;       // "Issuer", ..., "Fiscal code", then "Field 10", ...
    std::string value;       // as on the card
    std::string text;        // the ISO form of a date field holding a real date, else value
    bool isDate = false;     // fields 2, 3 and 6
    bool flagged = false;    // a date field neither empty nor a real calendar date
};

// The record's fields by name. The first nine have names; the others are kept by position,
// since their meaning varies between issuers.
struct HolderRecord {
    std::vector<HolderField> fields;
    // The field with this key, or nullptr when the record is too short to hold it.
    const HolderField* Find(const std::string& key) const;
};

// The keys of the nine named fields, in the record's order.
constexpr std::size_t kNamedFields = 9;
extern const char* const kFieldKeys[kNamedFields];

HolderRecord DecodeRecord(const std::vector<std::string>& fields);

// A fiscal code checked against its rules.
enum class FiscalCodeForm {
    Invalid,
    Personal,   // 16 characters, with birth date, sex and check letter
    Temporary,  // 11 digits, the last a check digit
};
struct FiscalCode {
    FiscalCodeForm form = FiscalCodeForm::Invalid;
    std::string problem;  // why the code is invalid, for a person
    // The personal form's birth data: the year without its century, month, day, sex.
    int year2 = 0;
    int month = 0;
    int day = 0;
    char sex = '\0';         // 'M' or 'F'
    bool duplicate = false;  // digits replaced by letters, for a code made unique
};
FiscalCode CheckFiscalCode(const std::string& code);

// The letter the 16-character form ends with, computed over its first 15 characters
// (capital letters and digits). '\0' for any other character.
char FiscalCodeCheckLetter(const char* first15);

// The checks, by name.
enum class CheckResult { Passed, Failed, NotApplicable };
// "passed", "failed", "not applicable".
const char* CheckResultName(CheckResult result);

struct Check {
    std::string name;  // "fiscal_code_valid", ...
    CheckResult result = CheckResult::NotApplicable;
    std::string detail;  // for a person; may hold card data as it stands
};

// The certificate as the checks see it.
struct CertificateStatus {
    enum class State { NotRead, Malformed, Decoded };
    State state = State::NotRead;
    std::string problem;   // why not read or not decoded
    CertificateInfo info;  // when decoded
    std::string der;       // the bytes, when decoded
};

// The certificate as CCNS::ReadCertificato delivered it: rc its result code, der its bytes.
// A refusal by the card (a status word: no such file, a PIN needed) leaves it not read; a
// PC/SC error is the caller's to report, as for any operation, before it comes here.
CertificateStatus CertificateStatusOf(long rc, const std::string& der);

struct TrustStore;  // Trust.h

// fiscal_code_valid, birth_date_matches_fiscal_code, sex_matches_fiscal_code,
// fiscal_code_matches_certificate, card_valid_now, certificate_valid_now,
// certificate_chain_valid (CheckCertificateChain: not applicable without trust), in this
// order. now is the time in seconds since 1970 UTC; "today" is its UTC day.
std::vector<Check> RunChecks(const HolderRecord& record, const CertificateStatus& certificate,
                             std::int64_t now, const TrustStore* trust = nullptr);

// The names of the checks RunChecks makes, in its order.
std::vector<std::string> CheckNames();

// The holder keys a card's certificate names in its subject: fiscal_code, surname,
// given_name.
const std::vector<std::string>& CertificateHolderKeys();

// The keys whose values the detail of the check so named may show: holder keys, and
// "certificate" for the certificate's own. A reader without one of them must not see it.
// Every holder key and "certificate" for a name RunChecks does not make.
std::vector<std::string> CheckDetailKeys(const std::string& name);

// True when no check failed.
bool AllPassedOrNotApplicable(const std::vector<Check>& checks);

}  // namespace cns::holder
