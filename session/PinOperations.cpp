#include "PinOperations.h"

#include <cstdio>
#include <cstring>

#include "Exchange.h"
#include "KESTROIso7816.h"
#include "SecureZero.h"

namespace cns {
namespace {

constexpr std::size_t kBlock = 8;

// The command data: each secret padded with FF to 8 bytes, one after the other.
class SecretData {
  public:
    SecretData() : wipe_(data_, sizeof data_) {}
    void add(const std::string& secret) {
        std::memcpy(data_ + length_, secret.data(), secret.size());
        std::memset(data_ + length_ + secret.size(), 0xFF, kBlock - secret.size());
        length_ += kBlock;
    }
    unsigned char* data() { return data_; }
    short length() const { return static_cast<short>(length_); }

  private:
    unsigned char data_[2 * kBlock] = {};
    std::size_t length_ = 0;
    cns::secure::ScopedZero wipe_;
};

long Send(KESTRO::CSmartCardConnection& connection, unsigned char ins, unsigned char p1,
          unsigned char reference, SecretData& data) {
    const KESTRO::CCommandAPDU command(
        0x00, ins, p1, static_cast<unsigned char>(reference | KESTRO::kSpecificReference),
        data.length(), data.data());
    KESTRO::CResponseAPDU response;
    return ExchangeStep(connection, command, response).code;
}

}  // namespace

long QueryPin(KESTRO::CSmartCardConnection& connection, unsigned char reference,
              PinStatus& status) {
    const KESTRO::CCommandAPDU command(
        0x00, KESTRO::kInsVerify, 0x00,
        static_cast<unsigned char>(reference | KESTRO::kSpecificReference), short{0});
    KESTRO::CResponseAPDU response;
    const ExchangeResult result = ExchangeStep(connection, command, response);
    if (!result.succeeded && !KESTRO::IsStatusWord(result.code)) {
        return result.code;
    }
    status = PinStatus();
    status.statusWord = result.code;
    const long sw = result.code & 0xFFFF;
    if (result.succeeded) {
        status.state = PinState::Verified;
    } else if ((sw & 0xFFF0) == KESTRO::kSwTriesLeft) {
        status.state = PinState::TriesLeft;
        status.triesLeft = static_cast<int>(sw & 0x0F);
    } else if (sw == KESTRO::kSwPinBlocked) {
        status.state = PinState::Blocked;
        status.triesLeft = 0;
    }
    return 0;
}

long ChangePin(KESTRO::CSmartCardConnection& connection, unsigned char reference,
               const std::string& oldPin, const std::string& newPin) {
    if (!SecretLengthOk(oldPin.size()) || !SecretLengthOk(newPin.size())) {
        return KESTRO::kErrInvalidValue;
    }
    SecretData data;
    data.add(oldPin);
    data.add(newPin);
    return Send(connection, KESTRO::kInsChangeReferenceData, 0x00, reference, data);
}

long UnblockPin(KESTRO::CSmartCardConnection& connection, unsigned char reference,
                const std::string& puk, const std::string* newPin) {
    if (!SecretLengthOk(puk.size()) || (newPin != nullptr && !SecretLengthOk(newPin->size()))) {
        return KESTRO::kErrInvalidValue;
    }
    SecretData data;
    data.add(puk);
    if (newPin != nullptr) {
        data.add(*newPin);
    }
    return Send(connection, KESTRO::kInsResetRetryCounter, newPin != nullptr ? 0x00 : 0x01,
                reference, data);
}

std::string UnblockResultText(long rc) {
    const long sw = rc & 0xFFFF;
    char text[96];
    if (KESTRO::IsStatusWord(rc) && (sw & 0xFFF0) == KESTRO::kSwTriesLeft) {
        const long left = sw & 0x0F;
        std::snprintf(text, sizeof text,
                      "%04lX: wrong PUK, %ld %s left; the card blocks for good when none are left",
                      sw, left, left == 1 ? "try" : "tries");
        return text;
    }
    if (KESTRO::IsStatusWord(rc) && sw == KESTRO::kSwPinBlocked) {
        return "6983: PUK blocked: the card can no longer be unblocked";
    }
    return KESTRO::IsStatusWord(rc) ? KESTRO::StatusWordText(rc) : KESTRO::ErrorText(rc);
}

}  // namespace cns
