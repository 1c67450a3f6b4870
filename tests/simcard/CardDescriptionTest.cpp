// Card descriptions: the text form of a simulated card, loaded from and saved to files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CardDescription.h"
#include "CardDescriptionFile.h"
#include "DemoCard.h"
#include "ScriptedCard.h"
#include "TempFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace cns::test;

namespace {

namespace fs = std::filesystem;

// A folder of the test's own (removed with everything in it), and files written there.
class Scratch {
  public:
    // Just builds the name; nothing is created, so it also serves for files that are meant to be
    // missing.
    std::string path(const std::string& name) const { return folder_.file(name); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps line ends and zero bytes as given on every platform. The stream is a
        // temporary, closed at the end of this statement, so the file is complete before its path
        // is returned. An existing file of that name is replaced.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

  private:
    TempFolder folder_;
};

std::string Text(const Bytes& bytes) {
    // Built from the iterator range, so zero bytes are kept and count in a comparison.
    return std::string(bytes.begin(), bytes.end());
}

// The card description example of README.md, as it stands there: the indented block after
// "A text file, one directive a line".
std::string ReadmeExample() {
    // If the file does not open, the loop below never runs and the result is empty; the caller's
    // check for "protocol T=1" then fails.
    std::ifstream readme(CNS_README_PATH);
    std::string line, example;
    bool inside = false;
    while (std::getline(readme, line)) {
        // rfind with position 0 is a prefix test: it matches only at the start of the line.
        if (line.rfind("A text file, one directive a line", 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("    ", 0) == 0) {
            // Four spaces are the block's own indentation and are cut; deeper ones stay. getline
            // took the line end away, so it is put back.
            example += line.substr(4) + "\n";
        } else if (inside && !example.empty()) {
            // The block ends at the first line not indented by four spaces. Until something has
            // been collected such lines are skipped, which lets a blank line stand between the
            // introduction and the block.
            break;
        }
    }
    return example;
}

TEST(CardDescription, TheReadmeExampleLoadsAsWritten) {
    Scratch scratch;
    const std::string example = ReadmeExample();
    // Stops here with the collected text if the README no longer has the block where it is looked
    // for, rather than failing later on an empty card.
    ASSERT_NE(example.find("protocol T=1"), std::string::npos) << example;
    // The length 6 is given because the third byte is zero: without it the string would end after
    // 30 82. The file goes beside card.txt, where an @ name in the description is looked up.
    scratch.write("certificate.der", std::string("\x30\x82\x00\x02\xAA\xBB", 6));
    const std::string path = scratch.write("card.txt", example);

    cns::sim::CardDescription card;
    std::string error;
    ASSERT_TRUE(cns::sim::LoadCardDescription(path, card, error)) << error;
    EXPECT_FALSE(card.t0);
    ASSERT_EQ(card.pins.size(), 2u);
    EXPECT_EQ(card.pins[0].reference, 1);
    // A PIN given as text is padded with FF to eight bytes: five digits, three FF.
    EXPECT_EQ(card.pins[0].value, (Bytes{'1', '2', '3', '4', '5', 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(card.pins[0].maxTries, 3);
    // -1 stands for a counter the description does not give. A given left=0, as PIN 2 has below,
    // is a blocked PIN and must stay distinct from it.
    EXPECT_EQ(card.pins[0].triesLeft, -1);
    EXPECT_EQ(card.pins[0].puk, (Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}));
    EXPECT_EQ(card.pins[0].pukMaxTries, 10);
    EXPECT_EQ(card.pins[1].reference, 2);
    EXPECT_EQ(card.pins[1].value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(card.pins[1].triesLeft, 0);
    EXPECT_TRUE(card.pins[1].puk.empty());
    ASSERT_EQ(card.files.size(), 5u);
    EXPECT_EQ(card.files[0].path, (std::vector<std::uint16_t>{0x3F00, 0x1100, 0x1101}));
    EXPECT_EQ(card.files[0].contents, (Bytes{0x30, 0x82, 0x00, 0x02, 0xAA, 0xBB}));
    // A record starts with its whole length in six hex digits, these included, and each field with
    // its own length in two. Here 6 + (2 + 5) + (2 + 5) = 20, which is 000014.
    EXPECT_EQ(Text(card.files[1].contents), "00001405ROSSI05MARIA");
    EXPECT_EQ(card.files[2].path, (std::vector<std::uint16_t>{0x3F00, 0x2000, 0x2001}));
    EXPECT_EQ(card.files[2].readPin, 1);
    EXPECT_EQ(Text(card.files[2].contents), "only after VERIFY of PIN 1");
    EXPECT_EQ(card.files[3].contents, (Bytes{1, 2, 3}));
    EXPECT_FALSE(card.files[3].endIsOutside);
    // Set by the option end=6B00 and off without it, as in the file before this one.
    EXPECT_TRUE(card.files[4].endIsOutside);
    EXPECT_EQ(card.files[4].contents, (Bytes{1, 2}));
}

// One line each, and the contents of the one file it defines: comments, escapes, blanks.
TEST(CardDescription, ValuesCommentsAndEscapes) {
    // A # opens a comment at the start of a word, after a space or a tab, unless a backslash
    // stands before it. Blanks at the end of a text are cut, those at its start are kept. A
    // doubled backslash gives one, and a backslash before another letter stays. A size larger than
    // the contents fills up with zero bytes. In a record an empty field still takes its length:
    // A#1||B is 6 + 5 + 2 + 3 = 16, so 000010.
    const struct {
        const char* line;
        // A std::string and not a plain pointer, since the size=4 row expects two zero bytes at
        // its end.
        std::string contents;
    } kCases[] = {
        {"file 3F00/1101 text:a # b", "a"},
        {"file 3F00/1101 text:a\t# b", "a"},
        {"file 3F00/1101 text:C#5 and #6", "C#5 and"},  // '#' inside a word is no comment
        {"file 3F00/1101 text:a \\# b", "a # b"},
        {"file 3F00/1101 text:back\\\\slash \\d", "back\\slash \\d"},
        {"file 3F00/1101 text:  two  spaces  ", "  two  spaces"},
        {"file 3F00/1101 text:", ""},
        {"file 3F00/1101 record:ROSSI|MARIA   # the holder", "00001405ROSSI05MARIA"},
        {"file 3F00/1101 record:A\\#1||B", "00001003A#10001B"},
        {"  file 1101 hex:30 31 # 32", "01"},
        {"file 3F00/1101 read-pin=0x7F hex:3132", "12"},
        {"file 3F00/1101 size=4 text:ab", std::string("ab\0\0", 4)},
        {"file 3F00/1101 size=2 text:ab", "ab"},
        {"file 3F00/1101 hex:", ""},
        {"file 3F00/1101 text:crlf\r", "crlf"},
    };
    for (const auto& c : kCases) {
        cns::sim::CardDescription card;
        std::string error;
        // Each row is parsed after a comment line and an empty line, which must add nothing to the
        // card.
        ASSERT_TRUE(cns::sim::ParseCardDescription(std::string("# a card\n\n") + c.line + "\n",
                                                   "card", "", card, error))
            << c.line << ": " << error;
        ASSERT_EQ(card.files.size(), 1u) << c.line;
        // This holds for the row with the path 1101 too: a path without the MF gets 3F00 put in
        // front.
        EXPECT_EQ(card.files[0].path, (std::vector<std::uint16_t>{0x3F00, 0x1101})) << c.line;
        EXPECT_EQ(Text(card.files[0].contents), c.contents) << c.line;
    }

    cns::sim::CardDescription card;
    std::string error;
    // Numbers may be hexadecimal, so 0x0F is 15 tries. The # signs in a#b# are part of the PIN, as
    // no blank comes before them.
    ASSERT_TRUE(cns::sim::ParseCardDescription(
        "pin 1 a#b# tries=0x0F # note\npuk 1 99 left=0x3\npin 2 hex:00\n", "card", "", card, error))
        << error;
    ASSERT_EQ(card.pins.size(), 2u);
    EXPECT_EQ(card.pins[0].value, (Bytes{'a', '#', 'b', '#', 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(card.pins[0].maxTries, 15);
    EXPECT_EQ(card.pins[0].puk, (Bytes{'9', '9', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The PUK line gives left= but no tries=, so the maximum is the default of 10 with 3 of them
    // left.
    EXPECT_EQ(card.pins[0].pukMaxTries, 10);
    EXPECT_EQ(card.pins[0].pukTriesLeft, 3);
    // A hex value is taken as it stands: one byte remains one byte, without the FF padding a text
    // value gets.
    EXPECT_EQ(card.pins[1].value, (Bytes{0}));
}

TEST(CardDescription, TheLargestAddressableFileLoads) {
    // READ BINARY reaches offset 7FFF, and 256 bytes from there: 33023 bytes.
    EXPECT_EQ(cns::sim::kMaxFileSize, 33023u);
    Scratch scratch;
    scratch.write("big.bin", std::string(33023, 'x'));
    cns::sim::CardDescription card;
    std::string error;
    // Both ways of giving contents are tried at the limit: a file read through @ and a single line
    // with two hex digits a byte, 66046 digits long.
    const std::string path = scratch.write(
        "card.txt",
        "file 3F00/1101 @big.bin\nfile 3F00/1102 hex:" + std::string(2 * 33023, 'A') + "\n");
    ASSERT_TRUE(cns::sim::LoadCardDescription(path, card, error)) << error;
    ASSERT_EQ(card.files.size(), 2u);
    EXPECT_EQ(card.files[0].contents.size(), 33023u);
    EXPECT_EQ(card.files[1].contents, Bytes(33023, 0xAA));
}

// What a description must not say: each refused, naming the line.
TEST(CardDescription, RefusesWithTheLineNumber) {
    Scratch scratch;
    // One byte over the largest size, to show the limit is exact.
    scratch.write("big.bin", std::string(33024, 'x'));
    fs::create_directories(scratch.path("folder"));
#ifndef _WIN32
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The loader
    // has to look at the kind of file first, or the test would hang.
    ASSERT_EQ(mkfifo(scratch.path("fifo").c_str(), 0600), 0);
#endif
    const struct {
        std::string text;
        std::string error;  // what the message holds, after the description's path
    } kCases[] = {
        {"protocol T=2\n", ":1: protocol: expected T=0 or T=1"},
        {"frobnicate\n", ":1: unknown directive 'frobnicate'"},
        {"application\n", ":1: application: expected its identifier, 1 to 16 bytes in hex"},
        {"application A0G0\n", ":1: application: expected its identifier"},
        {"application 000102030405060708090A0B0C0D0E0F10\n", ":1: application: expected"},
        {"pin 0 1234\n", ":1: pin: expected 'pin REF VALUE [tries=N] [left=N]' with REF 1..127"},
        {"pin 128 1234\n", ":1: pin: expected 'pin REF VALUE [tries=N] [left=N]' with REF 1..127"},
        {"pin 01 1234\n", ":1: pin: expected"},  // never octal
        {"pin 1\n", ":1: pin: expected"},
        {"pin 1 1234 tries=0\n", ":1: pin: unknown option 'tries=0' (tries=1..15, left=0..15)"},
        {"pin 1 1234 tries=16\n", ":1: pin: unknown option 'tries=16' (tries=1..15, left=0..15)"},
        {"pin 1 1234 left=16\n", ":1: pin: unknown option 'left=16'"},
        {"pin 1 1234 left=4\n", ":1: pin: left=4 is more than tries=3"},
        {"pin 1 1234 left=2 tries=1\n", ":1: pin: left=2 is more than tries=1"},
        {"puk 1 12345678\n", ":1: puk: PIN 1 is not defined on an earlier line"},
        {"pin 2 1234\npuk 1 12345678\n", ":2: puk: PIN 1 is not defined on an earlier line"},
        {"pin 1 1234\npuk 1\n", ":2: puk: expected 'puk REF VALUE [tries=N] [left=N]'"},
        {"pin 1 1234\npuk 1 1 tries=3\npuk 1 2\n", ":3: puk: PIN 1 has its PUK on line 2"},
        {"pin 1 1234\npuk 1 hex:0\n", ":2: puk: bad hex value"},
        {"pin 1 1234\npuk 1 1 tries=2 left=3\n", ":2: puk: left=3 is more than tries=2"},
        {"pin 1 1234\npuk 1 1 retries=2\n", ":2: puk: unknown option 'retries=2'"},
        {"pin 1 1234 tries=3x\n", ":1: pin: unknown option 'tries=3x'"},
        {"pin 1 1234 # one\n\npin 1 5678\n", ":3: pin: PIN 1 is already defined on line 1"},
        {"pin 1 hex:\n", ":1: pin: bad hex value"},
        {"pin 1 hex:" + std::string(2 * 256, '0') + "\n",
         ":1: pin: longer than the 255 bytes a command carries"},
        {"file 3F0 hex:00\n", ":1: file: bad path '3F0' (expected e.g. 3F00/1100/1101)"},
        {"file 3F00//1101 hex:00\n", ":1: file: bad path '3F00//1101'"},
        {"file 3F00/11G1 hex:00\n", ":1: file: bad path '3F00/11G1'"},
        {"file 3F00 hex:00\n", ":1: file: 3F00 is the MF, a folder; name a file below it"},
        {"file 3F00/3F00/1101 hex:00\n", ":1: file: 3F00 names the MF, only at the start"},
        {"file 3F00/1101 hex:00\nfile 1101 text:x\n",
         ":2: file: 3F00/1101 is already defined on line 1"},
        {"file 3F00/1100/1101 hex:00\nfile 3F00/1100 hex:01\n",
         ":2: file: 3F00/1100 is a folder (DF) holding the file of line 1; it cannot be a file"},
        {"file 3F00/1101 hex:00\nfile 3F00/1101/0001 hex:01\n",
         ":2: file: 3F00/1101 is a file (line 1); it cannot hold files"},
        {"file 3F00/1101 read-pin=x hex:00\n", ":1: file: bad read-pin 'read-pin=x'"},
        {"file 3F00/1101 end=6282 hex:00\n", ":1: file: bad end 'end=6282' (end=6B00)"},
        {"file 3F00/1101 size=x hex:00\n", ":1: file: bad size 'size=x' (size=0..33023)"},
        {"file 3F00/1101 size=2 hex:000102\n", ":1: file: 3 bytes, more than its size=2"},
        {"atr 3B\n", ":1: atr: expected the answer to reset, 2 to 33 bytes in hex"},
        {"atr 3B 8X\n", ":1: atr: expected the answer to reset"},
        {"file 3F00/1101 hex:0G\n", ":1: file: bad hex contents"},
        {"file 3F00/1101 hex:012\n", ":1: file: bad hex contents"},
        {"file 3F00/1101 data:00\n", ":1: file: expected @NAME, hex:, text: or record: contents"},
        {"file 3F00/1101 @\n", ":1: file: @ needs a file name"},
        {"file 3F00/1101 hex:" + std::string(2 * 33024, '0') + "\n",
         ":1: file: 33024 bytes, more than the 33023 a card file can hold"},
        {"file 3F00/1101 text:" + std::string(33024, 't') + "\n",
         ":1: file: 33024 bytes, more than the 33023"},
        {"file 3F00/1101 @big.bin\n",
         ":1: file: '" + scratch.path("big.bin") + "' holds 33024 bytes, more than 33023"},
        {"file 3F00/1101 @missing.bin\n", ":1: file: cannot open '"},
#ifndef _WIN32
        {"\nfile 3F00/1101 @folder\n", ":2: file: '" + scratch.path("folder") + "' is a folder"},
        {"file 3F00/1101 @fifo\n",
         ":1: file: '" + scratch.path("fifo") + "' is not a regular file"},
        {"file 3F00/1101 @/dev/zero\n", ":1: file: '/dev/zero' is not a regular file"},
#endif
    };
    for (const auto& c : kCases) {
        // The same file is written anew for each row, so a row sees its own text alone.
        const std::string path = scratch.write("bad.txt", c.text);
        cns::sim::CardDescription card;
        // The card handed in is not a fresh one, so the comparison with an empty card below also
        // covers what the caller had put there.
        card.t0 = true;
        std::string error;
        // Cut to 60 characters because some rows are tens of thousands long and would flood the
        // output.
        EXPECT_FALSE(cns::sim::LoadCardDescription(path, card, error)) << c.text.substr(0, 60);
        // Searched for, not compared whole: several rows give just the start of the message.
        EXPECT_NE(error.find(path + c.error), std::string::npos) << error;
        EXPECT_EQ(card, cns::sim::CardDescription{}) << "a refused description leaves no card";
    }
}

TEST(CardDescription, RefusesADescriptionThatIsNotARegularFile) {
    Scratch scratch;
    fs::create_directories(scratch.path("folder"));
    // The description file itself is at fault here, so the expected message names the file and has
    // no line number.
    std::vector<std::pair<std::string, std::string>> cases = {
        {scratch.path("missing.txt"), "cannot open '" + scratch.path("missing.txt") + "'"},
    };
#ifndef _WIN32
    ASSERT_EQ(mkfifo(scratch.path("fifo").c_str(), 0600), 0);
    cases.push_back({scratch.path("folder"), "'" + scratch.path("folder") + "' is a folder"});
    cases.push_back({scratch.path("fifo"), "'" + scratch.path("fifo") + "' is not a regular file"});
    // A device that never ends: reading it to the end would not finish.
    cases.push_back({"/dev/zero", "'/dev/zero' is not a regular file"});
#endif
    for (const auto& c : cases) {
        cns::sim::CardDescription card;
        std::string error;
        EXPECT_FALSE(cns::sim::LoadCardDescription(c.first, card, error)) << c.first;
        // Position 0 means the message begins with this text; the system's own reason may follow.
        EXPECT_EQ(error.find("card description: " + c.second), 0u) << error;
    }
}

TEST(CardDescription, SavesInAFormThatLoadsBackToTheSameCard) {
    cns::sim::CardDescription small;
    small.t0 = true;
    cns::sim::PinRecord pin;
    pin.reference = 2;
    pin.value = {0x01, 0xFF};
    pin.maxTries = 5;
    // push_back copies, so the same record is changed and used again: PIN 3 keeps the value 01 FF
    // and the maximum of 5.
    small.pins.push_back(pin);
    pin.reference = 3;
    pin.triesLeft = 0;
    pin.puk = {0x35};
    pin.pukMaxTries = 4;
    pin.pukTriesLeft = 1;
    small.pins.push_back(pin);
    cns::sim::FileRecord file;
    file.path = {0x3F00, 0x2000, 0x2001};
    // A comment sign, a line end and a zero byte: contents that would not survive as plain text,
    // hence the hex form in the output.
    file.contents = {'#', '\n', 0x00};
    file.readPin = 2;
    small.files.push_back(file);
    // In order: path, contents, reading PIN, end outside. Empty contents still give a bare hex:
    // and -1 gives no read-pin option.
    small.files.push_back({{0x3F00, 0x2002}, {}, -1, true});
    small.application = {0xA0, 0x01};
    small.atr = {0x3B, 0x80, 0x80, 0x01, 0x01};
    // The order of the lines is fixed and not that of the assignments above; each puk line has to
    // follow its pin line, or loading would refuse it. Values left at their defaults are not
    // written: PIN 2 has no left= and no puk line. Hex also keeps a two-byte PIN from being padded
    // to eight.
    EXPECT_EQ(cns::sim::FormatCardDescription(small),
              "protocol T=0\n"
              "atr 3B80800101\n"
              "application A001\n"
              "pin 2 hex:01FF tries=5\n"
              "pin 3 hex:01FF tries=5 left=0\n"
              "puk 3 hex:35 tries=4 left=1\n"
              "file 3F00/2000/2001 read-pin=2 hex:230A00\n"
              "file 3F00/2002 end=6B00 hex:\n");

    Scratch scratch;
    // The second round saves over the first file, so it also shows that an existing file is
    // replaced.
    for (const cns::sim::CardDescription& card : {small, cns::sim::DemoCard()}) {
        const std::string path = scratch.path("saved-\xE6\x97\xA5\xE6\x9C\xAC.txt");  // UTF-8
        std::string error;
        ASSERT_TRUE(cns::test::SaveCardDescription(path, card, error)) << error;
        // Checked through u8path, which reads the name as UTF-8. If saving and loading both got
        // the encoding wrong in the same way, the round trip alone would not show it.
        EXPECT_TRUE(fs::exists(fs::u8path(path)));
        cns::sim::CardDescription loaded;
        ASSERT_TRUE(cns::sim::LoadCardDescription(path, loaded, error)) << error;
        EXPECT_EQ(loaded, card);
    }

    std::string error;
    // Saving creates no folders: a missing one is an error.
    EXPECT_FALSE(cns::test::SaveCardDescription(scratch.path("no/such/folder.txt"), small, error));
    EXPECT_EQ(error.find("cannot create '"), 0u) << error;
#ifndef _WIN32
    // This device opens normally and fails on writing with a full disk. So short a text may sit in
    // a buffer until the flush, so the error has to be looked for after it.
    EXPECT_FALSE(cns::test::SaveCardDescription("/dev/full", small, error));
    EXPECT_EQ(error.find("cannot write '/dev/full': No space left on device"), 0u) << error;
#endif
}

}  // namespace
