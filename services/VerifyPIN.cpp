#include <algorithm>

#include "CNS.h"
#include "Exchange.h"
#include "KESTRO.h"
#include "SecureZero.h"

namespace {

constexpr unsigned char kInsVerify = 0x20;
constexpr unsigned char kSpecificReference = 0x80;
constexpr std::size_t kPinBlockSize = 8;
constexpr unsigned char kPinPadding = 0xFF;

}  // namespace

long CCNS::VerifyPIN(unsigned char reference, std::string& pin) {
    if (m_connection == nullptr) {
        return CNS_E_INVALID_CONNECTION;
    }
    // Lc is one byte: a longer PIN would not reach the card whole, so it is not sent.
    if (pin.size() > KESTRO::kMaxCommandData) {
        return CNS_SW_WRONG_LENGTH;
    }
    // Reserved up front so that padding never reallocates; the allocator zeros on release.
    cns_secure::SecretBytes block;
    block.reserve(std::max(pin.size(), kPinBlockSize));
    block.assign(pin.begin(), pin.end());
    if (block.size() < kPinBlockSize) {
        block.resize(kPinBlockSize, kPinPadding);
    }
    const KESTRO::CCommandAPDU command(0x00, kInsVerify, 0x00,
                                       static_cast<unsigned char>(reference | kSpecificReference),
                                       static_cast<short>(block.size()), block.data());
    KESTRO::CResponseAPDU response;
    return ExchangeStep(*m_connection, command, response).code;
}
