/*
 * Drives CCNS::ReadBinary over simulated connections and checks the return code, the READ BINARY
 * commands sent and the bytes appended to the caller's string. A read goes out in chunks of at
 * most 128 bytes, with the file offset in P1 and P2 and the chunk size in Le. One test answers
 * from a file's content; the others answer from a fixed list of replies, so that short, overlong
 * and refused answers can come at a chosen chunk.
 */
#include <gtest/gtest.h>

#include "CardWithFiles.h"
#include "CNS.h"

using namespace cns::test;

namespace {

// The commands of a 400-byte read: 400 = 3 * 128 + 16, so the offsets are 0, 0x80, 0x100 and
// 0x180, and the last Le is 0x10.
const std::vector<std::string> kFourChunks = {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80",
                                              "00 B0 01 80 10"};

// The running pattern as text.
std::string Text(std::size_t count, unsigned char start = 0) {
    const Bytes bytes = Pattern(count, start);
    // Built from the iterator range, because the pattern holds zero bytes, at which a C string
    // would end.
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReadBinary, ChunkCommandsForEachLength) {
    const struct {
        // Zero and negative lengths send no command and still return 0. The lowest int is written
        // as a subtraction, since 2147483648 does not fit a 32-bit int.
        int length;
        std::vector<std::string> commands;
    } cases[] = {
        {400, kFourChunks},
        {257, {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 01"}},
        {256, {"00 B0 00 00 80", "00 B0 00 80 80"}},
        {128, {"00 B0 00 00 80"}},
        {4, {"00 B0 00 00 04"}},
        {0, {}},
        {-1, {}},
        {-2147483647 - 1, {}},
    };
    // Longer than the largest length read, so the end of the file plays no part here.
    const std::string file = Text(1000);
    for (const auto& c : cases) {
        CardWithFiles card({{0x1103, file}}, 0x1103);
        CCNS cns(card.connection.get());
        std::string out = "ab";  // what the string held stays in front
        EXPECT_EQ(cns.ReadBinary(c.length, out), 0) << c.length;
        EXPECT_EQ(card.recorder->commandsHex(), c.commands) << c.length;
        // A negative length becomes 0 before the cast; -1 as a size_t would make substr give the
        // whole file.
        EXPECT_EQ(out, "ab" + file.substr(0, static_cast<std::size_t>(c.length > 0 ? c.length : 0)))
            << c.length;
    }
}

TEST(ReadBinary, OffsetsAbove32KAreSentWithP1From80) {
    ScriptedConnection s;
    // 32771 = 256 * 128 + 3: 256 full answers, then three bytes starting at 0xEE that mark the
    // last chunk.
    for (int i = 0; i < 256; ++i) {
        s.card->add(ReplyPattern(128, 0x9000, static_cast<unsigned char>(i)));
    }
    s.card->add(ReplyPattern(3, 0x9000, 0xEE));
    CCNS cns(s.connection.get());
    std::string out;
    EXPECT_EQ(cns.ReadBinary(32771, out), 0);
    const auto commands = s.recorder->commandsHex();
    ASSERT_EQ(commands.size(), 257u);
    // Command 255 reads from 255 * 128 = 32640 = 0x7F80; the next reads from 32768 = 0x8000, which
    // puts 0x80 in P1.
    EXPECT_EQ(commands[255], "00 B0 7F 80 80");
    EXPECT_EQ(commands[256], "00 B0 80 00 03");
    // Ends the test on a wrong size, since substr below throws if the string is shorter than
    // 32768.
    ASSERT_EQ(out.size(), 32771u);
    EXPECT_EQ(out.substr(32768), Text(3, 0xEE));
}

// What the card answers to each chunk of a 400-byte read, and what the read makes of it.
TEST(ReadBinary, ChunkShapes) {
    const struct {
        const char* name;
        // The card's replies, in order. Where a reply follows the failing one, a read that wrongly
        // went on would take it and show up in the commands.
        std::vector<Step> script;
        // Status words come back as signed 16-bit values: 0x6B00 stays positive, 0x9F00 becomes
        // -24832. A short chunk with 6282 still gives 0.
        long rc;
        std::vector<std::string> commands;
        // Chunks received before a failure stay in the string, so this is not empty in the error
        // cases.
        std::string appended;
    } cases[] = {
        {"short chunk ends the read",
         {ReplyPattern(128, 0x9000), Reply(Hex("41 42"), 0x6282)},
         0,
         {"00 B0 00 00 80", "00 B0 00 80 80"},
         Text(128) + "AB"},
        {"empty chunk ends the read",
         {ReplyPattern(128, 0x9000), Reply(0x9000)},
         0,
         {"00 B0 00 00 80", "00 B0 00 80 80"},
         Text(128)},
        {"zero bytes are appended",
         {Reply(Hex("00 41 00"), 0x9000)},
         0,
         {"00 B0 00 00 80"},
         std::string("\0A\0", 3)},
        // A card answering from the chunk's offset to the end of a longer file: the file's
        // byte i is i mod 256, so the read must give Text(400) and nothing twice.
        {"every answer longer than asked: only the bytes asked for",
         {ReplyPattern(200, 0x9000, 0x00), ReplyPattern(200, 0x9000, 0x80),
          ReplyPattern(200, 0x9000, 0x00), ReplyPattern(200, 0x9000, 0x80)},
         0,
         kFourChunks,
         Text(400)},
        {"6C00 at every chunk, resent with Le 00, 256 bytes each",
         {Reply(0x6C00), ReplyPattern(256, 0x9000, 0x00), Reply(0x6C00),
          ReplyPattern(256, 0x9000, 0x80), Reply(0x6C00), ReplyPattern(256, 0x9000, 0x00),
          Reply(0x6C00), ReplyPattern(256, 0x9000, 0x80)},
         0,
         {"00 B0 00 00 80", "00 B0 00 00 00", "00 B0 00 80 80", "00 B0 00 80 00", "00 B0 01 00 80",
          "00 B0 01 00 00", "00 B0 01 80 10", "00 B0 01 80 00"},
         Text(400)},
        {"refusal on the third chunk keeps the first two",
         {ReplyPattern(128, 0x9000, 1), ReplyPattern(128, 0x9000, 2), Reply(0x6B00),
          ReplyPattern(16, 0x9000)},
         0x6B00,
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"},
         Text(128, 1) + Text(128, 2)},
        {"refusal with SW1 at or above 80",
         {ReplyPattern(128, 0x9000, 1), ReplyPattern(128, 0x9000, 2), Reply(0x9F00),
          ReplyPattern(16, 0x9000)},
         static_cast<short>(0x9F00),
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"},
         Text(128, 1) + Text(128, 2)},
        {"send error on the third chunk",
         {ReplyPattern(128, 0x9000, 1), ReplyPattern(128, 0x9000, 2), Fail(KESTRO::kErrRemovedCard),
          ReplyPattern(16, 0x9000)},
         KESTRO::kErrRemovedCard,
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"},
         Text(128, 1) + Text(128, 2)},
        {"full chunks, then the read beyond the file refused",
         {ReplyPattern(128, 0x9000), ReplyPattern(128, 0x9000), Reply(0x6B00)},
         0x6B00,
         {"00 B0 00 00 80", "00 B0 00 80 80", "00 B0 01 00 80"},
         Text(128) + Text(128)},
    };
    for (const auto& c : cases) {
        ScriptedConnection s(c.script);
        CCNS cns(s.connection.get());
        std::string out = "#";
        EXPECT_EQ(cns.ReadBinary(400, out), c.rc) << c.name;
        EXPECT_EQ(s.recorder->commandsHex(), c.commands) << c.name;
        EXPECT_EQ(out, "#" + c.appended) << c.name;
    }
}

}  // namespace
