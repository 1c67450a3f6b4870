// Result codes, the object's lifecycle and the null connection, seen through the operations.
#include <gtest/gtest.h>

#include "CNS.h"
#include "ScriptedCard.h"

using namespace cns::test;

namespace {

std::string kPin = "12345";

// A status word comes back as a signed 16-bit value, so SW1 from 80 up turns negative: 0x8001 is
// 32769 - 65536 = -32767, and 0xFFFF is -1. A rejected 0000 would then read as success, so it is
// reported as 0x10000, outside the 16-bit range. Errors from the send itself pass through as they
// are.
TEST(ResultCode, StatusWordsAndConnectionErrors) {
    const struct {
        const char* name;
        Step step;
        long rc;
    } cases[] = {
        {"accepted", Reply(0x9000), 0},
        {"SW1 below 80", Reply(0x63C2), 0x63C2},
        {"SW1 below 80, 6983", Reply(0x6983), 0x6983},
        {"SW1 at 80", Reply(0x8001), -32767},
        {"SW1 above 80", Reply(0x9001), static_cast<short>(0x9001)},
        {"FFFF", Reply(0xFFFF), -1},
        {"rejected 0000", Reply(0x0000), 0x10000},
        {"send error unchanged", Fail(KESTRO::kErrRemovedCard), KESTRO::kErrRemovedCard},
        {"any send error", Fail(7), 7},
    };
    // A new connection with one scripted step for each case; the count of 1 shows that a failed
    // command is not repeated.
    for (const auto& c : cases) {
        ScriptedConnection s({c.step});
        CCNS cns(s.connection.get());
        EXPECT_EQ(cns.VerifyPIN(1, kPin), c.rc) << c.name;
        EXPECT_EQ(s.recorder->commands().size(), 1u) << c.name;
    }
}

// The second scripted reply holds data that must stay unused: had the first 0000 passed for
// success, a second command would go out and the count would be 2.
TEST(ResultCode, RejectedZeroStatusWordIsAFailure) {
    ScriptedConnection s({Reply(0x0000), ReplyPattern(4, 0x9000)});
    CCNS cns(s.connection.get());
    std::string out = "keep";
    EXPECT_EQ(cns.ReadCertificato(out), 0x10000);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(s.recorder->commands().size(), 1u);
}

// The object holds a pointer to a connection that the caller owns, so deleting one object must not
// end the connection for its copies. The three replies of a serve copy, other and copy again; the
// one of b must be left over.
TEST(Lifecycle, ConstructingSendsNothingAndCopiesShareTheConnection) {
    ScriptedConnection a({Reply(0x9000), Reply(0x9000), Reply(0x9000)});
    ScriptedConnection b({Reply(0x9000)});
    auto* original = new CCNS(a.connection.get());
    EXPECT_TRUE(a.recorder->commands().empty());
    CCNS copy(*original);
    delete original;  // the copy and the connection stay usable
    EXPECT_EQ(copy.VerifyPIN(1, kPin), 0);
    EXPECT_EQ(a.recorder->commands().size(), 1u);

    CCNS other(b.connection.get());
    other = copy;  // from now on other sends through a
    EXPECT_EQ(other.VerifyPIN(1, kPin), 0);
    EXPECT_EQ(copy.VerifyPIN(1, kPin), 0);
    EXPECT_EQ(a.recorder->commands().size(), 3u);
    EXPECT_TRUE(b.recorder->commands().empty());
    CCNS& self = (other = other);
    EXPECT_EQ(&self, &other);
}

// The connection is checked before the length, so even a read of 0 bytes fails. The outputs start
// non-empty to show that they are neither cleared nor appended to.
TEST(NullConnection, EveryOperationFailsClearlyAndNothingIsTouched) {
    CCNS cns(nullptr);
    std::string pin = "12345", out = "x";
    std::vector<std::string> fields{"y"};
    EXPECT_EQ(cns.VerifyPIN(1, pin), CNS_E_INVALID_CONNECTION);
    EXPECT_EQ(cns.ReadCertificato(out), CNS_E_INVALID_CONNECTION);
    EXPECT_EQ(cns.ReadDatiPersonaliRaw(out), CNS_E_INVALID_CONNECTION);
    EXPECT_EQ(cns.ReadDatiPersonali(fields), CNS_E_INVALID_CONNECTION);
    EXPECT_EQ(cns.ReadBinary(10, out), CNS_E_INVALID_CONNECTION);
    EXPECT_EQ(cns.ReadBinary(0, out), CNS_E_INVALID_CONNECTION);
    EXPECT_EQ(out, "x");
    EXPECT_EQ(fields, std::vector<std::string>{"y"});
    EXPECT_EQ(CNS_E_INVALID_CONNECTION, KESTRO::kErrInvalidHandle);
    EXPECT_EQ(CNS_E_INVALID_RESPONSE, KESTRO::kErrInvalidValue);
    // Copying and assigning must also work with no connection to share; there is no result to
    // compare, only that both lines run.
    CCNS copy(cns);
    copy = cns;
}

}  // namespace
