#include <gtest/gtest.h>

#include "CardWithFiles.h"
#include "CNS.h"

using namespace cns::test;

namespace {

const char* kSelectCertificate = "00 A4 08 00 06 3F 00 11 00 11 01";

// A file that starts with the given header bytes, followed by a running pattern.
std::string File(const std::string& header, std::size_t size) {
    std::string file = header;
    for (std::size_t i = file.size(); i < size; ++i) {
        file += static_cast<char>(i * 7);
    }
    return file;
}

TEST(ReadCertificato, ReadsTheHeaderThenTheWholeCertificateFromOffsetZero) {
    const std::string file = File("\x30\x82\x01\xF4", 700);
    CardWithFiles card({{kCertificateFile, file}});
    CCNS cns(card.connection.get());
    std::string out = "prefix";
    EXPECT_EQ(cns.ReadCertificato(out), 0);
    EXPECT_EQ(card.recorder->commandsHex(),
              (std::vector<std::string>{kSelectCertificate, "00 B0 00 00 04", "00 B0 00 00 80",
                                        "00 B0 00 80 80", "00 B0 01 00 80", "00 B0 01 80 78"}));
    EXPECT_EQ(out, "prefix" + file.substr(0, 504));
}

// The total read is the signed 16-bit length in bytes 3 and 4, plus 4; the file's own size
// decides where the card stops answering with data.
TEST(ReadCertificato, TotalFromTheSignedLengthBytes) {
    const struct {
        std::string header;
        std::size_t fileSize;
        long rc;
        std::size_t appended;  // the file's first bytes, appended
        std::size_t commands;
        const char* lastCommand;
    } cases[] = {
        {std::string("\x30\x82\x00\x00", 4), 33000, 0, 4, 3, "00 B0 00 00 04"},
        {std::string("\x00\x00\x00\x10", 4), 33000, 0, 20, 3, "00 B0 00 00 14"},  // 30 82 unchecked
        {"\x30\x82\x80\x00", 33000, 0, 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\x80\x01", 33000, 0, 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\xFF\xFC", 33000, 0, 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\xFF\xFD", 33000, 0, 1, 3, "00 B0 00 00 01"},
        {"\x30\x82\xFF\xFF", 33000, 0, 3, 3, "00 B0 00 00 03"},
        // The last chunk's offset, 32768, sets P1's bit 8, which names a short EF identifier:
        // the card refuses it, and the 32768 bytes before stay appended.
        {"\x30\x82\x7F\xFF", 33000, 0x6B00, 32768, 259, "00 B0 80 00 03"},
        // A file shorter than its header claims ends at the short chunk (6282).
        {"\x30\x82\x01\xF4", 200, 0, 200, 4, "00 B0 00 80 80"},
        // A file ending exactly at a chunk: the read at its end gives no data (6282).
        {"\x30\x82\x01\xF4", 256, 0, 256, 5, "00 B0 01 00 80"},
        // Fewer than four header bytes: no total to read, nothing appended.
        {"", 0, CNS_SW_END_OF_FILE, 0, 2, "00 B0 00 00 04"},
        {"\x30", 1, CNS_SW_END_OF_FILE, 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\x01", 3, CNS_SW_END_OF_FILE, 0, 2, "00 B0 00 00 04"},
    };
    for (const auto& c : cases) {
        const std::string file = File(c.header, c.fileSize);
        CardWithFiles card({{kCertificateFile, file}});
        CCNS cns(card.connection.get());
        std::string out = "x";
        EXPECT_EQ(cns.ReadCertificato(out), c.rc) << c.fileSize << " " << c.appended;
        EXPECT_EQ(out, "x" + file.substr(0, c.appended)) << c.fileSize << " " << c.appended;
        const std::vector<std::string> commands = card.recorder->commandsHex();
        ASSERT_EQ(commands.size(), c.commands) << c.fileSize << " " << c.appended;
        EXPECT_EQ(commands.front(), kSelectCertificate);
        EXPECT_EQ(commands.back(), c.lastCommand) << c.fileSize << " " << c.appended;
    }
}

}  // namespace
