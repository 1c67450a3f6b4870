// What cnstool says for each result code, by where the code came from, and how it escapes
// outside text.
#include <gtest/gtest.h>

#include "CNS.h"
#include "ErrorMessages.h"
#include "ExitCodes.h"
#include "KESTRO.h"
#include "Output.h"

namespace {

TEST(Messages, OneMessagePerCodeAndPlace) {
    const struct {
        long code;
        const char* opening;    // from OpenPcscChannel, ListReaders
        const char* operation;  // from a card operation
        int exitCode;           // of the operation
    } cases[] = {
        // One value, two meanings: the reader match, and CNS_E_INVALID_RESPONSE.
        {KESTRO::kErrInvalidValue,
         "the name fits several readers; see 'cnstool readers' (SCARD_E_INVALID_VALUE: Invalid "
         "value given.)",
         "the connection delivered a response of impossible length", kExitNoCard},
        {KESTRO::kErrUnknownReader,
         "no reader has that name; see 'cnstool readers' (SCARD_E_UNKNOWN_READER: Unknown "
         "reader specified.)",
         "SCARD_E_UNKNOWN_READER: Unknown reader specified.", kExitNoCard},
        {KESTRO::kErrSharingViolation,
         "another program kept the card to itself longer than the wait (--wait) "
         "(SCARD_E_SHARING_VIOLATION: Sharing violation.)",
         "another program kept the card to itself longer than the wait (--wait) "
         "(SCARD_E_SHARING_VIOLATION: Sharing violation.)",
         kExitNoCard},
        {KESTRO::kErrResetCard,
         "another program reset the card again while the operation was redone "
         "(SCARD_W_RESET_CARD: Card was reset.)",
         "another program reset the card again while the operation was redone "
         "(SCARD_W_RESET_CARD: Card was reset.)",
         kExitNoCard},
        {KESTRO::kErrNoService,
         "the PC/SC service (pcscd) is not running (SCARD_E_NO_SERVICE: Service not available.)",
         "the PC/SC service (pcscd) is not running (SCARD_E_NO_SERVICE: Service not available.)",
         kExitNoCard},
        {KESTRO::kErrCommError,
         "the card's answer was cut off or the connection failed (card removed? pcscd stopped?) "
         "(SCARD_F_COMM_ERROR: RPC transport error.)",
         "the card's answer was cut off or the connection failed (card removed? pcscd stopped?) "
         "(SCARD_F_COMM_ERROR: RPC transport error.)",
         kExitNoCard},
        {KESTRO::PcscCode(0x80100099), "PC/SC error 0x80100099", "PC/SC error 0x80100099",
         kExitNoCard},
        {CNS_E_NO_STATUS_WORD, "PC/SC error 0x00010000",
         "0000: the card refused the command without a valid status word", kExitRefused},
        {0x6300, "PC/SC error 0x00006300", "6300: wrong PIN, tries left unknown", kExitRefused},
        {-31744, "PC/SC error 0xFFFF8400", "8400: the card refused the command", kExitRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeOpenError(c.code), c.opening) << c.code;
        EXPECT_EQ(DescribeOperationError(c.code), c.operation) << c.code;
        EXPECT_EQ(ExitCodeForOperation(c.code), c.exitCode) << c.code;
    }
}

TEST(Printable, EscapesControlsAndInvisibleCharactersOnly) {
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        {"ROSSI MARIA", "ROSSI MARIA"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\t\r\n", "\\x1B[2J\\x09\\x0D\\x0A"},
        {"\x7f\x80\x9f\xa0", "\\x7F\\x80\\x9F\xa0"},  // Latin-1: A0 is no control
        {"\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},                          // C1 in UTF-8
        {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // other UTF-8 as it is
        {"\xc2", "\xc2"},                          // cut short: no control
        {"back\\slash", "back\\\\slash"},
        {"\xef\xbb\xbfpin", "\\xEF\\xBB\\xBFpin"},  // a byte order mark
        {"a\xe2\x80\x8b\xe2\x80\xae\xe2\x81\xa9"
         "b",
         "a\\xE2\\x80\\x8B\\xE2\\x80\\xAE\\xE2\\x81\\xA9b"},  // zero width, direction
        {"\xef\xbb", "\xef\xbb"},  // a byte order mark cut short: no mark
        // characters whose continuation bytes lie in 80..9F are no controls
        {"\xe2\x80\x94 \xe2\x82\xac \xf0\x9f\x99\x82",
         "\xe2\x80\x94 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"\xe2\x82", "\xe2\\x82"},           // cut short: the lone byte is a C1 control
        {"\xe0\x80\x9b", "\xe0\\x80\\x9B"},  // overlong: its bytes stand alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
    }
}

}  // namespace
