/*
 * Reads the certificate file in two steps: the first four bytes give the length of the contents,
 * and a second read asks for header and contents together.
 */
#include <cstdint>

#include "CNS.h"
#include "CnsFiles.h"
#include "SelectCnsFile.h"

namespace {

constexpr int kHeaderSize = 4;  // 30 82 and the two length bytes

}  // namespace

long CCNS::ReadCertificato(std::string& output) {
    if (connection_ == nullptr) {
        return CNS_E_INVALID_CONNECTION;
    }
    const ExchangeResult select = SelectCnsFile(*connection_, cns::files::kCertificateEf);
    if (!select.succeeded) {
        return select.code;
    }
    std::string header;
    const long rc = ReadBinary(kHeaderSize, header);
    if (rc != 0) {
        return rc;
    }
    if (header.size() < static_cast<std::size_t>(kHeaderSize)) {
        return CNS_SW_END_OF_FILE;  // the length bytes are missing: no total to read
    }
    const auto high = static_cast<unsigned char>(header[2]);
    const auto low = static_cast<unsigned char>(header[3]);
    const std::int16_t contents = static_cast<std::int16_t>((high << 8) | low);
    // The count covers the header too: 30 82 05 DC gives 0x05DC = 1500, so 1504 bytes are asked
    // for.
    return ReadBinary(static_cast<int>(contents) + kHeaderSize, output);
}
