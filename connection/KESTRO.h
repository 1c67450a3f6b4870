// KESTRO: the smart-card connection library.
//
// An application opens a card connection with KESTRO (over PC/SC, see KESTROPcsc.h, or
// over any other card channel) and hands it to the card library. The card library uses
// exactly the classes below: it builds CCommandAPDU records, sends them through
// CSmartCardConnection::send and reads the CResponseAPDU it gets back.
//
// Every call that can fail returns one status code: 0 for success, otherwise a PC/SC
// error code (SCARD_E_*, SCARD_W_*) as a signed 32-bit value widened to long, so the
// same code has the same value on every platform (see PcscCode below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KESTROIso7816.h"

#if defined(KESTRO_STATIC)
#define KESTRO_API
#elif defined(_WIN32)
#if defined(KESTRO_EXPORTS)
#define KESTRO_API __declspec(dllexport)
#else
#define KESTRO_API __declspec(dllimport)
#endif
#else
#define KESTRO_API __attribute__((visibility("default")))
#endif

namespace KESTRO {

// A PC/SC error code (given as its 32-bit pattern) as the long that KESTRO returns.
constexpr long PcscCode(std::uint32_t code) {
    return static_cast<long>(static_cast<std::int32_t>(code));
}

// The PC/SC codes KESTRO itself produces; a PC/SC backend passes any other code through.
constexpr long kErrInternal = PcscCode(0x80100001);            // SCARD_F_INTERNAL_ERROR
constexpr long kErrCancelled = PcscCode(0x80100002);           // SCARD_E_CANCELLED
constexpr long kErrInvalidHandle = PcscCode(0x80100003);       // SCARD_E_INVALID_HANDLE
constexpr long kErrInvalidParameter = PcscCode(0x80100004);    // SCARD_E_INVALID_PARAMETER
constexpr long kErrInsufficientBuffer = PcscCode(0x80100008);  // SCARD_E_INSUFFICIENT_BUFFER
constexpr long kErrUnknownReader = PcscCode(0x80100009);       // SCARD_E_UNKNOWN_READER
constexpr long kErrTimeout = PcscCode(0x8010000A);             // SCARD_E_TIMEOUT
constexpr long kErrSharingViolation = PcscCode(0x8010000B);    // SCARD_E_SHARING_VIOLATION
constexpr long kErrNoSmartcard = PcscCode(0x8010000C);         // SCARD_E_NO_SMARTCARD
constexpr long kErrInvalidValue = PcscCode(0x80100011);        // SCARD_E_INVALID_VALUE
constexpr long kErrCommError = PcscCode(0x80100013);           // SCARD_F_COMM_ERROR
constexpr long kErrNotTransacted = PcscCode(0x80100016);       // SCARD_E_NOT_TRANSACTED
constexpr long kErrNoService = PcscCode(0x8010001D);           // SCARD_E_NO_SERVICE
constexpr long kErrServiceStopped = PcscCode(0x8010001E);      // SCARD_E_SERVICE_STOPPED
constexpr long kErrNoReadersAvailable = PcscCode(0x8010002E);  // SCARD_E_NO_READERS_AVAILABLE
constexpr long kErrUnresponsiveCard = PcscCode(0x80100066);    // SCARD_W_UNRESPONSIVE_CARD
constexpr long kErrResetCard = PcscCode(0x80100068);           // SCARD_W_RESET_CARD
constexpr long kErrRemovedCard = PcscCode(0x80100069);         // SCARD_W_REMOVED_CARD
constexpr long kErrSecurityViolation = PcscCode(0x8010006A);   // SCARD_W_SECURITY_VIOLATION

// The PC/SC name of a code ("SCARD_E_TIMEOUT"), or nullptr when it is not a known one.
KESTRO_API const char* ErrorName(long code);
// The code's label: its PC/SC name ("SCARD_E_TIMEOUT"), or its 32 bits in hex ("0x8010000A")
// when it has none.
KESTRO_API std::string ErrorLabel(long code);
// A short English description of a PC/SC code ("Command successful." for 0); never nullptr.
KESTRO_API const char* ErrorText(long code);
// Whether code says the PC/SC service, or this process's link to it, is gone (pcscd stopped or
// restarted, the last reader unplugged on Windows): a new context is needed, not a new try.
KESTRO_API bool IsServiceLost(long code);

// True when code is a card's status word as the card library returns it: SW1 SW2 as a
// signed 16-bit value, never 0. Every PC/SC code (and 0, success) gives false.
KESTRO_API bool IsStatusWord(long code);
// The status word in hex and its ISO/IEC 7816-4 meaning: "6983: PIN blocked",
// "63C2: wrong PIN, 2 tries left", "6300: wrong PIN, tries left unknown"; a status word
// without a known meaning gives "XXXX: the card refused the command". Empty when
// IsStatusWord(code) is false.
KESTRO_API std::string StatusWordText(long code);
// A status word's four hex digits, "6A82": the low 16 bits of code, so "0000" for an answer
// that held none.
KESTRO_API std::string StatusWordHex(long code);
// The tries left that a refused VERIFY's code tells: x for 63Cx, 0 for 6983 (PIN blocked),
// -1 for any other code (6300 too: a wrong PIN without a count).
KESTRO_API int TriesLeft(long code);

// One command APDU. A plain value: it keeps the data pointer it was given (the data must
// stay alive until send returns) and owns nothing.
class KESTRO_API CCommandAPDU {
  public:
    // Case 1 or 2: no data field. le: 0 (no Le byte) up to 256 (encoded as 00).
    CCommandAPDU(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                 short le);
    // Case 1 or 3: lc bytes of data (0 to 255), no Le.
    CCommandAPDU(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, short lc,
                 unsigned char* data);

