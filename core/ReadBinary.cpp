#include "CNS.h"
#include "Exchange.h"
#include "KESTRO.h"

namespace {

constexpr int kChunkSize = 128;

}  // namespace

long CCNS::ReadBinary(int length, std::string& output) {
    if (connection_ == nullptr) {
        return CNS_E_INVALID_CONNECTION;
    }
    KESTRO::CResponseAPDU response;
    // 64-bit so that stepping past a length near INT_MAX cannot overflow.
    for (long long offset = 0; offset < length; offset += kChunkSize) {
        const long long remaining = length - offset;
        const short le = static_cast<short>(remaining < kChunkSize ? remaining : kChunkSize);
        const KESTRO::CCommandAPDU command(0x00, KESTRO::kInsReadBinary,
                                           static_cast<unsigned char>((offset >> 8) & 0xFF),
                                           static_cast<unsigned char>(offset & 0xFF), le);
        const ExchangeResult step = ExchangeStep(*connection_, command, response);
        if (!step.succeeded) {
            return step.code;
        }
        const int received = response.dataLength;
        if (received < 0 || received > static_cast<int>(KESTRO::kMaxResponseData)) {
            return CNS_E_INVALID_RESPONSE;
        }
        // A card may answer more than was asked (the resend after 6C00 asks for 256): only
        // the bytes asked for belong at this offset; the next command asks for the rest.
        const int kept = received < le ? received : le;
        output.append(reinterpret_cast<const char*>(response.data), static_cast<std::size_t>(kept));
        if (kept < kChunkSize) {
            return 0;
        }
    }
    return 0;
}
