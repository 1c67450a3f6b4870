// The C interface on arbitrary call sequences with arbitrary arguments, on simulated cards:
// every call returns a code, never writes outside the caller's buffer (guard bytes), writes
// nothing when it fails, and keeps the documented size limits and tries-left rule. Calls
// after cns_close are the caller's fault and are not made. Built from the C interface's
// objects, so that it opens its cards from descriptions in memory (Simulated.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "cns_c.h"
#include "DemoCard.h"
#include "Simulated.h"

namespace {

// Cards beside the demo card: a T=0 card with a protected record, malformed records and
// files at the edges of the certificate framing.
const char* const kDescriptions[] = {
    "protocol T=0\n"
    "pin 1 12345 tries=2\n"
    "puk 1 87654321 tries=2\n"
    "pin 2 hex:0102030405060708090A\n"
    "file 3F00/1100/1101 hex:30 82 00 06 C0 FF EE 00 01 02\n"
    "file 3F00/1100/1102 read-pin=1 text:00002805ROSSI05MARIA0010RSSMRA80A41H501Y\n",
    "file 3F00/1100/1101 hex:30 82 80 00 01\n"
    "file 3F00/1100/1102 text:0000280GROSSI\n",
    "pin 1 1\n"
    "file 3F00/1100/1101 hex:30 82\n"
    "file 3F00/1100/1102 hex:30 30 30 30 30 41 30 34 41 00 42 43\n",
    "file 3F00/1100/1102 text:00002805ROSSI05MA\n",
};
constexpr std::size_t kCards = sizeof kDescriptions / sizeof kDescriptions[0] + 1;
// Parsed once: the demo card, then kDescriptions. Opening a card from its description in
// memory keeps file reads and parsing out of every input.
std::vector<cns::sim::CardDescription> gCards;

[[noreturn]] void Fail(const char* what, int32_t rc) {
    std::fprintf(stderr, "C interface broke its contract: %s (rc %d)\n", what, rc);
    std::abort();
}

void Check(bool ok, const char* what, int32_t rc) {
    if (!ok) {
        Fail(what, rc);
    }
}

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t u16() { return static_cast<std::uint32_t>(byte() << 8 | byte()); }
    std::uint32_t u32() { return u16() << 16 | u16(); }
    // Up to count bytes of the input itself.
    std::vector<std::uint8_t> bytes(std::size_t count) {
        const std::size_t n = count < size_ - pos_ ? count : size_ - pos_;
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A buffer size the caller could give: 0, a small one, one around the documented maxima,
// or the largest; the buffer really has that many bytes.
std::uint32_t Capacity(Input& in) {
    switch (in.byte() % 4) {
        case 0:
            return 0;
        case 1:
            return in.byte();
        case 2:
            return 380 + in.byte() % 40;  // around the raw record's 400
        default:
            return CNSC_MAX_CERTIFICATE + 8 - in.byte() % 16;
    }
}

constexpr std::size_t kGuard = 32;
constexpr std::uint8_t kFill = 0x5A;

// One output call under the buffer contract.
template <typename Call>
void Output(Input& in, std::uint32_t limit, Call call) {
    const bool null = (in.byte() & 1) != 0;
    const std::uint32_t capacity = Capacity(in);
    std::vector<std::uint8_t> buffer(capacity + kGuard, kFill);
    std::uint32_t length = capacity;
    const int32_t rc = call(null ? nullptr : buffer.data(), &length);
    std::size_t written = 0;
    if (rc == CNSC_OK) {
        Check(null || length <= capacity, "success beyond the buffer's size", rc);
        Check(length <= limit, "more than the documented largest size", rc);
        written = null ? 0 : length;
    } else if (rc == CNSC_E_BUFFER_TOO_SMALL) {
        Check(!null && length > capacity, "too small, yet the data would fit", rc);
        Check(length <= limit, "needs more than the documented largest size", rc);
    } else {
        Check(length == 0, "a failure left a length", rc);
    }
    static const std::vector<std::uint8_t> untouched(CNSC_MAX_CERTIFICATE + 8 + kGuard, kFill);
    Check(std::memcmp(buffer.data() + written, untouched.data(), buffer.size() - written) == 0,
          "wrote past the bytes it reported", rc);
}

void Text(int32_t code) {
    const char* text = cns_result_text(code);
    Check(text != nullptr && text[0] != '\0' && std::strlen(text) < 200, "no result text", code);
}

int32_t Open(Input& in, cns_card** card) {
    const int32_t rc = cns::capi::OpenSimulated(gCards[in.byte() % kCards], card);
    Check(rc == CNSC_OK && *card != nullptr, "a simulated card did not open", rc);
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gCards.push_back(cns::sim::DemoCard());
    for (const char* text : kDescriptions) {
        std::string error;
        gCards.emplace_back();
        if (!cns::sim::ParseCardDescription(text, "card", "", gCards.back(), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    cns_card* card = nullptr;
    Open(in, &card);
    std::uint32_t fields = 0;  // of the handle's last cns_read_personal
    bool recordRead = false;   // that read succeeded
    // cns_check_holder decodes the card's certificate with OpenSSL, the same few certificates
    // every time, and unbounded it took nine tenths of the target's time (libFuzzer favours
    // inputs that repeat a call): one check, and one more for what a check leaves behind.
    int checksLeft = 2;
    for (int calls = 0; !in.empty() && calls < 64; ++calls) {
        const std::uint8_t op = in.byte();
        switch (op % 13) {
            case 0: {  // a PIN: from the input, or NULL, any length, tries_left or NULL
                const std::uint8_t reference = in.byte();
                const std::uint8_t shape = in.byte();
                std::vector<std::uint8_t> pin = in.bytes(shape & 0x0F);
                if ((shape & 0x10) != 0) {
                    pin.assign(200 + in.byte(), '1');  // at and over 255 bytes
                }
                int32_t tries = 99;
                const uint8_t* bytes = (shape & 0x20) != 0 ? nullptr : pin.data();
                const int32_t rc =
                    cns_verify_pin(card, reference, bytes, static_cast<std::uint32_t>(pin.size()),
                                   (shape & 0x40) != 0 ? nullptr : &tries);
                if ((shape & 0x40) == 0) {
                    const int32_t expected = rc >= 0x63C0 && rc <= 0x63CF ? rc - 0x63C0
                                             : rc == 0x6983               ? 0
                                                                          : -1;
                    Check(tries == expected, "tries_left does not match the status word", rc);
                }
                if (bytes == nullptr || pin.empty() ||
                    std::find(pin.begin(), pin.end(), 0) != pin.end()) {
                    Check(rc == CNSC_E_INVALID_ARGUMENT, "an unusable PIN was not refused", rc);
                }
                Text(rc);
                break;
            }
            case 1:
                Output(in, CNSC_MAX_CERTIFICATE, [&](void* buffer, std::uint32_t* length) {
                    return cns_read_certificate(card, static_cast<uint8_t*>(buffer), length);
                });
                break;
            case 2:
                Output(in, CNSC_MAX_PERSONAL_RAW, [&](void* buffer, std::uint32_t* length) {
                    return cns_read_personal_raw(card, static_cast<uint8_t*>(buffer), length);
                });
                break;
            case 3: {
                std::uint32_t count = 99;
                const bool null = (in.byte() & 1) != 0;
                const int32_t rc = cns_read_personal(card, null ? nullptr : &count);
                Check(null ? rc == CNSC_E_INVALID_ARGUMENT : rc != CNSC_OK || count <= 200,
                      "cns_read_personal broke its contract", rc);
                if (!null) {  // a refused call leaves the handle's fields as they were
                    Check(rc == CNSC_OK || count == 0, "a failed read left fields", rc);
                    fields = rc == CNSC_OK ? count : 0;
                    recordRead = rc == CNSC_OK;
                }
                break;
            }
            case 4: {  // any index: the fields' range, just past it, or anything
                const std::uint8_t how = in.byte();
                const std::uint32_t index = how % 3 == 0   ? in.byte() % (fields + 1)
                                            : how % 3 == 1 ? fields
                                                           : in.u32();
                int32_t result = CNSC_OK;
                Output(in, CNSC_MAX_FIELD, [&](void* buffer, std::uint32_t* length) {
                    result = cns_personal_field(card, index, static_cast<char*>(buffer), length);
                    return result;
                });
                Check((index < fields) == (result != CNSC_E_INVALID_ARGUMENT),
                      "a field index judged wrongly", result);
                break;
            }
            case 5:
                Text(static_cast<int32_t>(in.u32()));
                break;
            case 6:  // a NULL handle: refused by every call
                Output(in, 0, [&](void* buffer, std::uint32_t* length) {
                    const int32_t rc =
                        cns_read_certificate(nullptr, static_cast<uint8_t*>(buffer), length);
                    Check(rc == CNSC_E_INVALID_ARGUMENT, "a NULL handle was used", rc);
                    return rc;
                });
                break;
            case 7: {  // NULL lengths
                uint8_t buffer[8];
                Check(cns_read_certificate(card, buffer, nullptr) == CNSC_E_INVALID_ARGUMENT,
                      "a NULL length was used", 0);
                Check(cns_personal_field(card, 0, nullptr, nullptr) == CNSC_E_INVALID_ARGUMENT,
                      "a NULL length was used", 0);
                break;
            }
            case 8:  // close, and open another card
                cns_close(card);
                card = nullptr;
                fields = 0;
                recordRead = false;
                Open(in, &card);
                break;
            case 9: {  // a holder key: a known one, the input's bytes, or NULL
                static const char* const kKeys[] = {"issuer",
                                                    "birth_date",
                                                    "fiscal_code",
                                                    "field_10",
                                                    "field_13",
                                                    "fiscal_code_valid",
                                                    "certificate_valid_now.detail",
                                                    "certificate_chain_valid",
                                                    "",
                                                    nullptr};
                const std::uint8_t how = in.byte();
                std::vector<std::uint8_t> bytes = in.bytes(how >> 4);
                bytes.push_back(0);
                const char* key =
                    (how & 8) != 0 ? reinterpret_cast<const char*>(bytes.data()) : kKeys[how % 10];
                int32_t result = CNSC_OK;
                Output(in, 4096, [&](void* buffer, std::uint32_t* length) {
                    result = cns_holder_field(card, key, static_cast<char*>(buffer), length);
                    return result;
                });
                Check(key != nullptr || result == CNSC_E_INVALID_ARGUMENT, "a NULL key was used",
                      result);
                Check(recordRead || result == CNSC_E_INVALID_ARGUMENT,
                      "a holder key without a record", result);
                break;
            }
            case 10: {
                if (checksLeft-- <= 0) {
                    break;
                }
                std::uint32_t failed = 99;
                const bool null = (in.byte() & 1) != 0;
                const int32_t rc = cns_check_holder(card, null ? nullptr : &failed);
                Check(recordRead || rc == CNSC_E_INVALID_ARGUMENT, "checks without a record", rc);
                Check(null || (rc == CNSC_OK ? failed <= 7 : failed == 0),
                      "cns_check_holder broke its contract", rc);
                break;
            }
            case 11: {  // the PIN's state, a change or an unblock, with any secrets
                const std::uint8_t reference = in.byte();
                const std::uint8_t shape = in.byte();
                std::vector<std::uint8_t> first = in.bytes(shape & 0x0F);
                std::vector<std::uint8_t> second = in.bytes(in.byte() & 0x0F);
                const uint8_t* one = (shape & 0x10) != 0 ? nullptr : first.data();
                const uint8_t* two = (shape & 0x20) != 0 ? nullptr : second.data();
                const auto count = [](const std::vector<std::uint8_t>& v) {
                    return static_cast<std::uint32_t>(v.size());
                };
                int32_t tries = 99;
                int32_t rc = CNSC_OK;
                switch (shape >> 6) {
                    case 0:
                        rc = cns_pin_status(card, reference, &tries);
                        Check(rc != CNSC_OK || (tries >= -2 && tries <= 15),
                              "a PIN's state out of range", rc);
                        break;
                    case 1:
                        rc = cns_change_pin(card, reference, one, count(first), two, count(second),
                                            &tries);
                        break;
                    default:
                        rc = cns_unblock_pin(card, reference, one, count(first), two, count(second),
                                             &tries);
                        break;
                }
                const bool fits =
                    one != nullptr && first.size() >= 4 && first.size() <= 8 &&
                    (two == nullptr ? (shape >> 6) >= 2 : second.size() >= 4 && second.size() <= 8);
                if ((shape >> 6) != 0) {
                    Check(fits || rc == CNSC_E_INVALID_ARGUMENT, "unusable secrets were sent", rc);
                    const int32_t expected = rc >= 0x63C0 && rc <= 0x63CF ? rc - 0x63C0
                                             : rc == 0x6983               ? 0
                                                                          : -1;
                    Check(tries == expected, "tries_left does not match the status word", rc);
                }
                Text(rc);
                break;
            }
            default:
                Check(std::strcmp(cns_version(), CNS_EXPECTED_VERSION) == 0, "the version", 0);
                break;
        }
    }
    cns_close(card);
    return 0;
}
