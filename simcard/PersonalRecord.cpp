#include "PersonalRecord.h"

#include "KESTRO.h"

namespace cns::sim {

std::string MakePersonalRecord(const std::vector<std::string>& fields) {
    std::size_t total = 6;
    std::string body;
    for (const std::string& field : fields) {
        const std::size_t n = field.size() > 255 ? 255 : field.size();
        const auto length = static_cast<unsigned char>(n);
        body += KESTRO::FormatHex(&length, 1);
        body.append(field, 0, n);
        total += 2 + n;
    }
    // The header's three pairs are summed by the reader, so a total up to 765 fits.
    std::string header;
    for (int pair = 0; pair < 3; ++pair) {
        const std::size_t part = total > 255 ? 255 : total;
        total -= part;
        const auto value = static_cast<unsigned char>(part);
        header = KESTRO::FormatHex(&value, 1) + header;
    }
    return header + body;
}

}  // namespace cns::sim
