// Whether the card's data hangs together: the fiscal code against its rules, the record's
// birth date and sex, and the certificate; the card and the certificate against today.
#include "Holder.h"

#include "KESTRO.h"
#include "Trust.h"

namespace cns::holder {
namespace {

// The name and detail are copied into the Check, so callers can pass text they build on the spot.
Check Make(const char* name, CheckResult result, const std::string& detail) {
    Check check;
    check.name = name;
    check.result = result;
    check.detail = detail;
    return check;
}

// The field's value, or nullptr when the record lacks it or it is empty.
const HolderField* Present(const HolderRecord& record, const char* key) {
    // An empty value counts as absent, so a check that needs it comes out not applicable instead
    // of failed.
    const HolderField* field = record.Find(key);
    return field != nullptr && !field->value.empty() ? field : nullptr;
}

// The century is not in the code: the one that fits the record's birth date, else the
// latest that puts the birth date not after today.
CivilDate BirthDateOf(const FiscalCode& code, const HolderField* recorded, const CivilDate& today) {
    CivilDate onCard;
    // The card lends only its century, and only when the two-digit years agree: 01011980 with a
    // code of year 80 gives 1980, while 01011975 is left to the guess below. Month and day stay
    // the code's own, so a difference in them still shows up in BirthDateMatches.
    if (recorded != nullptr && ParseCardDate(recorded->value, onCard) &&
        onCard.year % 100 == code.year2) {
        return {onCard.year, code.month, code.day};
    }
    // With today at 2026-03-10, year 80 first becomes 2080, which lies ahead, and so drops to
    // 1980; year 20 stays 2020. A birth date equal to today is kept, since only a later one moves
    // back.
    CivilDate date{today.year - today.year % 100 + code.year2, code.month, code.day};
    if (today < date) {
        date.year -= 100;
    }
    return date;
}

Check FiscalCodeValid(const HolderField* field, const FiscalCode& code) {
    const char* name = "fiscal_code_valid";
    // This has to come before the switch: RunChecks passes a default FiscalCode when the field is
    // absent, and its form is Invalid too, so a missing code would otherwise count as a failed
    // one.
    if (field == nullptr) {
        return Make(name, CheckResult::NotApplicable, "the card holds no fiscal code");
    }
    switch (code.form) {
        case FiscalCodeForm::Personal:
            return Make(
                name, CheckResult::Passed,
                code.duplicate ? "16 characters, made unique for a duplicate" : "16 characters");
        case FiscalCodeForm::Temporary:
            return Make(name, CheckResult::Passed, "a temporary 11-digit code");
        case FiscalCodeForm::Invalid:
            break;
    }
    return Make(name, CheckResult::Failed, code.problem);
}

// Why a check on the code's birth data does not apply, or nullptr when it does.
const char* WithoutBirthData(const HolderField* field, const FiscalCode& code) {
    // Absence is tested first because the code's form is Invalid then as well, and the reason
    // given would be the wrong one.
    if (field == nullptr) {
        return "the card holds no fiscal code";
    }
    if (code.form == FiscalCodeForm::Temporary) {
        return "a temporary code holds no birth data";
    }
    return code.form == FiscalCodeForm::Invalid ? "the fiscal code is not valid" : nullptr;
}

Check BirthDateMatches(const HolderRecord& record, const HolderField* fiscal,
                       const FiscalCode& code, const CivilDate& today) {
    const char* name = "birth_date_matches_fiscal_code";
    const HolderField* birth = Present(record, "birth_date");
    // No code can vouch for a birth that has not happened yet.
    if (birth != nullptr && !birth->flagged && IsoDate(today) < birth->text) {
        return Make(name, CheckResult::Failed,
                    "the card's birth date " + birth->text + " is after today");
    }
    if (const char* why = WithoutBirthData(fiscal, code)) {
        return Make(name, CheckResult::NotApplicable, why);
    }
    if (birth == nullptr) {
        return Make(name, CheckResult::NotApplicable, "the card holds no birth date");
    }
    const std::string derived = IsoDate(BirthDateOf(code, birth, today));
    // A flagged date must be caught before the comparison below, which would set its raw digits
    // against an ISO date and report a mismatch instead of the real reason.
    if (birth->flagged) {
        return Make(name, CheckResult::Failed,
                    "the card's birth date " + birth->value + " is not a calendar date");
    }
    if (birth->text != derived) {
        return Make(name, CheckResult::Failed,
                    "the fiscal code gives " + derived + ", the card " + birth->text);
    }
    return Make(name, CheckResult::Passed, derived);
}

Check SexMatches(const HolderRecord& record, const HolderField* fiscal, const FiscalCode& code) {
    const char* name = "sex_matches_fiscal_code";
    if (const char* why = WithoutBirthData(fiscal, code)) {
        return Make(name, CheckResult::NotApplicable, why);
    }
    const HolderField* sex = Present(record, "sex");
    if (sex == nullptr) {
        return Make(name, CheckResult::NotApplicable, "the card holds no sex");
    }
    // The code's sex becomes a one-character string, so the card's value has to be exactly "M" or
    // "F"; "m" or "M " fails.
    const std::string derived(1, code.sex);
    if (sex->value != derived) {
        return Make(name, CheckResult::Failed,
                    "the fiscal code gives " + derived + ", the card " + sex->value);
    }
    return Make(name, CheckResult::Passed, derived);
}

Check CodeMatchesCertificate(const HolderField* fiscal, const CertificateStatus& certificate) {
    const char* name = "fiscal_code_matches_certificate";
    if (fiscal == nullptr) {
        return Make(name, CheckResult::NotApplicable, "the card holds no fiscal code");
    }
    // This covers a malformed certificate as well as one not read. CertificateValidNow is where
    // malformed bytes count as a failure; here there is simply nothing to compare with.
    if (certificate.state != CertificateStatus::State::Decoded) {
        return Make(name, CheckResult::NotApplicable, "no certificate: " + certificate.problem);
    }
    const std::string& carried = certificate.info.fiscalCode;
    if (carried.empty()) {
        return Make(name, CheckResult::NotApplicable, "the certificate carries no fiscal code");
    }
    if (carried != fiscal->value) {
        return Make(name, CheckResult::Failed,
                    "the card holds " + fiscal->value + ", the certificate " + carried);
    }
    return Make(name, CheckResult::Passed, carried);
}

Check CardValidNow(const HolderRecord& record, const CivilDate& today) {
    const char* name = "card_valid_now";
    const HolderField* issued = Present(record, "issue_date");
    const HolderField* expires = Present(record, "expiry_date");
    if (issued == nullptr || expires == nullptr) {
        return Make(name, CheckResult::NotApplicable, "the card holds no issue or expiry date");
    }
    // Both dates must be real before their texts are compared as ISO dates. When both are flagged,
    // the detail names only the issue date.
    if (issued->flagged || expires->flagged) {
        const HolderField* bad = issued->flagged ? issued : expires;
        return Make(name, CheckResult::Failed,
                    std::string(bad == issued ? "the issue date " : "the expiry date ") +
                        bad->value + " is not a calendar date");
    }
    // Reversed dates are reported as such before today comes in; otherwise the card would be
    // called expired or not yet valid. Equal dates go on to the next tests.
    if (expires->text < issued->text) {
        return Make(
            name, CheckResult::Failed,
            "the expiry date " + expires->text + " is before the issue date " + issued->text);
    }
    // Validity counts in whole UTC days with both ends included: a card expiring on 2026-03-10
    // passes throughout that day and fails from 2026-03-11.
    const std::string now = IsoDate(today);
    if (now < issued->text) {
        return Make(name, CheckResult::Failed, "not valid before " + issued->text);
    }
    if (expires->text < now) {
        return Make(name, CheckResult::Failed, "expired on " + expires->text);
    }
    return Make(name, CheckResult::Passed, issued->text + " to " + expires->text);
}

Check CertificateValidNow(const CertificateStatus& certificate, std::int64_t now) {
    const char* name = "certificate_valid_now";
    // A certificate that was not read leaves the check open, while bytes that are present but
    // malformed fail it. Only the Decoded state goes on to the dates, since info is filled in for
    // no other.
    switch (certificate.state) {
        case CertificateStatus::State::NotRead:
            return Make(name, CheckResult::NotApplicable, "no certificate: " + certificate.problem);
        case CertificateStatus::State::Malformed:
            return Make(name, CheckResult::Failed, certificate.problem);
        case CertificateStatus::State::Decoded:
            break;
    }
    const CertificateInfo& info = certificate.info;
    // Unlike the card's dates, these are compared to the second; a time equal to either limit
    // still passes.
    if (now < info.notBefore) {
        return Make(name, CheckResult::Failed, "not valid before " + IsoTime(info.notBefore));
    }
    if (info.notAfter < now) {
        return Make(name, CheckResult::Failed, "expired on " + IsoTime(info.notAfter));
    }
    return Make(name, CheckResult::Passed,
                IsoTime(info.notBefore) + " to " + IsoTime(info.notAfter));
}

}  // namespace

const char* CheckResultName(CheckResult result) {
    switch (result) {
        case CheckResult::Passed:
            return "passed";
        case CheckResult::Failed:
            return "failed";
        case CheckResult::NotApplicable:
            break;
    }
    return "not applicable";
}

// The state starts as NotRead and changes only once the bytes have been judged. A non-zero rc
// therefore needs just its reason, and der is not looked at.
CertificateStatus CertificateStatusOf(long rc, const std::string& der) {
    CertificateStatus status;
    if (rc != 0) {
        status.problem = KESTRO::IsStatusWord(rc) ? KESTRO::StatusWordText(rc)
                                                  : std::string(KESTRO::ErrorText(rc));
    } else if (DecodeCertificate(der, status.info, status.problem)) {
        status.state = CertificateStatus::State::Decoded;
        // The bytes are kept only for a certificate that decoded, so der stays empty in the other
        // states.
        status.der = der;
    } else if (!CanDecodeCertificates()) {
        // Nothing is known of the certificate: its checks cannot be made, not failed.
    } else {
        // DecodeCertificate has already put its reason in problem, and the prefix is added to it.
        // In the branch above that reason stays as it is, with the state still NotRead.
        status.state = CertificateStatus::State::Malformed;
        status.problem = "the certificate is malformed: " + status.problem;
    }
    return status;
}

std::vector<Check> RunChecks(const HolderRecord& record, const CertificateStatus& certificate,
                             std::int64_t now, const TrustStore* trust) {
    // The day and the seconds come from the same now, so the card and certificate checks judge one
    // moment even around midnight.
    const CivilDate today = UtcDate(now);
    const HolderField* fiscal = Present(record, "fiscal_code");
    // The code is parsed once and shared by the three checks that use its form or birth data.
    const FiscalCode code = fiscal != nullptr ? CheckFiscalCode(fiscal->value) : FiscalCode();
    return {
        FiscalCodeValid(fiscal, code),
        BirthDateMatches(record, fiscal, code, today),
        SexMatches(record, fiscal, code),
        CodeMatchesCertificate(fiscal, certificate),
        CardValidNow(record, today),
        CertificateValidNow(certificate, now),
        CheckCertificateChain(certificate, trust, now),
    };
}

std::vector<std::string> CheckNames() {
    std::vector<std::string> names;
    // Running the checks on empty data keeps the names and their order tied to RunChecks, with no
    // second list to maintain. Each check must therefore return its name even when it has nothing
    // to work on.
    for (const Check& check : RunChecks(HolderRecord{}, CertificateStatus{}, 0)) {
        names.push_back(check.name);
    }
    return names;
}

const std::vector<std::string>& CertificateHolderKeys() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::string> keys = {"fiscal_code", "surname", "given_name"};
    return keys;
}

