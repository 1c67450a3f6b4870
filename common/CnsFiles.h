// Where a CNS card keeps what the library reads: the DF 1100 under the master file, the
// certificate in its EF 1101 and the personal-data record in its EF 1102. The library
// selects them by path from the MF; the simulated card, the tests' cards, the benchmarks
// and the fuzzers lay their files out by the same map.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "KESTROIso7816.h"

namespace cns::files {

constexpr std::uint16_t kCnsDf = 0x1100;
constexpr std::uint16_t kCertificateEf = 0x1101;
constexpr std::uint16_t kPersonalDataEf = 0x1102;

// SELECT's data for an EF of the DF, by path from the MF: 3F 00 11 00 <ef>.
constexpr std::array<unsigned char, 6> SelectPath(std::uint16_t ef) {
    return {static_cast<unsigned char>(KESTRO::kMasterFileId >> 8),
            static_cast<unsigned char>(KESTRO::kMasterFileId),
            static_cast<unsigned char>(kCnsDf >> 8),
            static_cast<unsigned char>(kCnsDf),
            static_cast<unsigned char>(ef >> 8),
            static_cast<unsigned char>(ef)};
}

// The same path as a list of file identifiers, as the simulated card's files hold it.
inline std::vector<std::uint16_t> FilePath(std::uint16_t ef) {
    return {KESTRO::kMasterFileId, kCnsDf, ef};
}

}  // namespace cns::files
