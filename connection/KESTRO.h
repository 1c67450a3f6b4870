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
#include <memory>
#include <string>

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

// Sizes of ISO/IEC 7816-4 short-form APDUs.
constexpr std::size_t kHeaderSize = 4;         // CLA INS P1 P2
constexpr std::size_t kMaxCommandData = 255;   // Lc is one byte
constexpr std::size_t kMaxResponseData = 256;  // Le 00 means 256
constexpr std::size_t kStatusWordSize = 2;     // SW1 SW2
constexpr std::size_t kMaxCommandBytes = kHeaderSize + 1 + kMaxCommandData + 1;
constexpr std::size_t kMaxResponseBytes = kMaxResponseData + kStatusWordSize;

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
constexpr long kErrNoSmartcard = PcscCode(0x8010000C);         // SCARD_E_NO_SMARTCARD
constexpr long kErrInvalidValue = PcscCode(0x80100011);        // SCARD_E_INVALID_VALUE
constexpr long kErrCommError = PcscCode(0x80100013);           // SCARD_F_COMM_ERROR
constexpr long kErrNotTransacted = PcscCode(0x80100016);       // SCARD_E_NOT_TRANSACTED
constexpr long kErrNoService = PcscCode(0x8010001D);           // SCARD_E_NO_SERVICE
constexpr long kErrNoReadersAvailable = PcscCode(0x8010002E);  // SCARD_E_NO_READERS_AVAILABLE
constexpr long kErrRemovedCard = PcscCode(0x80100069);         // SCARD_W_REMOVED_CARD

// The PC/SC name of a code ("SCARD_E_TIMEOUT"), or nullptr when it is not a known one.
KESTRO_API const char* ErrorName(long code);
// A short English description of a PC/SC code; never nullptr.
KESTRO_API const char* ErrorText(long code);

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
    virtual long beginTransaction();
    virtual long endTransaction();
};

// An open connection to one card. Owns its channel.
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
// and its READ BINARY.
class KESTRO_API CCardTransaction {
  public:
    explicit CCardTransaction(CSmartCardConnection& connection);
    ~CCardTransaction();
    CCardTransaction(const CCardTransaction&) = delete;
    CCardTransaction& operator=(const CCardTransaction&) = delete;
    // 0 when the transaction was begun, otherwise the channel's error (nothing is held).
    long status() const { return status_; }

  private:
    CCardChannel* channel_;
    long status_;
};

// Hex text of an APDU ("00 A4 08 00 06 3F 00 ..."). For a command, the data of a VERIFY,
// CHANGE REFERENCE DATA or RESET RETRY COUNTER is shown as "**" per byte, so that a trace
// never shows a PIN.
KESTRO_API std::string FormatCommand(const unsigned char* command, std::size_t length);
KESTRO_API std::string FormatResponse(const unsigned char* response, std::size_t length);

}  // namespace KESTRO
