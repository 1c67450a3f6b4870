// The one number reader of the tool and the card descriptions.
#include <gtest/gtest.h>

#include <string>

#include "StrictNumber.h"

namespace {

using cns::number::NumberStatus;
using cns::number::ParseNumber;

// Decimal digits, or hex digits of either case after 0x or 0X. A leading zero is refused in
// decimal, where 010 could be taken for octal, but allowed in hex: 0x0001 gives 1.
TEST(ParseNumber, ReadsDecimalAndHexOnly) {
    // All 64 bits set, 18446744073709551615. One more must give TooLarge and not wrap to 0.
    const std::uint64_t kMax64 = ~std::uint64_t{0};
    const struct {
        // A std::string and not a char pointer, so that the case of a 1 followed by a zero byte
        // keeps both bytes.
        std::string text;
        // The limit is inclusive: with 255, the text 255 is Ok and 256 is TooLarge.
        std::uint64_t max;
        // A bad character outranks size: twenty nines and an x give NotANumber, although the
        // digits alone exceed 64 bits.
        NumberStatus status;
        std::uint64_t value;  // with Ok
    } cases[] = {
        {"0", 255, NumberStatus::Ok, 0},
        {"7", 255, NumberStatus::Ok, 7},
        {"10", 255, NumberStatus::Ok, 10},
        {"255", 255, NumberStatus::Ok, 255},
        {"0x81", 255, NumberStatus::Ok, 0x81},
        {"0XfF", 255, NumberStatus::Ok, 255},
        {"0x0001", 255, NumberStatus::Ok, 1},
        {"18446744073709551615", kMax64, NumberStatus::Ok, kMax64},
        {"0xFFFFFFFFFFFFFFFF", kMax64, NumberStatus::Ok, kMax64},
        {"", 255, NumberStatus::Empty, 0},
        {"010", 255, NumberStatus::LeadingZero, 0},
        {"00", 255, NumberStatus::LeadingZero, 0},
        {"256", 255, NumberStatus::TooLarge, 0},
        {"0x100", 255, NumberStatus::TooLarge, 0},
        {"7", 5, NumberStatus::TooLarge, 0},
        {"18446744073709551616", kMax64, NumberStatus::TooLarge, 0},
        {"0x10000000000000000", kMax64, NumberStatus::TooLarge, 0},
        {"-1", 255, NumberStatus::NotANumber, 0},
        {"+1", 255, NumberStatus::NotANumber, 0},
        {" 1", 255, NumberStatus::NotANumber, 0},
        {"1 ", 255, NumberStatus::NotANumber, 0},
        {"1x", 255, NumberStatus::NotANumber, 0},
        {"99999999999999999999x", kMax64, NumberStatus::NotANumber, 0},
        {"0x", 255, NumberStatus::NotANumber, 0},
        {"0xG", 255, NumberStatus::NotANumber, 0},
        {"x10", 255, NumberStatus::NotANumber, 0},
        {"1e3", 5000, NumberStatus::NotANumber, 0},
        {"1.5", 255, NumberStatus::NotANumber, 0},
        {"0b1", 255, NumberStatus::NotANumber, 0},
        {"ten", 255, NumberStatus::NotANumber, 0},
        {std::string("1\0", 2), 255, NumberStatus::NotANumber, 0},
    };
    for (const auto& c : cases) {
        // No case expects 12345, so finding it afterwards shows that a failed parse left the
        // output untouched.
        std::uint64_t value = 12345;
        EXPECT_EQ(ParseNumber(c.text, c.max, value), c.status) << '"' << c.text << '"';
        EXPECT_EQ(value, c.status == NumberStatus::Ok ? c.value : 12345u) << '"' << c.text << '"';
    }
}

}  // namespace
