/*
 * Feeds personal-data records to ReadDatiPersonali through a simulated card and checks how they
 * are split. A record opens with six hex digits whose three pairs are summed to a total, which
 * counts those six digits too; then come fields, each a two-digit hex length followed by its text.
 * Fields are taken until the total is used up. Malformed input ends in an exception, and the
 * fields split before it stay in the caller's vector.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "CardWithFiles.h"
#include "CNS.h"

using namespace cns::test;

namespace {

const char* kSelectPersonal = "00 A4 08 00 06 3F 00 11 00 11 02";

// How a call ended: a normal return, a thrown int of -1, as for digits that are not hex, or a
// thrown std::out_of_range, as for a field cut short.
enum class Outcome { Fields, MinusOne, OutOfRange };

struct SplitResult {
    Outcome outcome;
    std::vector<std::string> fields;
};

// The vector lives outside the try block, so the handlers can return what it holds after a throw.
// An exception of another type leaves this function and fails the test.
SplitResult Split(const std::string& record, std::vector<std::string> fields = {}) {
    CardWithFiles card({{kPersonalFile, record}});
    CCNS cns(card.connection.get());
    try {
        EXPECT_EQ(cns.ReadDatiPersonali(fields), 0);
        return {Outcome::Fields, fields};
    } catch (int e) {
        EXPECT_EQ(e, -1);
        return {Outcome::MinusOne, fields};
    } catch (const std::out_of_range&) {
        return {Outcome::OutOfRange, fields};
    }
}

using Fields = std::vector<std::string>;

TEST(ReadDatiPersonali, SplitsRecords) {
    const struct {
        const char* name;
        // In the first record 0x0F = 15 = 6 + (2 + 3) + (2 + 2), which uses up the total exactly.
        // In the second, 00 + 01 + 10 gives 17: two fields bring the count to 6 + 7 + 7 = 20, so
        // END is not read. A pair of zero bytes counts as 0, but a zero byte beside a digit is
        // refused.
        std::string record;
        Outcome outcome;
        Fields fields;
    } cases[] = {
        {"15 characters", "00000F03ABC0212", Outcome::Fields, {"ABC", "12"}},
        {"header pairs are summed",
         "00011005HELLO05WORLD03END",
         Outcome::Fields,
         {"HELLO", "WORLD"}},
        {"total of 6", "000006", Outcome::Fields, {}},
        {"000100 decodes to 1", "00010003ABC", Outcome::Fields, {}},
        {"total falls below 0", "00000708ABCDEFGH", Outcome::Fields, {"ABCDEFGH"}},
        {"empty field", "00000A0002AB", Outcome::Fields, {"", "AB"}},
        {"lower-case digits", "00000a04WxYz", Outcome::Fields, {"WxYz"}},
        {"upper-case digits", "00000A04WxYz", Outcome::Fields, {"WxYz"}},
        {"text after the last field", "00000903ABC0499999", Outcome::Fields, {"ABC"}},
        {"six zero bytes", std::string(6, '\0') + "03ABC", Outcome::Fields, {}},
        {"zero filler gives empty fields",
         "00001003ABC" + std::string(20, '\0'),
         Outcome::Fields,
         {"ABC", "", "", ""}},
        {"zero byte inside the header",
         std::string("0\0"
                     "0011",
                     6) +
             "03ABC",
         Outcome::MinusOne,
         {}},
        {"digit then zero byte in a length",
         "00001003ABC1" + std::string(5, '\0'),
         Outcome::MinusOne,
         {"ABC"}},
        {"non-hex header", "0000G0", Outcome::MinusOne, {}},
        {"byte above 7F in the header", "0000\xC3\xA9", Outcome::MinusOne, {}},
        {"non-hex length", "0000100ZABC", Outcome::MinusOne, {}},
        {"odd short record", "000", Outcome::MinusOne, {}},
        {"even short record", "0000", Outcome::OutOfRange, {}},
        {"empty record", "", Outcome::OutOfRange, {}},
        {"text ends where a length should be", "00001003ABC", Outcome::OutOfRange, {"ABC"}},
        {"field cut short is not appended", "00001003ABC05AB", Outcome::OutOfRange, {"ABC"}},
    };
    for (const auto& c : cases) {
        const SplitResult r = Split(c.record);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.fields, c.fields) << c.name;
    }
}

TEST(ReadDatiPersonali, FieldsFollowWhatTheVectorHeld) {
    EXPECT_EQ(Split("00000F03ABC0212", {"old"}).fields, (Fields{"old", "ABC", "12"}));
    // The second field claims 5 characters and only AB is left: the call throws, yet ABC stays.
    EXPECT_EQ(Split("00001003ABC05AB", {"old"}).fields, (Fields{"old", "ABC"}));
}

TEST(ReadDatiPersonali, ReadsFourHundredBytesAfterTwoIdenticalSelects) {
    std::string record = "0000FF";  // a record padded far beyond what is read
    // The raw read takes 400 of these 600 bytes, whatever total the header gives (here 255).
    record.resize(600, 'x');
    CardWithFiles card({{kPersonalFile, record}});
    CCNS cns(card.connection.get());
    std::string raw = "ab";
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(raw), 0);
    EXPECT_EQ(raw, "ab" + record.substr(0, 400));
    EXPECT_EQ(card.recorder->commandsHex(),
              (std::vector<std::string>{kSelectPersonal, kSelectPersonal, "00 B0 00 00 80",
                                        "00 B0 00 80 80", "00 B0 01 00 80", "00 B0 01 80 10"}));
}

}  // namespace
