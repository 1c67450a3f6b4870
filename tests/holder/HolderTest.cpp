// The holder's data: fiscal-code rules, the record's fields by name, and the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Holder.h"

using namespace cns::holder;

namespace {

// 2026-12-18T12:00:00Z.
const std::int64_t kNow = 1797595200;

// One row holds the input and the outcome expected of CheckFiscalCode. Rows whose form is Invalid
// or Temporary expect zeros and '\0' for the birth data, since nothing may be taken from a refused
// code and the 11 digits carry none. Rows that are accepted expect an empty problem.
struct CodeCase {
    const char* code;
    FiscalCodeForm form;
    const char* problem;
    // A year2 of 0 can be real: the row with 00E69 gives year 0, May, day 69 - 40 = 29 and sex F.
    // A month of 0 is what marks the absence of birth data.
    int year2, month, day;
    char sex;
    // True when letters stand in for digits. In the row ending H50MQ the M stands for 1, so the
    // birth data is that of H501, but the check letter is worked out over the letters as written
    // and becomes Q instead of Y.
    bool duplicate;
};

}  // namespace

// Drives CheckFiscalCode through both accepted forms and each kind of refusal, with the exact
// message for each. Positions in the messages count from 1.
TEST(FiscalCode, Table) {
    const FiscalCodeForm P = FiscalCodeForm::Personal, T = FiscalCodeForm::Temporary,
                         I = FiscalCodeForm::Invalid;
    // Days above 40 mean a woman: 41 is day 1, 71 is day 31, and 35 belongs to neither range. The
    // day is also held against the month and the two-digit year, so B69 (29 February) is accepted
    // with 80 and refused with 81. In the digits-only form the last digit checks the other ten:
    // for 1234567890 the plain digits add up to 25 and the doubled ones, less 9 when above 9, to
    // 22, so 47 needs a 3 to reach 50.
    const CodeCase cases[] = {
        // Published examples, and the demo card's holder.
        {"RSSMRA79B11C566R", P, "", 79, 2, 11, 'M', false},
        {"RSSFNC80T31F205U", P, "", 80, 12, 31, 'M', false},
        {"RSSMRA80A41H501Y", P, "", 80, 1, 1, 'F', false},
        {"BNCLRA00E69F205T", P, "", 0, 5, 29, 'F', false},
        // Wrong check letters.
        {"RSSMRA80A41H501X", I, "check letter is X, should be Y", 0, 0, 0, '\0', false},
        {"RSSMRA79B11C566A", I, "check letter is A, should be R", 0, 0, 0, '\0', false},
        {"RSSMRA80A41H5019", I, "character 16 is not a letter", 0, 0, 0, '\0', false},
        // Made unique for a duplicate: letters for digits at 7, 8, 10, 11, 13, 14, 15.
        {"RSSMRA80A41H50MQ", P, "", 80, 1, 1, 'F', true},
        {"RSSMRAULAQMHRLMI", P, "", 80, 1, 1, 'F', true},
        {"RSSMRA80A41H50OJ", I, "character 15 is neither a digit nor one of LMNPQRSTUV", 0, 0, 0,
         '\0', false},
        {"RSSMRA80A41150MQ", I, "character 12 is not a letter", 0, 0, 0, '\0', false},
        // Month and day.
        {"RSSMRA80F41H501K", I, "character 9 is not a month letter (ABCDEHLMPRST)", 0, 0, 0, '\0',
         false},
        {"RSSMRA80A35H501K", I,
         "characters 10 and 11 give no day of the month (1 to 31, 41 to 71 for a woman)", 0, 0, 0,
         '\0', false},
        {"RSSMRA80D71H501H", I,
         "characters 10 and 11 give day 31, which month 4 of a year ending 80 does not have", 0, 0,
         0, '\0', false},
        {"RSSMRA81B69H501V", I,
         "characters 10 and 11 give day 29, which month 2 of a year ending 81 does not have", 0, 0,
         0, '\0', false},
        {"RSSMRA80B30H501X", I,
         "characters 10 and 11 give day 30, which month 2 of a year ending 80 does not have", 0, 0,
         0, '\0', false},
        {"RSSMRA05A00H501X", I,
         "characters 10 and 11 give no day of the month (1 to 31, 41 to 71 for a woman)", 0, 0, 0,
         '\0', false},
        {"RSSMRA80B69H501U", P, "", 80, 2, 29, 'F', false},
        // Letters and case.
        {"rssmra80a41h501y", I, "lower-case letters (the code is written in capitals)", 0, 0, 0,
         '\0', false},
        {"RSSMRa80A41H501Y", I, "lower-case letters (the code is written in capitals)", 0, 0, 0,
         '\0', false},
        {"1SSMRA80A41H501Y", I, "character 1 is not a letter", 0, 0, 0, '\0', false},
        // Lengths.
        {"RSSMRA80A41H501", I, "15 characters, not 16 (or 11 digits)", 0, 0, 0, '\0', false},
        {"RSSMRA80A41H501YY", I, "17 characters, not 16 (or 11 digits)", 0, 0, 0, '\0', false},
        {"", I, "0 characters, not 16 (or 11 digits)", 0, 0, 0, '\0', false},
        // The 11-digit temporary form.
        {"12345678903", T, "", 0, 0, 0, '\0', false},
        {"00000000000", T, "", 0, 0, 0, '\0', false},
        {"12345678904", I, "check digit is 4, should be 3", 0, 0, 0, '\0', false},
        {"1234567890A", I, "character 11 is not a digit", 0, 0, 0, '\0', false},
        {"12345A78903", I, "character 6 is not a digit", 0, 0, 0, '\0', false},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.code);
        // The argument starts as a C string and so ends at its first NUL; a code with a NUL inside
        // it needs an explicit length and has its own check in the next test.
        const FiscalCode code = CheckFiscalCode(c.code);
        EXPECT_EQ(code.form, c.form);
        EXPECT_EQ(code.problem, c.problem);
        EXPECT_EQ(code.year2, c.year2);
        EXPECT_EQ(code.month, c.month);
        EXPECT_EQ(code.day, c.day);
        EXPECT_EQ(code.sex, c.sex);
        EXPECT_EQ(code.duplicate, c.duplicate);
    }
}

