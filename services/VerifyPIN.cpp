#include <algorithm>
#include <cstring>

#include "CNS.h"
#include "Exchange.h"
#include "KESTRO.h"
#include "SecureZero.h"

namespace {

constexpr std::size_t kPinBlockSize = 8;
constexpr unsigned char kPinPadding = 0xFF;

}  // namespace

long CCNS::VerifyPIN(unsigned char reference, std::string& pin) {
    if (connection_ == nullptr) {
        return CNS_E_INVALID_CONNECTION;
    }
    // Lc is one byte: a longer PIN would not reach the card whole, so it is not sent.
    if (pin.size() > KESTRO::kMaxCommandData) {
        return CNS_SW_WRONG_LENGTH;
    }
    // The padded copy lives on the stack (no allocation, nothing left in freed heap memory)
    // and is overwritten with zeros on every way out.
    unsigned char block[KESTRO::kMaxCommandData];
    const std::size_t length = std::max(pin.size(), kPinBlockSize);
    cns::secure::ScopedZero wipe(block, length);
    std::memcpy(block, pin.data(), pin.size());
    std::memset(block + pin.size(), kPinPadding, length - pin.size());
    const KESTRO::CCommandAPDU command(
        0x00, KESTRO::kInsVerify, 0x00,
        static_cast<unsigned char>(reference | KESTRO::kSpecificReference),
        static_cast<short>(length), block);
    KESTRO::CResponseAPDU response;
    return ExchangeStep(*connection_, command, response).code;
}
