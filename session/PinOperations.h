// The PIN beyond CCNS::VerifyPIN: its state asked for without spending a try (VERIFY
// without data), a change (CHANGE REFERENCE DATA) and an unblock with the PUK (RESET RETRY
// COUNTER). Every PIN and PUK here is 4 to 8 bytes, sent padded with FF to 8 as VerifyPIN
// pads it; the padded command data lives on the stack and is wiped on every way out.
#pragma once

#include <cstddef>
#include <string>

#include "KESTRO.h"

namespace cns {

constexpr std::size_t kMinSecretLength = 4;
constexpr std::size_t kMaxSecretLength = 8;  // the padded form has no room for more

// Whether a PIN or PUK of this length can be sent.
constexpr bool SecretLengthOk(std::size_t length) {
    return length >= kMinSecretLength && length <= kMaxSecretLength;
}

enum class PinState {
    Verified,   // 9000: verified since the card was last reset
    TriesLeft,  // 63Cx: not verified, x tries left
    Blocked,    // 6983
    NotTold,    // any other answer: the card does not tell
};

struct PinStatus {
    PinState state = PinState::NotTold;
    int triesLeft = -1;   // TriesLeft: x; Blocked: 0; else -1
    long statusWord = 0;  // the answer as a result code (0 for 9000)
};

// Sends 00 20 00 80|reference with no data. Returns 0 with status set from whatever the
// card answered, or the connection's error (status untouched).
long QueryPin(KESTRO::CSmartCardConnection& connection, unsigned char reference, PinStatus& status);

// Sends 00 24 00 80|reference, the old PIN then the new one. Returns 0, the card's status
// word (63Cx: a wrong old PIN, x tries left; 6983 blocked), the connection's error, or
// KESTRO::kErrInvalidValue, unsent, for a PIN outside 4 to 8 bytes.
long ChangePin(KESTRO::CSmartCardConnection& connection, unsigned char reference,
               const std::string& oldPin, const std::string& newPin);

// Sends 00 2C 00 80|reference, the PUK then the new PIN; without a new PIN (nullptr),
// 00 2C 01 80|reference with the PUK alone, which gives the PIN its tries back and keeps it.
// Returns as ChangePin (63Cx and 6983 then count the PUK's tries).
long UnblockPin(KESTRO::CSmartCardConnection& connection, unsigned char reference,
                const std::string& puk, const std::string* newPin);

// "63C2: wrong PUK, 2 tries left; the card blocks for good when none are left",
// "6983: PUK blocked: ...": an unblock's refusal in words; other codes as StatusWordText.
std::string UnblockResultText(long rc);

}  // namespace cns