// The check letter is computed from the first 15 characters alone. '\0' is the answer for input it
// cannot work with, so callers have to tell it apart from a letter.
TEST(FiscalCode, CheckLetterRefusesOtherCharacters) {
    EXPECT_EQ(FiscalCodeCheckLetter("RSSMRA80A41H501"), 'Y');
    // Lower case is refused, not folded to capitals, in line with the table above. The next line
    // does the same for a space in place of a digit.
    EXPECT_EQ(FiscalCodeCheckLetter("RSSMRA80a41H501"), '\0');
    EXPECT_EQ(FiscalCodeCheckLetter("RSSMRA80A41H5 1"), '\0');
    // The length of 16 keeps the NUL as the last character. Without it the string would be 15
    // characters long and would get the message about length instead.
    EXPECT_EQ(CheckFiscalCode(std::string("RSSMRA80A41H501\0", 16)).problem,
              "character 16 is not a letter");
}

// Checks how DecodeRecord turns bare strings into numbered, named fields. Names go by position
// alone, so an empty string still takes up its place: an empty height keeps the fiscal code at
// number 9.
TEST(Record, NamesDatesAndPositions) {
    struct Case {
        // The strings as they come from the card, in card order. A decoded field keeps this form
        // in value, whatever its text becomes.
        std::vector<std::string> fields;
        // key, text, flagged, for each field
        std::vector<std::string> keys;
        // Differs from the input only for a date that parses: 29021980 becomes 1980-02-29. The
        // conversion goes by the field and not by its look, so 01012026 in field 10 stays as it
        // is.
        std::vector<std::string> texts;
        // True only for a date field that holds something which is not a calendar date in eight
        // digits, such as 29022025 (no leap year), 0101202 (seven digits) or 1980-01-01 (already
        // in ISO form).
        std::vector<bool> flags;
    };
    const Case cases[] = {
        // A whole record with three fields past the named ones.
        {{"DEMO0001", "01012026", "31122035", "ROSSI", "MARIA", "29021980", "F", "",
          "RSSMRA80A41H501Y", "ITA", "ROMA", ""},
         {"issuer", "issue_date", "expiry_date", "surname", "given_name", "birth_date", "sex",
          "height", "fiscal_code", "field_10", "field_11", "field_12"},
         {"DEMO0001", "2026-01-01", "2035-12-31", "ROSSI", "MARIA", "1980-02-29", "F", "",
          "RSSMRA80A41H501Y", "ITA", "ROMA", ""},
         {false, false, false, false, false, false, false, false, false, false, false, false}},
        // Impossible and malformed dates are kept as they stand and flagged; empty is normal.
        {{"X", "29022025", "31042030", "", "", "1980-01-01"},
         {"issuer", "issue_date", "expiry_date", "surname", "given_name", "birth_date"},
         {"X", "29022025", "31042030", "", "", "1980-01-01"},
         {false, true, true, false, false, true}},
        {{"", "", "0101202", "", "", "00011980", "", "", "", "01012026"},
         {"issuer", "issue_date", "expiry_date", "surname", "given_name", "birth_date", "sex",
          "height", "fiscal_code", "field_10"},
         {"", "", "0101202", "", "", "00011980", "", "", "", "01012026"},
         {false, false, true, false, false, true, false, false, false, false}},
        {{"A", " 1012026", "01132026", "", "", "2902190\xB0"},
         {"issuer", "issue_date", "expiry_date", "surname", "given_name", "birth_date"},
         {"A", " 1012026", "01132026", "", "", "2902190\xB0"},
         {false, true, true, false, false, true}},
        // Missing fields: the record just ends.
        {{"DEMO0001", "01012026"},
         {"issuer", "issue_date"},
         {"DEMO0001", "2026-01-01"},
         {false, false}},
        {{}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const HolderRecord record = DecodeRecord(c.fields);
        // Must stop the test on a mismatch, because the loop below uses the same index for the
        // record and for the expected lists.
        ASSERT_EQ(record.fields.size(), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            SCOPED_TRACE(c.keys[i]);
            EXPECT_EQ(record.fields[i].number, i + 1);
            EXPECT_EQ(record.fields[i].key, c.keys[i]);
            EXPECT_EQ(record.fields[i].value, c.fields[i]);
            EXPECT_EQ(record.fields[i].text, c.texts[i]);
            EXPECT_EQ(record.fields[i].flagged, c.flags[i]);
            // Compares addresses: Find has to return a pointer to the record's own element, not to
            // a copy. Such a pointer is of use only as long as the record lives and its fields are
            // not moved.
            EXPECT_EQ(record.Find(c.keys[i]), &record.fields[i]);
        }
    }
    // A record that ends early has no entry at all for the fields after its end, so Find gives
    // nullptr for them. That differs from a field which is present but empty.
    const HolderRecord shortRecord = DecodeRecord({"DEMO0001"});
    EXPECT_EQ(shortRecord.Find("fiscal_code"), nullptr);
    EXPECT_EQ(shortRecord.fields[0].label, "Issuer");
    // Ten fields reach one past the named ones: index 8 is field 9, the last with a label of its
    // own, and index 9 gets a label made from its number.
    const HolderRecord longRecord = DecodeRecord(std::vector<std::string>(10, "x"));
    EXPECT_EQ(longRecord.fields[8].label, "Fiscal code");
    EXPECT_EQ(longRecord.fields[9].label, "Field 10");
}

TEST(CivilDate, CardDatesAndTimes) {
    CivilDate date;
    // 2000 is a leap year because it divides by 400, while 1900 below divides by 100 only and has
    // no 29 February. Year 0 is refused, and 9999 is the last year that four digits can hold.
    EXPECT_TRUE(ParseCardDate("29022000", date));
    EXPECT_EQ(IsoDate(date), "2000-02-29");
    EXPECT_FALSE(ParseCardDate("29021900", date));
    EXPECT_FALSE(ParseCardDate("01010000", date));
    EXPECT_TRUE(ParseCardDate("31129999", date));
    EXPECT_EQ(IsoDate(UtcDate(0)), "1970-01-01");
    // Times before 1970 must round down to the day. Plain integer division would turn -1 / 86400
    // into 0 and give 1970-01-01.
    EXPECT_EQ(IsoDate(UtcDate(-1)), "1969-12-31");
    EXPECT_EQ(IsoDate(UtcDate(kNow)), "2026-12-18");
    EXPECT_EQ(UnixSeconds({2026, 12, 18}, 12, 0, 0), kNow);
    // 1 March 1900 lies 25508 days before 1970, and 25508 * 86400 = 2203891200. Counting a 29
    // February in 1900 would shift the result by a day. The value is beyond 32 bits, hence the LL.
    EXPECT_EQ(UnixSeconds({1900, 3, 1}, 0, 0, 0), -2203891200LL);
    EXPECT_EQ(IsoTime(kNow), "2026-12-18T12:00:00Z");
    EXPECT_EQ(IsoTime(-1), "1969-12-31T23:59:59Z");
}

namespace {

// A record whose fields agree with each other: 80A41 in the code means 1 January 1980 and a woman,
// as the birth date and sex say. It stops at field 9, the last one the checks need, and the empty
// height keeps the code in that place.
const std::vector<std::string> kConsistent = {
    "DEMO0001", "01012026", "31122035", "ROSSI", "MARIA", "01011980", "F", "", "RSSMRA80A41H501Y"};

// Returns a copy of the consistent record with one field replaced, so that a test row shows just
// what it breaks. The number counts from 1 as on the card and must be 1 to 9: With(9, ...) writes
// index 8, the fiscal code.
std::vector<std::string> With(std::size_t number, const std::string& value) {
    std::vector<std::string> fields = kConsistent;
    fields[number - 1] = value;
    return fields;
}

// Builds a certificate that counts as decoded without any DER bytes. Only the code and the
// validity times are filled in; the rest keeps its defaults.
CertificateStatus Certificate(const std::string& code, std::int64_t from, std::int64_t until) {
    CertificateStatus status;
    status.state = CertificateStatus::State::Decoded;
    status.info.fiscalCode = code;
    status.info.notBefore = from;
    status.info.notAfter = until;
    return status;
}

// Its end is an instant, midnight at the start of 2036, whereas the card's expiry is a day that
// counts in full.
const CertificateStatus kGoodCertificate = Certificate(
    "RSSMRA80A41H501Y", UnixSeconds({2026, 1, 1}, 0, 0, 0), UnixSeconds({2036, 1, 1}, 0, 0, 0));

// Puts the results into one string such as "P F - P P P -", so a single comparison covers the
// number of checks, their order and each outcome.
std::string Results(const std::vector<Check>& checks) {
    std::string out;
    for (const Check& check : checks) {
        out += out.empty() ? "" : " ";
        out += check.result == CheckResult::Passed   ? "P"
               : check.result == CheckResult::Failed ? "F"
                                                     : "-";
    }
    return out;
}

}  // namespace

TEST(Checks, NamesAndTheConsistentHolder) {
    const std::vector<Check> checks = RunChecks(DecodeRecord(kConsistent), kGoodCertificate, kNow);
    // The order is part of what is tested: the result strings and check indexes in the next test
    // rely on it.
    const char* names[] = {"fiscal_code_valid",       "birth_date_matches_fiscal_code",
                           "sex_matches_fiscal_code", "fiscal_code_matches_certificate",
                           "card_valid_now",          "certificate_valid_now",
                           "certificate_chain_valid"};
    const char* details[] = {"16 characters",
                             "1980-01-01",
                             "F",
                             "RSSMRA80A41H501Y",
                             "2026-01-01 to 2035-12-31",
                             "2026-01-01T00:00:00Z to 2036-01-01T00:00:00Z",
                             "no issuers given to check against"};
    // Both arrays hold seven entries and are indexed by the number of checks, so a different count
    // has to end the test here.
    ASSERT_EQ(checks.size(), 7u);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].name, names[i]);
        // The last check has nothing to work with, as RunChecks is given no issuers here, and so
        // it is neither passed nor failed.
        EXPECT_EQ(checks[i].result, i < 6 ? CheckResult::Passed : CheckResult::NotApplicable);
        EXPECT_EQ(checks[i].detail, details[i]);
    }
    EXPECT_TRUE(AllPassedOrNotApplicable(checks));
    EXPECT_STREQ(CheckResultName(CheckResult::Passed), "passed");
    EXPECT_STREQ(CheckResultName(CheckResult::Failed), "failed");
    EXPECT_STREQ(CheckResultName(CheckResult::NotApplicable), "not applicable");
}

