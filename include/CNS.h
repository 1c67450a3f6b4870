// CNS: PIN verification and data reading for the Italian national services smart card.
//
// An application opens a card connection with KESTRO, binds a CCNS to it and calls the
// operations below. Every operation returns a result code (long):
//   0                 every command succeeded;
//   a KESTRO error    CSmartCardConnection::send failed; its PC/SC code, unchanged
//                     (for example SCARD_W_REMOVED_CARD, KESTRO::kErrRemovedCard);
//   a status word     the card refused a command: SW1SW2 read as a signed 16-bit number,
//                     so 6982 comes back as 0x6982 and a status word whose SW1 is 80 hex
//                     or more comes back negative. A refusal with status word 0000, which
//                     no card sends, comes back as CNS_E_NO_STATUS_WORD.
//   CNS_E_*           the library's own codes below.
// An operation stops at the first command that fails. Outputs belong to the caller:
// operations append to them and never clear them, also when they fail; what was appended
// before a failure stays.
//
// Exceptions: the library catches none. std::bad_alloc (and std::length_error) can pass
// from any operation when an output or a local string cannot grow; exceptions raised by
// KESTRO pass unchanged; ReadDatiPersonali lets an int -1 and std::out_of_range through
// (see there). Constructing, copying, assigning and destroying a CCNS throw nothing.
//
// A CCNS borrows its connection: the connection must stay open while operations are called
// through the object or any copy of it, and destroying a CCNS leaves it untouched. One
// thread at a time per connection.
#pragma once

#include <string>
#include <vector>

#if defined(CNS_STATIC)
#define CNS_API
#elif defined(_WIN32)
#if defined(CNS_EXPORTS)
#define CNS_API __declspec(dllexport)
#else
#define CNS_API __declspec(dllimport)
#endif
#else
#define CNS_API __attribute__((visibility("default")))
#endif

namespace KESTRO {
class CSmartCardConnection;
}

// The operation was called on a CCNS bound to a null connection; nothing was sent.
// The value is PC/SC's SCARD_E_INVALID_HANDLE (0x80100003) as a signed 32-bit number.
constexpr long CNS_E_INVALID_CONNECTION = -2146435069L;
// The connection delivered a response whose dataLength lies outside 0..256; its data was
// not read. The value is PC/SC's SCARD_E_INVALID_VALUE (0x80100011) as a signed 32-bit number.
constexpr long CNS_E_INVALID_RESPONSE = -2146435055L;
// The card refused a command with status word 0000, which is no ISO/IEC 7816-4 status word.
// Positive and above 16 bits, so it equals no status word and no PC/SC code.
constexpr long CNS_E_NO_STATUS_WORD = 0x10000L;
// ISO/IEC 7816-4 "wrong length": VerifyPIN refused a PIN longer than 255 bytes unsent.
constexpr long CNS_SW_WRONG_LENGTH = 0x6700;
// ISO/IEC 7816-4 "end of file reached before reading Le bytes": ReadCertificato got fewer
// than the 4 header bytes it needs to size the certificate.
constexpr long CNS_SW_END_OF_FILE = 0x6282;

class CNS_API CCNS {
  public:
    // Stores the pointer; sends nothing and cannot fail. A null connection is accepted:
    // every operation then returns CNS_E_INVALID_CONNECTION and sends nothing.
    explicit CCNS(KESTRO::CSmartCardConnection* connection) noexcept;
    // Copies share the connection.
    CCNS(const CCNS& other) noexcept;
    CCNS& operator=(const CCNS& other) noexcept;
    // Leaves the connection untouched.
    virtual ~CCNS();