std::vector<std::string> CheckDetailKeys(const std::string& name) {
    // These lists must follow the details written above: if a check starts quoting another field,
    // its key has to be added here, or a reader barred from that field could see it.
    if (name == "fiscal_code_valid") {
        return {"fiscal_code"};  // a problem quotes its characters
    }
    if (name == "birth_date_matches_fiscal_code") {
        return {"birth_date", "fiscal_code"};  // the code's birth date is the code's
    }
    if (name == "sex_matches_fiscal_code") {
        // The detail shows the sex derived from the code, even on a pass, so both keys are needed.
        return {"sex", "fiscal_code"};
    }
    if (name == "fiscal_code_matches_certificate") {
        return {"fiscal_code", "certificate"};
    }
    if (name == "card_valid_now") {
        return {"issue_date", "expiry_date"};
    }
    if (name == "certificate_valid_now") {
        return {"certificate"};
    }
    // A name without a branch above gets the widest set, so a check added to RunChecks but
    // forgotten here is over-restricted rather than exposed.
    std::vector<std::string> keys = {"certificate"};
    if (name == "certificate_chain_valid") {  // a link named may be the card's own subject
        keys.insert(keys.end(), CertificateHolderKeys().begin(), CertificateHolderKeys().end());
    } else {
        keys.insert(keys.end(), kFieldKeys, kFieldKeys + kNamedFields);
    }
    return keys;
}

// An empty list, or one where nothing applied, also gives true: the result means that nothing
// contradicts, not that something was verified.
bool AllPassedOrNotApplicable(const std::vector<Check>& checks) {
    for (const Check& check : checks) {
        if (check.result == CheckResult::Failed) {
            return false;
        }
    }
    return true;
}

}  // namespace cns::holder
