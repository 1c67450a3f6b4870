// The card-description parser on arbitrary text: no memory error; a description that loads
// holds only what a card can (a checked shape, written out here a second time); saved, it
// loads back to the same card, whose saved text is the same again.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "CardDescription.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// What every loaded card must be: PINs 1..127 once each with 1..15 tries and 1..255 bytes,
// as many tries left or fewer, and a PUK the same way or none;
// files under the MF, each path once, none of them inside another, at most 33023 bytes.
void CheckShape(const cns::sim::CardDescription& card) {
    std::set<int> references;
    for (const cns::sim::PinRecord& pin : card.pins) {
        Check(pin.reference >= 1 && pin.reference <= 127);
        Check(references.insert(pin.reference).second);
        Check(pin.maxTries >= 1 && pin.maxTries <= 15);
        Check(!pin.value.empty() && pin.value.size() <= 255);
        Check(pin.triesLeft >= -1 && pin.triesLeft <= pin.maxTries);
        Check(pin.puk.size() <= 255);
        Check(pin.pukMaxTries >= 1 && pin.pukMaxTries <= 15);
        Check(pin.pukTriesLeft >= -1 && pin.pukTriesLeft <= pin.pukMaxTries);
        Check(!pin.puk.empty() || (pin.pukMaxTries == 10 && pin.pukTriesLeft == -1));
    }
    std::set<std::vector<std::uint16_t>> paths;
    for (const cns::sim::FileRecord& file : card.files) {
        Check(file.path.size() >= 2 && file.path[0] == 0x3F00);
        for (std::size_t i = 1; i < file.path.size(); ++i) {
            Check(file.path[i] != 0x3F00);
        }
        Check(paths.insert(file.path).second);
        Check(file.contents.size() <= 33023);
        Check(file.readPin == -1 || (file.readPin >= 1 && file.readPin <= 127));
    }
    for (const auto& path : paths) {
        for (std::size_t length = 2; length < path.size(); ++length) {
            Check(paths.count(std::vector<std::uint16_t>(
                      path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length))) == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('@') != std::string::npos) {
        return 0;  // names a file to read: not the parser's own input
    }
    cns::sim::CardDescription card;
    std::string error;
    if (!cns::sim::ParseCardDescription(text, "fuzz", "", card, error)) {
        Check(!error.empty() && card == cns::sim::CardDescription{});
        return 0;
    }
    CheckShape(card);
    const std::string saved = cns::sim::FormatCardDescription(card);
    cns::sim::CardDescription loaded;
    Check(cns::sim::ParseCardDescription(saved, "saved", "", loaded, error));
    Check(loaded == card);
    Check(cns::sim::FormatCardDescription(loaded) == saved);
    return 0;
}
