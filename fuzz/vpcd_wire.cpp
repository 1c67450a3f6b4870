// The vpcd wire handler that cns-simcard runs, on an arbitrary byte stream from "vpcd":
// frames cut from the stream as the program reads them from its socket (a 2-byte length,
// then the payload), each answered by AnswerVpcdFrame. No memory error, and every reply is
// a well-formed frame: none for power and unknown control bytes, the ATR for an ATR
// request, a response with its status word for a command.
#include <cstdint>
#include <cstdlib>

#include "FuzzCard.h"
#include "VpcdWire.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    cns::sim::SimulatedCard card(FuzzCard(data[0]));
    unsigned char reply[cns::sim::kVpcdMaxReply];
    for (std::size_t pos = 1; pos + cns::sim::kVpcdLengthSize <= size;) {
        const std::size_t length = static_cast<std::size_t>((data[pos] << 8) | data[pos + 1]);
        pos += cns::sim::kVpcdLengthSize;
        if (size - pos < length) {
            break;  // vpcd closed the connection mid-frame
        }
        std::size_t replyLength = 99999;
        const cns::sim::VpcdFrame kind =
            cns::sim::AnswerVpcdFrame(card, data + pos, length, reply, sizeof reply, replyLength);
        pos += length;
        Check(replyLength <= sizeof reply);
        const std::size_t payload = replyLength - cns::sim::kVpcdLengthSize;
        switch (kind) {
            case cns::sim::VpcdFrame::AtrRequest:
                Check(replyLength > cns::sim::kVpcdLengthSize && payload <= 33);
                Check(static_cast<std::size_t>((reply[0] << 8) | reply[1]) == payload);
                Check(reply[2] == 0x3B);
                break;
            case cns::sim::VpcdFrame::Command:
                Check(replyLength >= cns::sim::kVpcdLengthSize + 2);
                Check(static_cast<std::size_t>((reply[0] << 8) | reply[1]) == payload);
                Check(payload <= KESTRO::kMaxResponseBytes);
                break;
            default:
                Check(replyLength == 0);
        }
    }
    return 0;
}
