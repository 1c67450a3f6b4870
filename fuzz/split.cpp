// ReadDatiPersonali on arbitrary raw records, held against a plain reference model of the
// split: the same fields, the same result, or the same exception, nothing else.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "CNS.h"
#include "CnsFiles.h"
#include "SimCardChannel.h"

namespace {

enum class Outcome { Fields, MinusOne, OutOfRange };

// The reference: positions and counts, no substrings. Hex text ends at a zero byte.
bool Decode(const std::string& raw, std::size_t pos, std::size_t count, int& value) {
    std::string text;
    // Stops at the record's end, so a start there gives an empty text, which decodes to 0 and is
    // no failure.
    for (std::size_t i = pos; i < raw.size() && i < pos + count && raw[i] != '\0'; ++i) {
        text += raw[i];
    }
    if (text.size() % 2 != 0) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int pair = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            pair = pair * 16 + digit;
        }
        // The bytes are added, not shifted: 000110 gives 0 + 1 + 16 = 17.
        value += pair;
    }
    return true;
}

Outcome Reference(const std::string& raw, std::vector<std::string>& fields) {
    int total = 0;
    // Decoded before the length is tested, and that order decides the outcome: a record of five
    // hex digits is MinusOne for its odd length, one of four is OutOfRange.
    if (!Decode(raw, 0, 6, total)) {
        return Outcome::MinusOne;
    }
    if (raw.size() < 6) {
        return Outcome::OutOfRange;
    }
    std::size_t pos = 6;
    // The total includes its own six characters, and each field costs its length plus 2:
    // 00000B03ABC starts at 11, spends 3 + 2 on ABC and ends at 6. An empty field still costs 2,
    // so the loop moves on.
    while (total > 6) {
        int n = 0;
        if (!Decode(raw, pos, 2, n)) {
            return Outcome::MinusOne;
        }
        const std::size_t left = raw.size() - pos;
        // Also keeps pos within the record, so the subtraction above cannot wrap on the next
        // round.
        if (left < 2 || left < static_cast<std::size_t>(n) + 2) {
            return Outcome::OutOfRange;
        }
        fields.push_back(raw.substr(pos + 2, static_cast<std::size_t>(n)));
        pos += static_cast<std::size_t>(n) + 2;
        total -= n + 2;
    }
    return Outcome::Fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cns::sim::CardDescription description;
    cns::sim::FileRecord file;
    file.path = cns::files::FilePath(cns::files::kPersonalDataEf);
    file.contents.assign(data, data + size);
    description.files.push_back(file);
    auto connection = cns::sim::Connect(std::make_shared<cns::sim::SimulatedCard>(description));
    CCNS card(connection.get());

    std::vector<std::string> fields{"caller"};
    Outcome outcome = Outcome::Fields;
    try {
        if (card.ReadDatiPersonali(fields) != 0) {
            std::abort();  // the simulated card serves any file
        }
    } catch (int e) {
        if (e != -1) {
            std::abort();
        }
        outcome = Outcome::MinusOne;
    } catch (const std::out_of_range&) {
        outcome = Outcome::OutOfRange;
    }
    // The library reads at most 400 bytes.
    const std::string raw(reinterpret_cast<const char*>(data), size < 400 ? size : 400);
    std::vector<std::string> expected{"caller"};
    // Reference must run first, as it fills expected. The lists are compared after an exception
    // too: fields split off before the failure must still be there.
    if (Reference(raw, expected) != outcome || expected != fields) {
        std::abort();
    }
    return 0;
}