    // Presents a PIN with VERIFY: 00 20 00 (reference | 80) Lc data, no Le. The data is the
    // PIN's bytes as they are (zero bytes included), padded with FF to 8 bytes; a PIN of 8
    // or more bytes is sent whole. One command, no SELECT. The caller's string is not
    // changed; the library's copy is overwritten with zeros before it is released.
    //   in:  reference, the PIN reference (bit 8 is set in any case: 05 and 85 are alike);
    //        pin, 0 to 255 bytes.
    //   Returns 0 (accepted), the card's status word (63Cx wrong PIN, 6983 blocked, ...),
    //   a KESTRO error, CNS_SW_WRONG_LENGTH for a PIN over 255 bytes (nothing sent) or
    //   CNS_E_INVALID_CONNECTION.
    long VerifyPIN(unsigned char reference, std::string& pin);

    // Reads the certificate of file 3F00/1100/1101 and appends it to output.
    // Commands: SELECT 00 A4 08 00 06 3F 00 11 00 11 01; READ BINARY of the 4 header bytes
    // (into a string of its own); then ReadBinary from offset 0 of a total of
    // (header bytes 2..3 as a signed 16-bit number) + 4 bytes: 30 82 01 F4 gives 504,
    // 7F FF gives 32771, 80 00..FF FC give 0 or less (nothing read, 0 returned).
    //   out: output, appended to (only by the main read).
    //   Returns 0, the first failing command's result code, CNS_SW_END_OF_FILE when the
    //   header read succeeded with fewer than 4 bytes (nothing appended),
    //   CNS_E_INVALID_RESPONSE or CNS_E_INVALID_CONNECTION.
    long ReadCertificato(std::string& output);

    // Appends the first 400 bytes of the personal-data file 3F00/1100/1102 to output.
    // Commands: SELECT 00 A4 08 00 06 3F 00 11 00 11 02 twice, then ReadBinary(400, ...).
    //   out: output, appended to.
    //   Returns as ReadBinary, or the failing SELECT's result code.
    long ReadDatiPersonaliRaw(std::string& output);

    // Reads as ReadDatiPersonaliRaw and splits the record into its fields, appended to
    // output in record order. The record: a 6-character header of three hex pairs whose
    // values are summed (000123 is 0+1+35 = 36) giving the record's length, then fields of
    // a 2-digit hex length n followed by n characters. While the remaining length is above
    // 6, a field is taken and n + 2 subtracted; text after that is ignored. Hex text ends
    // at its first zero byte.
    //   out: output, appended to; fields appended before an exception stay.
    //   Returns 0, or the read's result code (output untouched).
    //   Throws int -1 when a header or length text holds a non-hex character or has an odd
    //   length; std::out_of_range when the record is shorter than 6 characters or than its
    //   lengths claim (a field cut short is never appended).
    long ReadDatiPersonali(std::vector<std::string>& output);

    // Reads length bytes from offset 0 of the currently selected file and appends them to
    // output, with READ BINARY 00 B0 P1 P2 Le in chunks of 128 bytes (P1 P2 the offset's
    // low 16 bits; Le 128, or the rest when below 128). Sends no SELECT.
    // Ends after a chunk of fewer than 128 bytes (also 0) or when the offset reaches the
    // length. Of each answer only the bytes its command asked for are appended: the rest of
    // a longer answer (256 bytes after a 6C00 resend with Le 00) is asked for again by the
    // next command, at its own offset, so no byte is appended twice.
    //   in:  length, 0 or less reads nothing and sends nothing.
    //   out: output, appended to; chunks read before a failure stay.
    //   Returns 0, the failing command's result code, CNS_E_INVALID_RESPONSE (a response
    //   with dataLength outside 0..256) or CNS_E_INVALID_CONNECTION.
    long ReadBinary(int length, std::string& output);

  private:
    KESTRO::CSmartCardConnection* connection_;  // borrowed
};

// Sample exports of the module; they do not touch the card.
class CNS_API CTRAVIQ {
  public:
    CTRAVIQ();
    CTRAVIQ& operator=(const CTRAVIQ& other);
};

CNS_API int fnTRAVIQ();
extern CNS_API int nTRAVIQ;
