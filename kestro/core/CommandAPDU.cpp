/*
 * Turns a command's fields into the bytes sent to the card: header, then Lc and data if there are
 * any, then Le if an answer is expected. All checks come before the first write, so a refused
 * command leaves the buffer and the length untouched.
 */
#include <cstring>

#include "KESTRO.h"

namespace KESTRO {

CCommandAPDU::CCommandAPDU(unsigned char cla_, unsigned char ins_, unsigned char p1_,
                           unsigned char p2_, short le_)
    : cla(cla_), ins(ins_), p1(p1_), p2(p2_), lc(0), data(nullptr), le(le_) {}

// Keeps the pointer only, so the data must outlive the last EncodeCommand on this object.
CCommandAPDU::CCommandAPDU(unsigned char cla_, unsigned char ins_, unsigned char p1_,
                           unsigned char p2_, short lc_, unsigned char* data_)
    : cla(cla_), ins(ins_), p1(p1_), p2(p2_), lc(lc_), data(data_), le(0) {}

long EncodeCommand(const CCommandAPDU& command, unsigned char* out, std::size_t capacity,
                   std::size_t* length) {
    if (out == nullptr || length == nullptr) {
        return kErrInvalidParameter;
    }
    // Lc is signed: a negative value must stop here, before the cast to size_t makes it huge.
    const bool lcValid = command.lc >= 0 && command.lc <= static_cast<short>(kMaxCommandData);
    const bool leValid = command.le >= 0 && command.le <= static_cast<short>(kMaxResponseData);
    if (!lcValid || !leValid || (command.lc > 0 && command.data == nullptr)) {
        return kErrInvalidParameter;
    }
    const std::size_t lc = static_cast<std::size_t>(command.lc);
    // Six data bytes without Le need 4 + 1 + 6 = 11 bytes.
    const std::size_t needed = kHeaderSize + (lc > 0 ? 1 + lc : 0) + (command.le > 0 ? 1 : 0);
    if (capacity < needed) {
        return kErrInsufficientBuffer;
    }
    std::size_t n = 0;
    out[n++] = command.cla;
    out[n++] = command.ins;
    out[n++] = command.p1;
    out[n++] = command.p2;
    if (lc > 0) {
        out[n++] = static_cast<unsigned char>(lc);
        std::memcpy(out + n, command.data, lc);
        n += lc;
    }
    if (command.le > 0) {
        out[n++] = static_cast<unsigned char>(command.le & 0xFF);  // 256 is written as 00
    }
    *length = n;
    return 0;
}

}  // namespace KESTRO
