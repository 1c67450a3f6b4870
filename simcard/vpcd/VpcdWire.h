// The vpcd wire protocol, from the card's side. vpcd sends frames: a 2-byte big-endian
// length, then the payload, one control byte (00 power off, 01 power on, 02 reset, 04 ATR
// request) or a command APDU. The card answers an ATR request with the ATR and a command
// with its response, each in a frame of the same form.
#pragma once

#include <cstddef>

#include "KESTROIso7816.h"
#include "SimulatedCard.h"

namespace cns::sim {

constexpr std::size_t kVpcdLengthSize = 2;
constexpr std::size_t kVpcdMaxPayload = 0xFFFF;
// The longest reply: a response APDU (an ATR is at most 33 bytes) after its length.
constexpr std::size_t kVpcdMaxReply = kVpcdLengthSize + KESTRO::kMaxResponseBytes;

enum class VpcdFrame { PowerOff, PowerOn, Reset, AtrRequest, UnknownControl, Command };

// What a payload of size bytes is: one byte is a control byte; anything else (also an
// empty payload) a command APDU.
VpcdFrame KindOfFrame(const unsigned char* payload, std::size_t size);

// Answers one frame as the card: power off, power on and reset reset the card; an ATR
// request and a command get a reply frame.
//   in: card, payload and size (the frame after its length).
//   out: reply gets the reply frame, length first; replyLength its size, 0 when there is
//        nothing to send (or reply's capacity is below kVpcdMaxReply: nothing is written).
//   Returns the frame's kind.
VpcdFrame AnswerVpcdFrame(SimulatedCard& card, const unsigned char* payload, std::size_t size,
                          unsigned char* reply, std::size_t capacity, std::size_t& replyLength);

}  // namespace cns::sim
