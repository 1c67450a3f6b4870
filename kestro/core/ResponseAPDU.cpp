/*
 * Joins the two status bytes into one word and judges success from it.
 */
#include "KESTRO.h"

namespace KESTRO {

int CResponseAPDU::success() const {
    // The cast undoes sign extension: bytes 90 00 compare as 0x9000, not 0xFFFF9000.
    const unsigned int word = static_cast<unsigned short>(SW1SW2());
    return word == kSwOk || word == kSwEndOfFile ? 1 : 0;
}

short CResponseAPDU::SW1SW2() const {
    return static_cast<short>((sw[0] << 8) | sw[1]);
}

}  // namespace KESTRO
