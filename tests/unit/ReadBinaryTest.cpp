/*
 * Drives CCNS::ReadBinary against scripted replies and compares the commands recorded, the string
 * built and the code returned. A read goes out in chunks of 128 bytes, with the offset in P1 and
 * P2 and the size of the chunk in Le. The tests cover how a length is split, what ends a read
 * early, and what the caller's string holds after a failure.
 */
#include <gtest/gtest.h>

#include "CNS.h"
#include "ScriptedCard.h"

using namespace cns_test;

namespace {

// A card that answers every READ BINARY with as many bytes as asked.
std::vector<Step> FullChunks(int count, int lastSize) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        // Only the last reply has its own size. Each chunk starts its pattern at its index, so
        // neighbouring chunks differ; a count of 0 gives an empty script.
        steps.push_back(ReplyPattern(static_cast<std::size_t>(i + 1 == count ? lastSize : 128),
                                     0x9000, static_cast<unsigned char>(i)));
    }
    return steps;
}

TEST(ReadBinary, ChunkCommandsForEachLength) {
    const struct {
        int length;
        std::vector<std::string> commands;
    } cases[] = {
        {400, {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80", "00 B0 01 80 10"}},
        {257, {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 01"}},
        {256, {"00 B0 00 00 80", "00 B0 00 80 80"}},
        {128, {"00 B0 00 00 80"}},
        {4, {"00 B0 00 00 04"}},
        {0, {}},
        {-1, {}},
        {-2147483647 - 1, {}},
    };
    for (const auto& c : cases) {
        const int chunks = static_cast<int>(c.commands.size());
        // The last chunk takes what the full ones leave: 400 - 128 * 3 = 16, hence Le 10 in the
        // table. For lengths of 0 or less the computed size goes unused, because no step is made.
        ScriptedConnection s(FullChunks(chunks, c.length - 128 * (chunks - 1)));
        CCNS cns(s.connection.get());
        std::string out = "ab";
        EXPECT_EQ(cns.ReadBinary(c.length, out), 0) << c.length;
        EXPECT_EQ(s.recorder->commandsHex(), c.commands) << c.length;
        EXPECT_EQ(out.size(), 2u + static_cast<std::size_t>(c.length > 0 ? c.length : 0));
        EXPECT_EQ(out.substr(0, 2), "ab");  // what the string held stays in front
    }
}

TEST(ReadBinary, OffsetsAbove32KAreSentWithP1From80) {
    // 256 full chunks cover 32768 bytes and the last asks for 3. Command 255 starts at 32640, or
    // 7F 80, and command 256 at 32768, or 80 00, so the offset must not be treated as a signed
    // 16-bit value.
    ScriptedConnection s(FullChunks(257, 3));
    CCNS cns(s.connection.get());
    std::string out;
    EXPECT_EQ(cns.ReadBinary(32771, out), 0);
    const auto commands = s.recorder->commandsHex();
    ASSERT_EQ(commands.size(), 257u);
    EXPECT_EQ(commands[255], "00 B0 7F 80 80");
    EXPECT_EQ(commands[256], "00 B0 80 00 03");
    EXPECT_EQ(out.size(), 32771u);
}

std::string Pattern(std::size_t count) {
    // The two status bytes at the end of the reply are left out, since ReadBinary appends data
    // only.
    const Bytes bytes = ReplyPattern(count, 0x9000).response;
    return std::string(bytes.begin(), bytes.end() - 2);
}

// A chunk with fewer bytes than asked for ends the read with success, even under status 6282. In
// the last row 400 bytes have arrived after two commands, but the offset has only reached 256, so
// a third command is still sent.
TEST(ReadBinary, ChunkShapes) {
    const struct {
        const char* name;
        std::vector<Step> script;
        std::size_t commands;
        std::string appended;
    } cases[] = {
        {"short chunk ends the read",
         {ReplyPattern(128, 0x9000), Reply(Hex("41 42"), 0x6282)},
         2,
         Pattern(128) + "AB"},
        {"empty chunk ends the read", {ReplyPattern(128, 0x9000), Reply(0x9000)}, 2, Pattern(128)},
        {"zero bytes are appended", {Reply(Hex("00 41 00"), 0x9000)}, 1, std::string("\0A\0", 3)},
        {"longer than asked: appended whole, offset +128",
         {ReplyPattern(200, 0x9000), ReplyPattern(200, 0x9000), Reply(0x9000)},
         3,
         Pattern(200) + Pattern(200)},
    };
    for (const auto& c : cases) {
        ScriptedConnection s(c.script);
        CCNS cns(s.connection.get());
        std::string out;
        EXPECT_EQ(cns.ReadBinary(400, out), 0) << c.name;
        EXPECT_EQ(s.recorder->commands().size(), c.commands) << c.name;
        EXPECT_EQ(out, c.appended) << c.name;
    }
}

TEST(ReadBinary, LongerChunksAdvanceTheOffsetBy128Only) {
    ScriptedConnection s({ReplyPattern(200, 0x9000), ReplyPattern(200, 0x9000), Reply(0x9000)});
    CCNS cns(s.connection.get());
    std::string out;
    EXPECT_EQ(cns.ReadBinary(400, out), 0);
    EXPECT_EQ(s.recorder->commandsHex(),
              (std::vector<std::string>{"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"}));
    EXPECT_EQ(out.size(), 400u);
}

TEST(ReadBinary, FailureOnTheThirdChunkKeepsTheFirstTwo) {
    for (const Step& failure : {Reply(0x6B00), Reply(0x9F00), Fail(KESTRO::kErrRemovedCard)}) {
        // The fourth step would answer a further read, so the count of three commands shows that
        // the failure itself stopped it.
        ScriptedConnection s({ReplyPattern(128, 0x9000, 1), ReplyPattern(128, 0x9000, 2), failure,
                              ReplyPattern(16, 0x9000)});
        CCNS cns(s.connection.get());
        std::string out = "#";
        const long rc = cns.ReadBinary(400, out);
        // A transmit error comes back unchanged, while a status word passes through a signed
        // short: 6B00 stays positive, but 9F00 becomes -24832.
        EXPECT_EQ(rc, failure.error != 0
                          ? failure.error
                          : static_cast<short>((failure.response[0] << 8) | failure.response[1]));
        EXPECT_EQ(s.recorder->commands().size(), 3u);
        // One byte from the caller plus two chunks of 128 makes 257; indexes 1 and 129 are where
        // the chunks begin.
        ASSERT_EQ(out.size(), 257u);
        EXPECT_EQ(static_cast<unsigned char>(out[1]), 1);
        EXPECT_EQ(static_cast<unsigned char>(out[129]), 2);
    }
}

// With 256 bytes in the file no chunk comes back short, so the read goes on to offset 256. The
// refusal there becomes the result, although the whole file has been appended.
TEST(ReadBinary, FileOfExactChunksEndsWithTheCardsAnswerToTheReadBeyond) {
    ScriptedConnection s({ReplyPattern(128, 0x9000), ReplyPattern(128, 0x9000), Reply(0x6B00)});
    CCNS cns(s.connection.get());
    std::string out;
    EXPECT_EQ(cns.ReadBinary(400, out), 0x6B00);
    EXPECT_EQ(out.size(), 256u);
}

}  // namespace
