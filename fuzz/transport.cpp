// The real connection's transport rules (61xx, 6Cxx, lengths) against a channel that
// answers anything, with the library's operations on top: no memory error, and a send that
// returns 0 always delivers a whole response of at most 256 bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CNS.h"
#include "KESTRO.h"

namespace {

class AnythingChannel : public KESTRO::CCardChannel {
  public:
    explicit AnythingChannel(FuzzedDataProvider& in) : in_(in) {}
    long transmit(const unsigned char*, std::size_t, unsigned char* response, std::size_t capacity,
                  std::size_t* responseLength) override {
        // The call limit bounds the work on a long input; either way the operation sees the card
        // as removed and gets no more answers.
        if (in_.remaining_bytes() == 0 || ++calls_ > 2000) {
            return KESTRO::kErrRemovedCard;
        }
        // About one answer in sixteen is a bare result code of any 32-bit value; the buffer and
        // responseLength are then left untouched.
        if (in_.ConsumeIntegralInRange(0, 15) == 0) {
            return in_.ConsumeIntegral<std::int32_t>();
        }
        // Goes up to four past the capacity so that responses too long for the buffer come up as
        // well; those are refused before anything is written.
        const std::size_t n = in_.ConsumeIntegralInRange<std::size_t>(0, capacity + 4);
        if (n > capacity) {
            return KESTRO::kErrInsufficientBuffer;  // as a channel must
        }
        // Returns fewer than n bytes when the input runs out, so the length reported is the
        // string's, not n.
        const std::string bytes = in_.ConsumeBytesAsString(n);
        std::memcpy(response, bytes.data(), bytes.size());
        *responseLength = bytes.size();
        return 0;
    }

  private:
    FuzzedDataProvider& in_;
    int calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int operation = in.ConsumeIntegralInRange(0, 5);
    // The connection owns the channel, which draws on the provider by reference, so the provider
    // must be declared first to outlive both.
    KESTRO::CSmartCardConnection connection(std::make_unique<AnythingChannel>(in));
    if (operation == 5) {
        KESTRO::CResponseAPDU response;
        const KESTRO::CCommandAPDU command(0x00, KESTRO::kInsReadBinary, 0x00, 0x00,
                                           in.ConsumeIntegral<short>());
        // The length is held to its range only when send returns 0; after an error nothing is
        // asked of the response.
        if (connection.send(command, &response) == 0 &&
            (response.dataLength < 0 || response.dataLength > 256)) {
            std::abort();
        }
        return 0;
    }
    CCNS card(&connection);
    std::string out, pin = "1234";
    std::vector<std::string> fields;
    // Result codes are not looked at, and an int or std::out_of_range is a normal end, since
    // ReadDatiPersonali throws both on malformed records.
    try {
        switch (operation) {
            case 0:
                card.VerifyPIN(1, pin);
                break;
            case 1:
                card.ReadBinary(1000, out);
                break;
            case 2:
                card.ReadCertificato(out);
                break;
            case 3:
                card.ReadDatiPersonaliRaw(out);
                break;
            default:
                card.ReadDatiPersonali(fields);
                break;
        }
    } catch (int) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
