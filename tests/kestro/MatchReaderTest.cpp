/*
 * Checks how a wanted reader name is resolved against a list: an exact name wins, otherwise
 * exactly one name must contain the text.
 */
#include <gtest/gtest.h>

#include "KESTROPcsc.h"

TEST(MatchReader, ExactNameOrUniqueSubstring) {
    const std::vector<std::string> names = {"Virtual PCD 00 00", "Virtual PCD 00 01",
                                            "USB Reader 00 00", "USB Reader"};
    const struct {
        const char* wanted;
        long rc;
        const char* chosen;
    } cases[] = {
        {"Virtual PCD 00 01", 0, "Virtual PCD 00 01"},
        {"PCD 00 00", 0, "Virtual PCD 00 00"},
        {"USB Reader", 0, "USB Reader"},  // the exact name wins over the longer one
        {"Virtual", KESTRO::kErrInvalidValue, ""},
        {"00 00", KESTRO::kErrInvalidValue, ""},
        {"Smart", KESTRO::kErrUnknownReader, ""},
    };
    // "00 00" occurs in two names and is ambiguous, "Smart" in none and is unknown; chosen stays
    // empty for both.
    for (const auto& c : cases) {
        std::string chosen;
        EXPECT_EQ(KESTRO::MatchReader(names, c.wanted, chosen), c.rc) << c.wanted;
        EXPECT_EQ(chosen, c.chosen) << c.wanted;
    }
}
