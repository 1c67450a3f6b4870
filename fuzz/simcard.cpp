// The simulated card's command parser and state on arbitrary APDU sequences: no memory
// error, and every answer holds a status word and at most 256 data bytes.
#include <cstdint>
#include <cstdlib>

#include "FuzzCard.h"
#include "SimulatedCard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    cns::sim::SimulatedCard card(FuzzCard(data[0]));
    unsigned char response[KESTRO::kMaxResponseBytes];
    // The rest: APDUs, each preceded by its length byte.
    for (std::size_t pos = 1; pos < size;) {
        const std::size_t length = data[pos++];
        const std::size_t available = size - pos < length ? size - pos : length;
        const std::size_t n = card.process(data + pos, available, response, sizeof response);
        if (n < 2 || n > KESTRO::kMaxResponseBytes) {
            std::abort();
        }
        pos += available;
        if ((length & 0x40) != 0 && length == 0x7F) {
            card.reset();
        }
    }
    return 0;
}
