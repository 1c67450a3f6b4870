/*
 * Turns one vpcd payload into a card action and, where one is due, a framed reply. The payload is
 * classified first, then the card is reset, asked for its ATR or given the command. Replies are
 * written behind a gap of two bytes, which the length then fills.
 */
#include "VpcdWire.h"

#include <cstring>
#include <vector>

namespace cns::sim {
namespace {

constexpr unsigned char kPowerOff = 0x00;
constexpr unsigned char kPowerOn = 0x01;
constexpr unsigned char kReset = 0x02;
constexpr unsigned char kAtrRequest = 0x04;

// High byte first: a length of 258 is written as 01 02.
void PutLength(unsigned char* frame, std::size_t length) {
    frame[0] = static_cast<unsigned char>(length >> 8);
    frame[1] = static_cast<unsigned char>(length & 0xFF);
}

}  // namespace

VpcdFrame KindOfFrame(const unsigned char* payload, std::size_t size) {
    // Testing the size first also keeps payload[0] from being read when the payload is empty.
    if (size != 1) {
        return VpcdFrame::Command;
    }
    switch (payload[0]) {
        case kPowerOff:
            return VpcdFrame::PowerOff;
        case kPowerOn:
            return VpcdFrame::PowerOn;
        case kReset:
            return VpcdFrame::Reset;
        case kAtrRequest:
            return VpcdFrame::AtrRequest;
        default:
            return VpcdFrame::UnknownControl;
    }
}

VpcdFrame AnswerVpcdFrame(SimulatedCard& card, const unsigned char* payload, std::size_t size,
                          unsigned char* reply, std::size_t capacity, std::size_t& replyLength) {
    replyLength = 0;
    const VpcdFrame kind = KindOfFrame(payload, size);
    // Leaves before the card is touched, so a short buffer does not cost a reset or a PIN try.
    if (capacity < kVpcdMaxReply) {
        return kind;
    }
    switch (kind) {
        case VpcdFrame::PowerOff:
        case VpcdFrame::PowerOn:
        case VpcdFrame::Reset:
            card.reset();
            break;
        case VpcdFrame::AtrRequest: {
            const std::vector<unsigned char> atr = card.atr();
            // The built-in T=0 ATR has 9 bytes, so the frame starts 00 09 and replyLength is 11.
            PutLength(reply, atr.size());
            std::memcpy(reply + kVpcdLengthSize, atr.data(), atr.size());
            replyLength = kVpcdLengthSize + atr.size();
            break;
        }
        case VpcdFrame::UnknownControl:
            break;
        case VpcdFrame::Command: {
            // The capacity check above leaves at least kMaxResponseBytes here, so process always
            // writes at least its two status bytes.
            const std::size_t length =
                card.process(payload, size, reply + kVpcdLengthSize, capacity - kVpcdLengthSize);
            PutLength(reply, length);
            replyLength = kVpcdLengthSize + length;
            break;
        }
    }
    return kind;
}

}  // namespace cns::sim
