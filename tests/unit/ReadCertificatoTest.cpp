/*
 * Checks how CCNS::ReadCertificato finds the size of the certificate and what it appends. It
 * selects the file, reads four header bytes, takes the last two as a length, and reads that length
 * plus four from offset 0 again. The scripts are built from file contents, so the output can be
 * compared with a prefix of the file.
 */
#include <gtest/gtest.h>

#include "CardFiles.h"
#include "CNS.h"

using namespace cns_test;

namespace {

const char* kSelectCertificate = "00 A4 08 00 06 3F 00 11 00 11 01";

// A file that starts with the given header bytes, followed by a running pattern.
std::string File(const std::string& header, std::size_t size) {
    std::string file = header;
    for (std::size_t i = file.size(); i < size; ++i) {
        // The cast keeps the low byte of the product, so bytes 128 apart differ and a chunk read
        // from the wrong offset shows up.
        file += static_cast<char>(i * 7);
    }
    return file;
}

TEST(ReadCertificato, ReadsTheHeaderThenTheWholeCertificateFromOffsetZero) {
    // 01 F4 is 500, plus 4 for the header makes 504: three chunks of 128 and one of 120, or 78.
    // The file is longer, so the read must stop at the computed total.
    const std::string file = File("\x30\x82\x01\xF4", 700);
    ScriptedConnection s(CertificateScript(file));
    CCNS cns(s.connection.get());
    std::string out = "prefix";
    EXPECT_EQ(cns.ReadCertificato(out), 0);
    EXPECT_EQ(s.recorder->commandsHex(),
              (std::vector<std::string>{kSelectCertificate, "00 B0 00 00 04", "00 B0 00 00 80",
                                        "00 B0 00 80 80", "00 B0 01 00 80", "00 B0 01 80 78"}));
    EXPECT_EQ(out, "prefix" + file.substr(0, 504));
}

// The length is a signed 16-bit number: FF FD is -3, so the total is 1, and FF FC gives 0, which
// ends after the header with success. The largest, 7F FF, gives 32771 bytes: 257 chunks plus the
// select and header commands make 259.
TEST(ReadCertificato, TotalFromTheSignedLengthBytes) {
    const struct {
        std::string header;
        std::size_t appended;
        std::size_t commands;
        const char* lastCommand;
    } cases[] = {
        {std::string("\x30\x82\x00\x00", 4), 4, 3, "00 B0 00 00 04"},
        {std::string("\x00\x00\x00\x10", 4), 20, 3, "00 B0 00 00 14"},  // 30 82 is not checked
        {"\x30\x82\x80\x00", 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\x80\x01", 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\xFF\xFC", 0, 2, "00 B0 00 00 04"},
        {"\x30\x82\xFF\xFD", 1, 3, "00 B0 00 00 01"},
        {"\x30\x82\xFF\xFF", 3, 3, "00 B0 00 00 03"},
        {"\x30\x82\x7F\xFF", 32771, 259, "00 B0 80 00 03"},
    };
    for (const auto& c : cases) {
        const std::string file = File(c.header, 33000);
        ScriptedConnection s(CertificateScript(file));
        CCNS cns(s.connection.get());
        std::string out;
        EXPECT_EQ(cns.ReadCertificato(out), 0);
        EXPECT_EQ(out, file.substr(0, c.appended));
        ASSERT_EQ(s.recorder->commands().size(), c.commands);
        EXPECT_EQ(s.recorder->commandsHex().back(), c.lastCommand);
    }
}

TEST(ReadCertificato, FileShorterThanItsHeaderEndsAtTheShortChunk) {
    // The header promises 504 bytes but the file has 200, so the second chunk brings 72 and ends
    // the read without an error.
    const std::string file = File("\x30\x82\x01\xF4", 200);
    ScriptedConnection s(CertificateScript(file));
    CCNS cns(s.connection.get());
    std::string out;
    EXPECT_EQ(cns.ReadCertificato(out), 0);
    EXPECT_EQ(out, file);
    EXPECT_EQ(s.recorder->commands().size(), 4u);
}

TEST(ReadCertificato, HeaderShorterThanFourBytesIsEndOfFileWithNothingAppended) {
    // Without four header bytes there is no length to compute, so the run stops after the select
    // and one read.
    for (const char* header : {"", "\x30", "\x30\x82\x01"}) {
        ScriptedConnection s(CertificateScript(header));
        CCNS cns(s.connection.get());
        std::string out = "x";
        EXPECT_EQ(cns.ReadCertificato(out), CNS_SW_END_OF_FILE);
        EXPECT_EQ(out, "x");
        EXPECT_EQ(s.recorder->commands().size(), 2u);
    }
}

}  // namespace