    unsigned char cla, ins, p1, p2;
    short lc;                   // number of data bytes; 0 when there is no data field
    const unsigned char* data;  // borrowed; nullptr when there is no data field
    short le;                   // expected response bytes; 0 when there is no Le byte
};

// SELECT by path from the master file: 00 A4 08 00 Lc path. path is borrowed (as by
// CCommandAPDU); length: 2 to 255 bytes, the MF's own identifier optional.
inline CCommandAPDU SelectByPath(unsigned char* path, short length) {
    return CCommandAPDU(0x00, kInsSelect, kSelectByPathFromMf, 0x00, length, path);
}

// Encodes a command into ISO/IEC 7816-4 short-form bytes. Pure: depends only on its inputs.
//   in:  command; out: capacity bytes at out; out: *length, the bytes written.
//   Returns 0, kErrInvalidParameter (Lc or Le out of range, data missing, null pointers) or
//   kErrInsufficientBuffer (capacity too small; kMaxCommandBytes always suffices).
KESTRO_API long EncodeCommand(const CCommandAPDU& command, unsigned char* out, std::size_t capacity,
                              std::size_t* length);

// The answer to one command. Deliberately without a constructor: a caller may keep it as
// an uninitialised local; a successful send sets every member.
class KESTRO_API CResponseAPDU {
  public:
    unsigned char sw[kStatusWordSize];     // SW1, SW2
    unsigned char data[kMaxResponseData];  // response data, zero bytes included
    short dataLength;                      // valid bytes of data, 0 to 256

    // Non-zero for normal completion: 9000, and 6282 (end of file reached before Le bytes,
    // whose data is valid), so that the last, short chunk of a file keeps its data.
    int success() const;
    // SW1 in the high byte, SW2 in the low byte.
    short SW1SW2() const;
};

// What closing a channel does to the card. Leave keeps its state (a verified PIN stays
// verified for the next application); Reset (a warm reset) and Unpower (power off) clear
// its selection and its verified PINs. Channels treat a value outside these as Reset.
enum class Disposition { Leave, Reset, Unpower };

// Carries command bytes to a card and its answer back: PC/SC, a simulated card, a test card.
class KESTRO_API CCardChannel {
  public:
    virtual ~CCardChannel();
    // Sends one command APDU and receives the card's whole answer (data, then SW1 SW2).
    //   in:  command, commandLength bytes;
    //   out: response, at most capacity bytes; *responseLength, the bytes received.
    //   Returns 0 or a PC/SC error code. An answer longer than capacity is an error
    //   (kErrInsufficientBuffer), never a truncation.
    virtual long transmit(const unsigned char* command, std::size_t commandLength,
                          unsigned char* response, std::size_t capacity,
                          std::size_t* responseLength) = 0;
    // Exclusive use of the card across several commands, where the channel shares the card
    // with other applications (PC/SC). Channels without sharing accept both and do nothing.
    //   Returns 0, kErrResetCard (another application reset the card: reconnect, then
    //   begin again), kErrSharingViolation, or the channel's error.
    virtual long beginTransaction();
    virtual long endTransaction();
    // After kErrResetCard: takes the card up again as it is now (shared, the same protocols,
    // the card left as it is), so that later calls work. Returns 0 or the channel's error.
    // Channels that are never reset by others accept it and do nothing.
    virtual long reconnect();
    // in: what closing this channel does to the card; replaces the disposition the channel
    // was opened with. An application that presented a PIN sets Reset, so that no other
    // application finds the card verified. Channels without a card state to keep ignore it.
    virtual void setDisposition(Disposition disposition);
};

// An open connection to one card. Owns its channel. A connection serves one thread at a
// time; threads that use the card at once each open a connection of their own (each PC/SC
// connection has its own context) and run their operations in RunInTransaction.
class KESTRO_API CSmartCardConnection {
  public:
    explicit CSmartCardConnection(std::unique_ptr<CCardChannel> channel);
    ~CSmartCardConnection();
    CSmartCardConnection(const CSmartCardConnection&) = delete;
    CSmartCardConnection& operator=(const CSmartCardConnection&) = delete;

