/*
 * Turns each request into one APDU, passes it to ExchangeStep and reports the outcome as a result
 * code. The change and the unblock check the lengths of their secrets first, because the buffer
 * that pads them does no check of its own, then share one sending helper. The query carries no
 * data and sorts the card's answer into a PinStatus instead. No state is kept here between calls.
 */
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
    // Relies on the caller for its bounds: a secret over 8 bytes would make the FF count wrap
    // around, and a third call would write past data_. "12345" becomes five digits and three FF,
    // and length_ grows by 8.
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
    // Declared after data_, so it is destroyed first and wipes the array while it still exists.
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
    // A refusal that carries a status word is still an answer and goes on to be sorted; a code
    // without one is returned before status is touched.
    if (!result.succeeded && !KESTRO::IsStatusWord(result.code)) {
        return result.code;
    }
    status = PinStatus();
    status.statusWord = result.code;
    // 63C2 gives TriesLeft with 2. 6983 also has a count, so it is told apart by its code. A
    // negative count leaves NotTold and -1.
    if (result.succeeded) {
        status.state = PinState::Verified;
    } else if (const int left = KESTRO::TriesLeft(result.code); left >= 0) {
        status.state =
            result.code == KESTRO::kSwPinBlocked ? PinState::Blocked : PinState::TriesLeft;
        status.triesLeft = left;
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
    const int left = KESTRO::TriesLeft(rc);
    // TriesLeft may give a count for 6983 too, so that code is kept out here to reach its own text
    // below.
    if (left >= 0 && rc != KESTRO::kSwPinBlocked) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "%04lX: wrong PUK, %d %s left; the card blocks for good when none are left",
                      rc & 0xFFFF, left, left == 1 ? "try" : "tries");
        return text;
    }
    if (rc == KESTRO::kSwPinBlocked) {
        return "6983: PUK blocked: the card can no longer be unblocked";
    }
    return KESTRO::IsStatusWord(rc) ? KESTRO::StatusWordText(rc) : KESTRO::ErrorText(rc);
}

}  // namespace cns
