// The vpcd wire protocol as the card process answers it: frames in, reply frames out.
#include <gtest/gtest.h>

#include "DemoCard.h"
#include "ScriptedCard.h"
#include "VpcdWire.h"

using namespace cns::test;

namespace {

// One card serves every row, so the order matters: the B0 read answers from the file that the A4
// row selected, and the 63 C3 rows hold only because a reset or power-off came after a good PIN.
// Sending the PIN command without data asks for its state: 90 00 once verified, 63 C3 otherwise.
TEST(VpcdWire, AnswersEachFrame) {
    cns::sim::SimulatedCard card(cns::sim::DemoCard());
    const struct {
        const char* payload;  // the frame after its length
        cns::sim::VpcdFrame kind;
        // The two length bytes are big-endian and do not count themselves: 00 08 stands before six
        // data bytes and the two status bytes.
        const char* reply;  // the reply frame, length first; "" for none
    } steps[] = {
        {"01", cns::sim::VpcdFrame::PowerOn, ""},
        {"04", cns::sim::VpcdFrame::AtrRequest, "00 0B 3B 87 01 43 4E 53 2D 53 49 4D A2"},
        {"03", cns::sim::VpcdFrame::UnknownControl, ""},
        {"", cns::sim::VpcdFrame::Command, "00 02 67 00"},
        {"00 A4 08 00 06 3F 00 11 00 11 02", cns::sim::VpcdFrame::Command, "00 02 90 00"},
        {"00 B0 00 00 06", cns::sim::VpcdFrame::Command,
         "00 08 30 30 30 30 37 43 90 00"},  // the personal-data record's header
        {"00 20 00 81 08 31 32 33 34 35 FF FF FF", cns::sim::VpcdFrame::Command, "00 02 90 00"},
        {"00 20 00 81", cns::sim::VpcdFrame::Command, "00 02 90 00"},
        {"02", cns::sim::VpcdFrame::Reset, ""},  // a reset forgets the verified PIN
        {"00 20 00 81", cns::sim::VpcdFrame::Command, "00 02 63 C3"},
        {"00 20 00 81 08 31 32 33 34 35 FF FF FF", cns::sim::VpcdFrame::Command, "00 02 90 00"},
        {"00", cns::sim::VpcdFrame::PowerOff, ""},
        {"00 20 00 81", cns::sim::VpcdFrame::Command, "00 02 63 C3"},
        {"00 00", cns::sim::VpcdFrame::Command, "00 02 67 00"},  // two bytes: no control byte
    };
    for (const auto& step : steps) {
        // An empty payload gives an empty vector, so the call then gets size 0 and a pointer that
        // may be null.
        const Bytes payload = Hex(step.payload);
        unsigned char reply[cns::sim::kVpcdMaxReply];
        // Starts non-zero so that a row without a reply passes only if the call itself sets the
        // length to 0.
        std::size_t replyLength = 99;
        EXPECT_EQ(cns::sim::AnswerVpcdFrame(card, payload.data(), payload.size(), reply,
                                            sizeof reply, replyLength),
                  step.kind)
            << step.payload;
        EXPECT_EQ(HexOf(Bytes(reply, reply + replyLength)), step.reply) << step.payload;
    }
}

// The buffer is one byte short of kVpcdMaxReply. The frame is still classified as a command, but
// the length must come back 0 and the buffer stay unwritten.
TEST(VpcdWire, AReplyBufferTooSmallGetsNothing) {
    cns::sim::SimulatedCard card(cns::sim::DemoCard());
    const Bytes payload = Hex("00 B0 00 00 00");
    // A non-zero first byte makes a stray write of the length's leading 00 visible.
    unsigned char reply[cns::sim::kVpcdMaxReply] = {0x5A};
    std::size_t replyLength = 99;
    EXPECT_EQ(cns::sim::AnswerVpcdFrame(card, payload.data(), payload.size(), reply,
                                        sizeof reply - 1, replyLength),
              cns::sim::VpcdFrame::Command);
    EXPECT_EQ(replyLength, 0u);
    EXPECT_EQ(reply[0], 0x5A);
}

}  // namespace
