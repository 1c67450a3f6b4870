// ISO/IEC 7816-4 vocabulary shared by the card library, the simulated card, the tool,
// the tests and the benchmarks: instruction bytes, status words and short-APDU sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KESTRO {

// Sizes of ISO/IEC 7816-4 short-form APDUs.
constexpr std::size_t kHeaderSize = 4;         // CLA INS P1 P2
constexpr std::size_t kMaxCommandData = 255;   // Lc is one byte
constexpr std::size_t kMaxResponseData = 256;  // Le 00 means 256
constexpr std::size_t kStatusWordSize = 2;     // SW1 SW2
constexpr std::size_t kMaxCommandBytes = kHeaderSize + 1 + kMaxCommandData + 1;
constexpr std::size_t kMaxResponseBytes = kMaxResponseData + kStatusWordSize;

// Instructions (INS).
constexpr unsigned char kInsVerify = 0x20;
constexpr unsigned char kInsVerifyOdd = 0x21;  // VERIFY with BER-TLV data
constexpr unsigned char kInsChangeReferenceData = 0x24;
constexpr unsigned char kInsResetRetryCounter = 0x2C;
constexpr unsigned char kInsSelect = 0xA4;
constexpr unsigned char kInsReadBinary = 0xB0;
constexpr unsigned char kInsGetResponse = 0xC0;

// SELECT's P1, and the master file's identifier.
constexpr unsigned char kSelectByFileId = 0x00;
constexpr unsigned char kSelectByPathFromMf = 0x08;
constexpr unsigned char kSelectByDfName = 0x04;
constexpr unsigned char kSelectByPathFromCurrentDf = 0x09;
constexpr std::uint16_t kMasterFileId = 0x3F00;

// VERIFY's P2: bit 8 set names a specific (application) reference.
constexpr unsigned char kSpecificReference = 0x80;

// Status words (SW1 in the high byte).
constexpr std::uint16_t kSwOk = 0x9000;
constexpr std::uint16_t kSwEndOfFile = 0x6282;  // end reached before Le bytes; data valid
constexpr std::uint16_t kSwTriesLeft = 0x63C0;  // 63Cx: wrong PIN, x tries left
constexpr std::uint16_t kSwWrongLength = 0x6700;
constexpr std::uint16_t kSwSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kSwPinBlocked = 0x6983;
constexpr std::uint16_t kSwConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kSwNoCurrentEf = 0x6986;
constexpr std::uint16_t kSwFileNotFound = 0x6A82;
constexpr std::uint16_t kSwWrongP1P2 = 0x6A86;
constexpr std::uint16_t kSwReferenceNotFound = 0x6A88;
constexpr std::uint16_t kSwWrongOffset = 0x6B00;  // wrong P1-P2: offset outside the file
constexpr std::uint16_t kSwInsNotSupported = 0x6D00;
constexpr std::uint16_t kSwClaNotSupported = 0x6E00;

// SW1 values whose SW2 is a count (T=0 transport).
constexpr unsigned char kSw1MoreData = 0x61;  // 61xx: xx more bytes, fetch with GET RESPONSE
constexpr unsigned char kSw1WrongLe = 0x6C;   // 6Cxx: resend with Le = xx

// True for the instructions whose data field carries a PIN or other reference data.
constexpr bool CarriesSecret(unsigned char ins) {
    return ins == kInsVerify || ins == kInsVerifyOdd || ins == kInsChangeReferenceData ||
           ins == kInsResetRetryCounter;
}

}  // namespace KESTRO