    // Sends one command and fills *response with the card's answer. The T=0 transport
    // rules are applied here for every channel: 61xx is followed by GET RESPONSE until the
    // data is complete, 6Cxx makes one resend with Le = xx. Returns 0 with every member of
    // *response set, or an error code with *response untouched: the channel's error
    // unchanged, kErrInvalidParameter for a command that cannot be encoded or a null
    // response, kErrCommError for an answer without a status word, kErrInsufficientBuffer
    // for more than 256 data bytes, kErrInvalidHandle when the connection has no channel.
    long send(const CCommandAPDU& command, CResponseAPDU* response);

    // The channel, for backend-specific calls.
    CCardChannel* channel() const { return channel_.get(); }

  private:
    std::unique_ptr<CCardChannel> channel_;
};

// Holds a transaction on a connection's channel for its lifetime, so that another
// application sharing the reader cannot change the card's selected file between a SELECT
// and its READ BINARY. Begins one attempt only; RunInTransaction below adds the waiting
// and the recovery from a reset.
class KESTRO_API CCardTransaction {
  public:
    explicit CCardTransaction(CSmartCardConnection& connection);
    // Ends the transaction if end() was not called, ignoring the error.
    ~CCardTransaction();
    CCardTransaction(const CCardTransaction&) = delete;
    CCardTransaction& operator=(const CCardTransaction&) = delete;
    // 0 when the transaction was begun, otherwise the channel's error (nothing is held):
    // kErrInvalidHandle for a connection without a channel.
    long status() const { return status_; }
    // Ends the transaction. Returns 0 when it ended, or when it was never begun or already
    // ended; otherwise the channel's error (the transaction counts as ended either way: the
    // channel's handle releases it at the latest when the channel closes).
    long end();

  private:
    CCardChannel* channel_;
    long status_;
    bool held_;
};

// How long RunInTransaction and OpenPcscChannel sleep between two attempts that met
// kErrSharingViolation.
constexpr unsigned long kSharingRetryMs = 50;

// Runs one operation on the card (a sequence of commands that must not be interleaved with
// another application's) inside a transaction, and recovers once from a reset by another
// application.
//   in:  connection; waitMs, how long in total to sleep between attempts that meet
//        kErrSharingViolation (at begin or at reconnect), retrying every kSharingRetryMs;
//        operation, run once, or twice after a reset. It must be safe to run again: it
//        starts from its own empty outputs (clear them inside it), since a run cut off by a
//        reset may have appended part of its data.
//   out: *cardWasReset (may be null), true when the card was found reset (at begin or
//        during the operation) and was reconnected: a PIN verified before is no longer
//        verified. False otherwise.
//   Rules: a reset at begin: reconnect, begin again (once). The operation returns
//   kErrResetCard: end the transaction, reconnect, and run the whole operation once more in
//   a new transaction; a second kErrResetCard is returned. An exception from the operation
//   ends the transaction and propagates.
//   Returns the operation's result when it is not 0 (an error of ending the transaction
//   then is not reported: the operation's error says more). When the operation returned 0
//   but ending the transaction failed, that error: the operation's outputs hold its
//   complete data, but the card's state is not known (close the connection); a caller that
//   must tell the two apart keeps the operation's own result in its closure. Otherwise 0,
//   or the error that kept the operation from running: kErrInvalidParameter (no
//   operation), kErrInvalidHandle (no channel), kErrSharingViolation after waitMs,
//   kErrResetCard (reset again at begin), or an error of begin or reconnect. Channels
//   without sharing begin and end at once: the operation just runs.
//   waitMs bounds the waits KESTRO makes. A transaction held by another program is waited
//   for inside PC/SC itself (pcsc-lite and WinSCard block in SCardBeginTransaction until
//   it ends), which no caller can bound.
KESTRO_API long RunInTransaction(CSmartCardConnection& connection, unsigned long waitMs,
                                 const std::function<long()>& operation, bool* cardWasReset);

// The value of one hex digit (either case), or -1 for any other character. Inline: the
// card library's length decoder runs it per character.
constexpr int HexDigitValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Hex text of bytes: two upper-case digits a byte, separator between bytes ("00 A4 08").
KESTRO_API std::string FormatHex(const unsigned char* bytes, std::size_t length,
                                 const char* separator = " ");
// Reads hex digits (either case) into bytes, two a byte; white space between digits is
// skipped. Returns true with bytes replaced, or false with bytes unchanged on any other
// character or an odd number of digits.
KESTRO_API bool ParseHex(const std::string& text, std::vector<unsigned char>& bytes);

// Hex text of an APDU ("00 A4 08 00 06 3F 00 ..."). For a command, the data of a VERIFY,
// CHANGE REFERENCE DATA or RESET RETRY COUNTER is shown as "**" per byte, so that a trace
// never shows a PIN.
KESTRO_API std::string FormatCommand(const unsigned char* command, std::size_t length);
KESTRO_API std::string FormatResponse(const unsigned char* response, std::size_t length);

}  // namespace KESTRO