// Most rows spoil one thing in a consistent holder and then expect the whole line of results,
// which also shows that the other checks stay unaffected or become not applicable.
TEST(Checks, EachKindOfMismatch) {
    // Sets only the problem and leaves the state at its default. Both certificate checks then
    // become not applicable, and the detail puts "no certificate: " before this text.
    const CertificateStatus notRead = [] {
        CertificateStatus s;
        s.problem = "6A82: file or application not found";
        return s;
    }();
    // Unlike a certificate that was not read, one that cannot be decoded fails the validity check.
    // The comparison of codes is still not applicable, as there is no code to compare.
    const CertificateStatus malformed = [] {
        CertificateStatus s;
        s.state = CertificateStatus::State::Malformed;
        s.problem = "the bytes are not a DER certificate";
        return s;
    }();
    struct Case {
        const char* what;
        std::vector<std::string> fields;
        CertificateStatus certificate;
        // Passed in, so that the rows can move the clock to a second outside the certificate's
        // validity.
        std::int64_t now;
        const char* results;  // P passed, F failed, - not applicable, in the checks' order
        // Counts from 0, so 4 is card_valid_now.
        std::size_t check;    // the check whose detail is shown
        const char* detail;
    };
    // An invalid code leaves nothing to hold birth date and sex against, but it is still compared
    // with the certificate's as text: "F - - F P P -". The code has only two digits for the year,
    // so a birth in 1880 matches 80, while 2080 fails for lying after today. An expiry of 18122026
    // still passes at noon that day, and 17122026 does not. At one second into 2036 the card fails
    // together with the certificate, since its last day was 2035-12-31.
    const Case cases[] = {
        {"wrong check letter", With(9, "RSSMRA80A41H501X"), kGoodCertificate, kNow, "F - - F P P -",
         0, "check letter is X, should be Y"},
        {"fiscal code in lower case", With(9, "rssmra80a41h501y"), kGoodCertificate, kNow,
         "F - - F P P -", 0, "lower-case letters (the code is written in capitals)"},
        {"birth date", With(6, "02011980"), kGoodCertificate, kNow, "P F P P P P -", 1,
         "the fiscal code gives 1980-01-01, the card 1980-01-02"},
        {"birth century", With(6, "01011880"), kGoodCertificate, kNow, "P P P P P P -", 1,
         "1880-01-01"},
        {"birth year, latest century", With(6, "01011981"), kGoodCertificate, kNow, "P F P P P P -",
         1, "the fiscal code gives 1980-01-01, the card 1981-01-01"},
        {"birth date not a date", With(6, "31021980"), kGoodCertificate, kNow, "P F P P P P -", 1,
         "the card's birth date 31021980 is not a calendar date"},
        {"birth date after today, as the code gives it", With(6, "01012080"), kGoodCertificate,
         kNow, "P F P P P P -", 1, "the card's birth date 2080-01-01 is after today"},
        {"birth date after today, temporary code",
         {"DEMO0001", "01012026", "31122035", "ROSSI", "MARIA", "01012080", "F", "", "12345678903"},
         notRead,
         kNow,
         "P F - - P - -",
         1,
         "the card's birth date 2080-01-01 is after today"},
        {"no birth date", With(6, ""), kGoodCertificate, kNow, "P - P P P P -", 1,
         "the card holds no birth date"},
        {"sex", With(7, "M"), kGoodCertificate, kNow, "P P F P P P -", 2,
         "the fiscal code gives F, the card M"},
        {"sex in lower case", With(7, "f"), kGoodCertificate, kNow, "P P F P P P -", 2,
         "the fiscal code gives F, the card f"},
        {"certificate of another holder", kConsistent,
         Certificate("RSSFNC80T31F205U", 0, UnixSeconds({2036, 1, 1}, 0, 0, 0)), kNow,
         "P P P F P P -", 3, "the card holds RSSMRA80A41H501Y, the certificate RSSFNC80T31F205U"},
        {"certificate without a code", kConsistent,
         Certificate("", 0, UnixSeconds({2036, 1, 1}, 0, 0, 0)), kNow, "P P P - P P -", 3,
         "the certificate carries no fiscal code"},
        {"certificate not read", kConsistent, notRead, kNow, "P P P - P - -", 5,
         "no certificate: 6A82: file or application not found"},
        {"certificate malformed", kConsistent, malformed, kNow, "P P P - P F -", 5,
         "the bytes are not a DER certificate"},
        {"card expired", With(3, "17122026"), kGoodCertificate, kNow, "P P P P F P -", 4,
         "expired on 2026-12-17"},
        {"card valid on its last day", With(3, "18122026"), kGoodCertificate, kNow, "P P P P P P -",
         4, "2026-01-01 to 2026-12-18"},
        {"card not yet valid", With(2, "19122026"), kGoodCertificate, kNow, "P P P P F P -", 4,
         "not valid before 2026-12-19"},
        {"card expiring before its issue",
         {"DEMO0001", "01012090", "31122020", "ROSSI", "MARIA", "01011980", "F", "",
          "RSSMRA80A41H501Y"},
         kGoodCertificate,
         kNow,
         "P P P P F P -",
         4,
         "the expiry date 2020-12-31 is before the issue date 2090-01-01"},
        {"card expiry not a date", With(3, "3112203"), kGoodCertificate, kNow, "P P P P F P -", 4,
         "the expiry date 3112203 is not a calendar date"},
        {"card without an issue date", With(2, ""), kGoodCertificate, kNow, "P P P P - P -", 4,
         "the card holds no issue or expiry date"},
        {"certificate expired", kConsistent, kGoodCertificate, UnixSeconds({2036, 1, 1}, 0, 0, 1),
         "P P P P F F -", 5, "expired on 2036-01-01T00:00:00Z"},
        {"certificate not yet valid", kConsistent, kGoodCertificate,
         UnixSeconds({2025, 12, 31}, 23, 59, 59), "P P P P F F -", 5,
         "not valid before 2026-01-01T00:00:00Z"},
        {"temporary code", With(9, "12345678903"),
         Certificate("12345678903", 0, UnixSeconds({2036, 1, 1}, 0, 0, 0)), kNow, "P - - P P P -",
         1, "a temporary code holds no birth data"},
        {"no fiscal code", With(9, ""), kGoodCertificate, kNow, "- - - - P P -", 0,
         "the card holds no fiscal code"},
        {"record of two fields",
         {"DEMO0001", "01012026"},
         kGoodCertificate,
         kNow,
         "- - - - - P -",
         4,
         "the card holds no issue or expiry date"},
        {"everything wrong",
         {"", "x", "y", "", "", "z", "Q", "", "RSSMRA80A41H501Y"},
         malformed,
         kNow,
         "P F F - F F -",
         4,
         "the issue date x is not a calendar date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Check> checks = RunChecks(DecodeRecord(c.fields), c.certificate, c.now);
        EXPECT_EQ(Results(checks), c.results);
        EXPECT_EQ(checks[c.check].detail, c.detail);
        // The overall answer is derived from the row: it must be false exactly when an F occurs. A
        // dash does not count against the holder.
        EXPECT_EQ(AllPassedOrNotApplicable(checks),
                  std::string(c.results).find('F') == std::string::npos);
    }
}

// Covers the step before the checks, where the card's status word and the bytes read become a
// CertificateStatus. A refusal such as 0x6A82 gives NotRead with the word in hex and its meaning;
// a status of 0 lets the bytes be decoded.
TEST(Checks, CertificateAsRead) {
    const CertificateStatus refused = CertificateStatusOf(0x6A82, "");
    EXPECT_EQ(refused.state, CertificateStatus::State::NotRead);
    EXPECT_EQ(refused.problem, "6A82: file or application not found");
    const CertificateStatus locked = CertificateStatusOf(0x6982, "");
    EXPECT_EQ(locked.problem, "6982: security status not satisfied");
    // The third byte is NUL, so the length of 6 is needed; otherwise the string would end after
    // two bytes.
    const CertificateStatus malformed =
        CertificateStatusOf(0, std::string("\x30\x82\x00\x02\x01\x02", 6));
    EXPECT_EQ(malformed.state, CertificateStatus::State::Malformed);
    EXPECT_EQ(malformed.problem, "the certificate is malformed: it is not an X.509 certificate");
    const std::vector<Check> checks = RunChecks(DecodeRecord(kConsistent), malformed, kNow);
    // Index 5 is certificate_valid_now, which hands on the decoder's problem word for word.
    EXPECT_EQ(checks[5].detail, "the certificate is malformed: it is not an X.509 certificate");
}
