// The C interface through its header only, on simulated cards made from card descriptions:
// exact result codes, and the buffer contract (size query, too small, exact, guard bytes).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cns_c.h"
#include "TempFolder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// A card whose every file the tests know byte for byte.
const char* const kCard =
    "protocol T=1\n"
    "pin 1 12345 tries=3\n"
    "file 3F00/1100/1101 hex:30 82 00 06 C0 FF EE 00 01 02\n"
    "file 3F00/1100/1102 text:00002805ROSSI05MARIA0010RSSMRA80A41H501Y\n";
// The length 10 is given because the third byte is zero: built from the bare literal, the string
// would stop after two bytes. The header 30 82 00 06 announces six bytes after its own four, so 4
// + 6 = 10 is also the size the reads must report.
const std::string kCertificate("\x30\x82\x00\x06\xC0\xFF\xEE\x00\x01\x02", 10);
// The first six characters are a hexadecimal length that counts the whole record, themselves
// included: 000028 is 40. After them come four fields, each led by two hexadecimal digits with its
// length: 05, 05, 00 and 10, which is 16. The sum is 6 + 7 + 7 + 2 + 18 = 40.
const std::string kRecord = "00002805ROSSI05MARIA0010RSSMRA80A41H501Y";

// A folder of the test's own, removed afterwards, holding card descriptions.
class Descriptions {
  public:
    // Writes one description and returns its path. The running number keeps several files of one
    // test apart. Binary mode keeps a newline one byte on each platform, and the unnamed stream is
    // destroyed at the end of its statement, so the file is flushed and closed before the library
    // opens it.
    std::string write(const std::string& text) {
        const std::string path = folder_.file("card" + std::to_string(count_++) + ".txt");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The folder itself, without a separator at the end.
    std::string folder() const { return folder_.path().substr(0, folder_.path().size() - 1); }

  private:
    // Tests that use both declare the Descriptions before the Card. Destruction runs in reverse,
    // so the handle is closed before the folder goes away; keep that order in new tests.
    cns::test::TempFolder folder_;
    int count_ = 0;
};

// An open handle, closed at the end of the test.
class Card {
  public:
    // Opens the description at this path; the text of a description has to go through
    // Descriptions::write first.
    explicit Card(const std::string& description) { open(description.c_str()); }
    // A NULL path asks the library for its built-in demo card, so a test that uses this
    // constructor needs no description file.
    Card() { open(nullptr); }
    ~Card() { cns_close(card_); }
    // One object owns one handle. A copy would close it at the end of its own scope while the
    // other object still used it.
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    cns_card* get() const { return card_; }

  private:
    // Uses EXPECT, so a failed open is recorded and the test carries on with whatever handle it
    // has. An ASSERT here would return from this function alone and would not stop the test
    // either.
    void open(const char* path) {
        EXPECT_EQ(cns_open_simulated(path, &card_), CNSC_OK);
        EXPECT_NE(card_, nullptr);
    }
    // Starts as NULL, which cns_close accepts, so the destructor has a valid argument even when
    // the open stored nothing.
    cns_card* card_ = nullptr;
};

// The caller's buffer: capacity bytes, then guard bytes that must never change.
constexpr std::size_t kGuard = 16;
// None of the expected outputs contains this byte, so a stray write of output bytes, or of a
// terminating zero, changes the pattern and is noticed.
constexpr unsigned char kFill = 0xA5;

// What one output call did, in a form the tables can compare. The length is what the function left
// in the caller's variable: the bytes written, the size needed after a size query or a too small
// buffer, or 0 after a refusal.
struct Call {
    int32_t rc;
    uint32_t length;
    // Stays empty unless the call succeeded with a real buffer, since in the other cases the
    // length does not describe bytes in it.
    std::string written;  // the first `length` bytes of the buffer after the call
    bool untouched;       // every byte past `length` (guard bytes included) kept kFill
};

// One output function under the buffer contract.
using Output = int32_t (*)(cns_card*, void* buffer, uint32_t* length);

// Runs one output function on a buffer filled with kFill and sorts the bytes afterwards into
// output and untouched rest. For the certificate with capacity 10 the vector holds 26 bytes: 10
// are taken as output and the 16 guard bytes must still hold the fill. With capacity 9 the call
// fails, nothing counts as output and all 25 bytes are checked.
Call CallOutput(cns_card* card, Output output, bool nullBuffer, uint32_t capacity) {
    // The guard bytes also give the vector storage at capacity 0, so the "size 0" cases pass a
    // real pointer and not NULL, which would turn them into size queries.
    std::vector<unsigned char> buffer(capacity + kGuard, kFill);
    uint32_t length = capacity;
    Call call;
    call.rc = output(card, nullBuffer ? nullptr : buffer.data(), &length);
    call.length = length;
    // The length may be trusted as a count of written bytes only after a success with a buffer. A
    // size query of the raw record leaves 40 while the vector has just its 16 guard bytes, so
    // using the length there would run past the end.
    const std::size_t shown = call.rc == CNSC_OK && !nullBuffer ? length : 0;
    call.written.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(shown));
    call.untouched = true;
    // Starts at the end of the output, so it also catches a write inside the capacity but beyond
    // the reported length, as well as a partial write before a "too small" answer.
    for (std::size_t i = shown; i < buffer.size(); ++i) {
        call.untouched = call.untouched && buffer[i] == kFill;
    }
    return call;
}

// This wrapper and the two after it give the library functions one common signature, so a single
// table can drive byte outputs and text outputs alike.
int32_t Certificate(cns_card* card, void* buffer, uint32_t* length) {
    return cns_read_certificate(card, static_cast<uint8_t*>(buffer), length);
}
int32_t PersonalRaw(cns_card* card, void* buffer, uint32_t* length) {
    return cns_read_personal_raw(card, static_cast<uint8_t*>(buffer), length);
}
// Field 3 of the record just read ("RSSMRA80A41H501Y" and its NUL).
int32_t FieldThree(cns_card* card, void* buffer, uint32_t* length) {
    // The index counts from 0, so 3 is the fourth field. The function reads from the handle, not
    // from the card: cns_read_personal must have succeeded on the same handle before.
    return cns_personal_field(card, 3, static_cast<char*>(buffer), length);
}

// One row of the table: how to call, and what must come back. With nullBuffer set, the capacity is
// still passed in as the length, to show that it is ignored.
struct BufferCase {
    const char* name;
    Output output;
    bool nullBuffer;
    uint32_t capacity;
    int32_t rc;
    // The size needed is the same in each row of one output, whether the call was a query, failed
    // for lack of room or succeeded.
    uint32_t length;
    std::string written;
};

// Takes three outputs through the same steps: query, too small, exact and larger. The boundary
// matters most: 9 against 10 for the certificate, 39 against 40 for the raw record, 16 against 17
// for the text, whose terminating NUL counts as part of its size.
TEST(CApi, OutputsFollowTheBufferContract) {
    Descriptions files;
    // Adding the character '\0' to a std::string really stores it, so the expected text has 17
    // bytes and the comparison covers the terminator.
    const std::string field = std::string("RSSMRA80A41H501Y") + '\0';
    const BufferCase cases[] = {
        {"certificate, size query", Certificate, true, 0, CNSC_OK, 10, ""},
        {"certificate, NULL with a size", Certificate, true, 4096, CNSC_OK, 10, ""},
        {"certificate, size 0", Certificate, false, 0, CNSC_E_BUFFER_TOO_SMALL, 10, ""},
        {"certificate, one short", Certificate, false, 9, CNSC_E_BUFFER_TOO_SMALL, 10, ""},
        {"certificate, exact", Certificate, false, 10, CNSC_OK, 10, kCertificate},
        {"certificate, larger", Certificate, false, CNSC_MAX_CERTIFICATE, CNSC_OK, 10,
         kCertificate},
        {"raw record, size query", PersonalRaw, true, 0, CNSC_OK, 40, ""},
        {"raw record, one short", PersonalRaw, false, 39, CNSC_E_BUFFER_TOO_SMALL, 40, ""},
        {"raw record, exact", PersonalRaw, false, 40, CNSC_OK, 40, kRecord},
        {"raw record, largest", PersonalRaw, false, CNSC_MAX_PERSONAL_RAW, CNSC_OK, 40, kRecord},
        {"field, size query", FieldThree, true, 0, CNSC_OK, 17, ""},
        {"field, size 0", FieldThree, false, 0, CNSC_E_BUFFER_TOO_SMALL, 17, ""},
        {"field, no room for the NUL", FieldThree, false, 16, CNSC_E_BUFFER_TOO_SMALL, 17, ""},
        {"field, exact", FieldThree, false, 17, CNSC_OK, 17, field},
        {"field, largest", FieldThree, false, CNSC_MAX_FIELD, CNSC_OK, 17, field},
    };
    Card card(files.write(kCard));
    uint32_t count = 0;
    // Puts the fields into the handle for the FieldThree rows. Those rows come last, so they also
    // show that the fields survive the certificate and raw reads in between. ASSERT stops here,
    // because without the fields these rows would fail for an unrelated reason.
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    ASSERT_EQ(count, 4u);
    for (const BufferCase& c : cases) {
        // Adds the row's name to a failure message; the line number alone would not tell which row
        // of the loop failed.
        SCOPED_TRACE(c.name);
        const Call call = CallOutput(card.get(), c.output, c.nullBuffer, c.capacity);
        EXPECT_EQ(call.rc, c.rc);
        EXPECT_EQ(call.length, c.length);
        EXPECT_EQ(call.written, c.written);
        EXPECT_TRUE(call.untouched);
    }
}

// Two kinds of refusal. First the place for the answer is NULL, so there is nothing the library
// could store. Then the handle is NULL but the places are real, and they must be reset so that a
// caller who ignores the result code does not use old values.
TEST(CApi, NullArgumentsAreRefusedAndNothingIsWritten) {
    Descriptions files;
    Card card(files.write(kCard));
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    // The 7 here and in tries is a value no refused call should leave behind, so a place the
    // library forgot to write shows up.
    uint32_t count = 7;
    int32_t tries = 7;

    EXPECT_EQ(cns_read_certificate(card.get(), buffer, nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_read_personal_raw(card.get(), buffer, nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_personal_field(card.get(), 0, nullptr, nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_list_readers(nullptr, nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_read_personal(card.get(), nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_open(nullptr, 0, nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_wait_for_card(nullptr, 0, reinterpret_cast<char*>(buffer), nullptr),
              CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_open_simulated(nullptr, nullptr), CNSC_E_INVALID_ARGUMENT);

    // A NULL handle: the length is set to 0, the outputs to "nothing".
    EXPECT_EQ(cns_read_certificate(nullptr, buffer, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
    // The length is both input and output: the call before set it to 0, so it must hold the
    // capacity again before each new call.
    length = sizeof buffer;
    EXPECT_EQ(cns_read_personal_raw(nullptr, buffer, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
    length = sizeof buffer;
    EXPECT_EQ(cns_personal_field(nullptr, 0, reinterpret_cast<char*>(buffer), &length),
              CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cns_read_personal(nullptr, &count), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(count, 0u);
    const uint8_t pin[] = {'1', '2', '3', '4', '5'};
    EXPECT_EQ(cns_verify_pin(nullptr, 1, pin, 5, &tries), CNSC_E_INVALID_ARGUMENT);
    // -1 means that the number of tries is not known. It cannot be 0, which means a blocked PIN.
    EXPECT_EQ(tries, -1);
    // Closing NULL is allowed and does nothing; reaching the end of the test without a crash is
    // the check.
    cns_close(nullptr);
}

// Different faults give the same result code: no file, an empty path, a folder, an unknown
// directive, a file declared twice. On systems other than Windows a device and a named pipe are
// added, which would hang a reader that opened and read whatever it was given.
TEST(CApi, DescriptionsThatAreNoCardAreRefused) {
    Descriptions files;
    std::vector<std::string> paths = {
        files.folder() + "/missing.txt",
        "",
        files.folder(),
        files.write("pin 1 12345\nfloppy 3F00\n"),  // an unknown directive
        files.write("file 3F00/1100/1101 hex:30 82\nfile 3F00/1100/1101 hex:00\n"),  // twice
    };
#if !defined(_WIN32)
    paths.push_back("/dev/zero");  // endless: must not be read to the end
    const std::string fifo = files.folder() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: must not wait for one
    paths.push_back(fifo);
#endif
    // The empty path is passed as a real pointer to "". That has to be refused, whereas a NULL
    // pointer would open the demo card.
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Supplies an address that is certainly not NULL. Had the handle started as NULL, the
        // check after the call would pass even if the library stored nothing.
        uint8_t junk[8];
        cns_card* none = reinterpret_cast<cns_card*>(junk);  // must be overwritten with NULL
        EXPECT_EQ(cns_open_simulated(path.c_str(), &none), CNSC_E_CARD_DESCRIPTION);
        EXPECT_EQ(none, nullptr);
    }
#if !defined(_WIN32)
    // The pipe was made directly and not through Descriptions::write, so the test takes it away
    // itself.
    std::remove(fifo.c_str());
#endif
}

// The record is read and split once, then its fields are fetched by index from the handle. Before
// the first read there is no field at all, so even index 0 is refused.
TEST(CApi, FieldsStayInTheHandleUntilTheNextRead) {
    Descriptions files;
    Card card(files.write(kCard));
    char text[32];
    uint32_t length = sizeof text;
    EXPECT_EQ(cns_personal_field(card.get(), 0, text, &length), CNSC_E_INVALID_ARGUMENT)
        << "no read yet";

    uint32_t count = 0;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    ASSERT_EQ(count, 4u);
    const char* const expected[] = {"ROSSI", "MARIA", "", "RSSMRA80A41H501Y"};
    for (uint32_t i = 0; i < count; ++i) {
        // Each call replaces the capacity with the size of the text, 6 for "ROSSI" and 1 for the
        // empty field, so without this line the following call would have too little room.
        length = sizeof text;
        EXPECT_EQ(cns_personal_field(card.get(), i, text, &length), CNSC_OK);
        EXPECT_STREQ(text, expected[i]);
        EXPECT_EQ(length, std::string(expected[i]).size() + 1);
    }
    // 4 is the first index past the four fields. The largest value would become -1 if it were
    // turned into a signed number, or wrap to 0 if one were added to it, and either could slip
    // through a careless range check.
    for (uint32_t bad : {4u, 5u, 0xFFFFFFFFu}) {
        length = sizeof text;
        EXPECT_EQ(cns_personal_field(card.get(), bad, text, &length), CNSC_E_INVALID_ARGUMENT);
        EXPECT_EQ(length, 0u);
    }
}

// The field's length comes from the record and not from a search for a terminator. The header says
// 0C, 12 characters: six of header, two of field length and four of content.
TEST(CApi, AFieldKeepsTheCardsZeroBytes) {
    Descriptions files;
    // "00000C" "04" "A\0BC": one field of four bytes, the second a zero byte.
    Card card(files.write("file 3F00/1100/1102 hex:30 30 30 30 30 43 30 34 41 00 42 43\n"));
    uint32_t count = 0;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    ASSERT_EQ(count, 1u);
    char text[8];
    uint32_t length = sizeof text;
    EXPECT_EQ(cns_personal_field(card.get(), 0, text, &length), CNSC_OK);
    // Four bytes of content and the terminating NUL.
    EXPECT_EQ(length, 5u);
    // Compared with explicit lengths, because a C string comparison would end at the zero inside
    // the field and accept a text cut down to "A".
    EXPECT_EQ(std::string(text, length), std::string("A\0BC\0", 5));
}

// One record file and what reading it must give. An empty file line means a card without that
// file.
struct RecordCase {
    const char* name;
    const char* file;  // the personal-data file's line of the description
    int32_t rc;
    // Must be 0 after a failure too: a record that breaks off in the middle does not hand out the
    // fields before the break.
    uint32_t fields;
};

// Shows where splitting stops. "ZZ" and "0G" are not hexadecimal, "0000" has four of the six
// header digits, and in the cut record the last field claims five characters where two are left. A
// length of 000000 is different: it is a valid record with no fields. The last two rows fail at
// the card, before there is a record to split.
TEST(CApi, PersonalDataRecordsThatCannotBeSplit) {
    const RecordCase cases[] = {
        {"header not hex", "file 3F00/1100/1102 text:0000ZZ05ROSSI", CNSC_E_MALFORMED_RECORD, 0},
        {"field length not hex", "file 3F00/1100/1102 text:0000280GROSSI", CNSC_E_MALFORMED_RECORD,
         0},
        {"shorter than its header", "file 3F00/1100/1102 text:0000", CNSC_E_MALFORMED_RECORD, 0},
        {"field cut short", "file 3F00/1100/1102 text:00002805ROSSI05MA", CNSC_E_MALFORMED_RECORD,
         0},
        {"no fields", "file 3F00/1100/1102 text:000000", CNSC_OK, 0},
        {"no file", "", 0x6A82, 0},
        {"needs the PIN", "file 3F00/1100/1102 read-pin=1 text:00000A02AB", 0x6982, 0},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptions files;
        // The PIN line is in each description because the last row needs it. For the row without a
        // file the added newline leaves a blank line, which the description format accepts.
        Card card(files.write(std::string("pin 1 12345\n") + c.file + "\n"));
        // Starts at a value that no row expects, so the 0 has to come from the library.
        uint32_t count = 99;
        EXPECT_EQ(cns_read_personal(card.get(), &count), c.rc);
        EXPECT_EQ(count, c.fields);
        char text[8];
        uint32_t length = sizeof text;
        // Field 0 is refused in each row, also after the successful read of a record with no
        // fields: success alone does not promise that a field exists.
        EXPECT_EQ(cns_personal_field(card.get(), 0, text, &length), CNSC_E_INVALID_ARGUMENT);
    }
}

// A file that fills its last chunk completely gives no short answer to mark its end, so the reader
// has to ask once more. The error status of that extra read must count as the end of the file and
// not as a failure of the whole read.
TEST(CApi, AFileOfWholeChunksEndedBy6B00ReadsWhole) {
    // 256 bytes; the card answers 6B00 to the read at its end, as some cards do.
    std::string record = "00000A01A02BC";
    // Pads the record to exactly 256 characters. The padding is part of the file but not of the
    // fields.
    record.resize(256, '0');
    Descriptions files;
    Card card(files.write("file 3F00/1100/1102 end=6B00 text:" + record + "\n"));
    uint8_t buffer[CNSC_MAX_PERSONAL_RAW];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(cns_read_personal_raw(card.get(), buffer, &length), CNSC_OK);
    // The raw read returns the padding as well, all 256 characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), record);
    uint32_t count = 0;
    EXPECT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    // Only "A" and "BC" are fields; the zeros behind them must not be split into further, empty
    // ones.
    EXPECT_EQ(count, 2u);
}

// The raw read does not split the record, so a caller can still get at the text that
// cns_read_personal rejected. Here that is 6 + 7 + 4 = 17 characters.
TEST(CApi, AMalformedRecordStillReadsRaw) {
    Descriptions files;
    Card card(files.write("file 3F00/1100/1102 text:00002805ROSSI05MA\n"));
    uint32_t count = 9;
    EXPECT_EQ(cns_read_personal(card.get(), &count), CNSC_E_MALFORMED_RECORD);
    EXPECT_EQ(count, 0u);
    uint8_t raw[CNSC_MAX_PERSONAL_RAW];
    uint32_t length = sizeof raw;
    EXPECT_EQ(cns_read_personal_raw(card.get(), raw, &length), CNSC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), length), "00002805ROSSI05MA");
}

// The fields in a handle belong to the latest read that reached the card. A call refused for its
// arguments leaves them alone, but a read refused by the card clears them, so that old personal
// data is not taken for the result of the failed read.
TEST(CApi, AFailedReadLeavesNoFieldsOfAnEarlierOne) {
    Descriptions files;
    Card card(
        files.write("pin 1 12345\n"
                    "file 3F00/1100/1102 read-pin=1 text:00001405ROSSI05MARIA\n"));
    const uint8_t right[] = {'1', '2', '3', '4', '5'};
    const uint8_t wrong[] = {'9', '9', '9', '9', '9'};
    // The file is protected, so the first read needs this step. The tries argument may be NULL
    // when the caller has no interest in it.
    ASSERT_EQ(cns_verify_pin(card.get(), 1, right, sizeof right, nullptr), CNSC_OK);
    uint32_t count = 0;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    ASSERT_EQ(count, 2u);
    // Refused calls change nothing: the fields are still there.
    EXPECT_EQ(cns_read_personal(card.get(), nullptr), CNSC_E_INVALID_ARGUMENT);
    char text[8];
    uint32_t length = sizeof text;
    EXPECT_EQ(cns_personal_field(card.get(), 1, text, &length), CNSC_OK);
    EXPECT_STREQ(text, "MARIA");

    // A wrong PIN takes the verified state away: the next read is refused by the card.
    ASSERT_EQ(cns_verify_pin(card.get(), 1, wrong, sizeof wrong, nullptr), 0x63C2);
    // Set to something other than 0 and other than the 2 of the earlier read, to show that the
    // failing call writes the count.
    count = 9;
    EXPECT_EQ(cns_read_personal(card.get(), &count), CNSC_SW_SECURITY_STATUS);
    EXPECT_EQ(count, 0u);
    length = sizeof text;
    // Index 0 was valid a moment ago; its refusal shows that the earlier fields are gone.
    EXPECT_EQ(cns_personal_field(card.get(), 0, text, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
}

// Calls made between a size query and its read, each of them after a wrong PIN took the
// verified state away (so the card now refuses the file the size query read).
struct BetweenCase {
    const char* name;
    bool splitRecord;       // cns_read_personal runs too
    bool certificateQuery;  // a size query of the other file
};

// A size query has to read the file, and its bytes are kept so that the read that follows need not
// go to the card again. They may serve that one read only. If another call comes in between, the
// card must be asked anew, otherwise protected data would be returned after the PIN's verified
// state was lost.
TEST(CApi, ASizeQuerysBytesAnswerOnlyTheReadRightAfterIt) {
    Descriptions files;
    const std::string path = files.write(
        "pin 1 12345\n"
        "file 3F00/1100/1101 hex:30 82 00 02 AB CD\n"
        "file 3F00/1100/1102 read-pin=1 text:00001405ROSSI05MARIA\n");
    const uint8_t right[] = {'1', '2', '3', '4', '5'};
    const uint8_t wrong[] = {'9', '9', '9', '9', '9'};
    const BetweenCase cases[] = {
        {"a wrong PIN", false, false},
        {"a wrong PIN, the record split", true, false},
        {"a wrong PIN, the certificate's size", false, true},
    };
    for (const BetweenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each row, so neither kept bytes nor a verified PIN can carry over from
        // the row before.
        Card card(path);
        ASSERT_EQ(cns_verify_pin(card.get(), 1, right, sizeof right, nullptr), CNSC_OK);
        // Right after the size query, its bytes answer the read.
        uint32_t length = 0;
        ASSERT_EQ(cns_read_personal_raw(card.get(), nullptr, &length), CNSC_OK);
        // The header's 14 is hexadecimal for 20, the length of the whole record.
        ASSERT_EQ(length, 20u);
        Call call = CallOutput(card.get(), PersonalRaw, false, 20);
        EXPECT_EQ(call.rc, CNSC_OK);
        EXPECT_EQ(call.written, "00001405ROSSI05MARIA");

        // Queries again while the PIN is still verified, so the handle holds the record's bytes
        // when the wrong PIN follows. Without this query the refusal below would prove nothing
        // about kept bytes.
        length = 0;
        ASSERT_EQ(cns_read_personal_raw(card.get(), nullptr, &length), CNSC_OK);
        // 63C2 carries the tries left in its last digit: one wrong PIN out of three leaves 2.
        ASSERT_EQ(cns_verify_pin(card.get(), 1, wrong, sizeof wrong, nullptr), 0x63C2);
        uint32_t count = 0;
        if (c.splitRecord) {
            // The split read goes to the card and is refused. This failure must not leave the
            // older bytes in place for the raw read.
            EXPECT_EQ(cns_read_personal(card.get(), &count), CNSC_SW_SECURITY_STATUS);
        }
        // The certificate has no read-pin, so its query succeeds even now. It has 4 + 2 = 6 bytes,
        // and these must not be mixed up with the record's.
        if (c.certificateQuery) {
            length = 0;
            EXPECT_EQ(cns_read_certificate(card.get(), nullptr, &length), CNSC_OK);
            EXPECT_EQ(length, 6u);
        }
        // The largest capacity rules out a lack of room, so the refusal can only come from the
        // card. Had the kept bytes been used, the result would be CNSC_OK with 20 bytes.
        call = CallOutput(card.get(), PersonalRaw, false, CNSC_MAX_PERSONAL_RAW);
        EXPECT_EQ(call.rc, CNSC_SW_SECURITY_STATUS);
        EXPECT_EQ(call.length, 0u);
        EXPECT_TRUE(call.untouched);
    }
}

// One certificate file and its expected result. The bytes are a std::string, so they can hold
// zeros and be compared with their length.
struct CertificateCase {
    const char* name;
    const char* file;
    int32_t rc;
    std::string bytes;
};

// The four-byte header decides how much is read. 80 00 taken as a signed 16-bit number is -32768,
// and such a length gives a success with no bytes. A file of two bytes ends before its header
// does, which is an error, so an empty result alone does not tell the two apart.
TEST(CApi, CertificateFiles) {
    const CertificateCase cases[] = {
        {"header says 6 more", "file 3F00/1100/1101 hex:30 82 00 06 C0 FF EE 00 01 02", CNSC_OK,
         kCertificate},
        {"negative length: nothing read", "file 3F00/1100/1101 hex:30 82 80 00 01", CNSC_OK, ""},
        {"shorter than its header", "file 3F00/1100/1101 hex:30 82", CNSC_SW_END_OF_FILE, ""},
        {"no file", "", 0x6A82, ""},
    };
    for (const CertificateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptions files;
        Card card(files.write(std::string(c.file) + "\n"));
        uint8_t buffer[64];
        uint32_t length = sizeof buffer;
        EXPECT_EQ(cns_read_certificate(card.get(), buffer, &length), c.rc);
        // Works for the failing rows as well: a refused read sets the length to 0, which makes an
        // empty string.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), c.bytes);
    }
}

// Paths are UTF-8 on every platform (on Windows the library opens them with the wide
// functions): a description, and a file it names, in a folder whose name is not ASCII.
TEST(CApi, ADescriptionInAFolderWithANonAsciiName) {
    namespace fs = std::filesystem;
    cns::test::TempFolder temporary;
    const std::string folder =  // carte-è-ß-日本
        temporary.path() + "carte-\xC3\xA8-\xC3\x9F-\xE6\x97\xA5\xE6\x9C\xAC";
    // u8path reads the bytes as UTF-8. A path made directly from the std::string would be read in
    // the system's code page on Windows, and the folder would get a different name from the one
    // the library is asked to open.
    ASSERT_TRUE(fs::create_directory(fs::u8path(folder)));
    std::ofstream(fs::u8path(folder + "/cert.der"), std::ios::binary) << kCertificate;
    // The name after @ has no folder, so this works only if it is looked up next to the
    // description and not in the current directory of the test run.
    std::ofstream(fs::u8path(folder + "/card.txt"), std::ios::binary)
        << "file 3F00/1100/1101 @cert.der\n";
    Card card(folder + "/card.txt");
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(cns_read_certificate(card.get(), buffer, &length), CNSC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), kCertificate);
}

// One attempt in a sequence. The rows share one card, so the result of a row depends on the rows
// before it.
struct PinStep {
    std::string pin;
    uint8_t reference;
    int32_t rc;
    // The tries left when the card's answer tells them, otherwise -1; a success does not tell them
    // either.
    int32_t tries;
};

// The counter goes 3, 2, back to 3, then 2, 1 and 0. The row order matters: the right PIN in the
// middle restores the count, while the same PIN after the block is refused with 6983, since a
// blocked PIN is no longer compared.
TEST(CApi, PinTriesCountDownToBlocked) {
    // One more than 255, the largest length that fits the single length byte of a short card
    // command.
    const std::string longPin(256, '1');
    const PinStep steps[] = {
        {longPin, 1, CNSC_SW_WRONG_LENGTH, -1},  // refused unsent: no try used
        {"99999", 1, 0x63C2, 2},
        {"12345", 1, CNSC_OK, -1},   // a right PIN restores the tries
        {"99999", 0x81, 0x63C2, 2},  // bit 8 of the reference changes nothing
        {"99999", 1, 0x63C1, 1},
        {"99999", 1, 0x6983, 0},
        {"12345", 1, 0x6983, 0},
        {"12345", 9, 0x6A88, -1},  // no such PIN
    };
    Descriptions files;
    Card card(files.write(kCard));
    for (const PinStep& step : steps) {
        // Shortens the long PIN to eight characters, so a failure message stays readable.
        SCOPED_TRACE(step.pin.substr(0, 8) + " ref " + std::to_string(step.reference));
        int32_t tries = 99;
        EXPECT_EQ(cns_verify_pin(card.get(), step.reference,
                                 reinterpret_cast<const uint8_t*>(step.pin.data()),
                                 static_cast<uint32_t>(step.pin.size()), &tries),
                  step.rc);
        EXPECT_EQ(tries, step.tries);
    }
}

// A NULL PIN and an empty one are stopped in the library. In the ISO 7816 command an empty PIN is
// a question about the state and not an attempt, so it must not be passed on as one.
TEST(CApi, PinArgumentsRefusedBeforeAnythingIsSent) {
    Descriptions files;
    Card card(files.write(kCard));
    const uint8_t wrong[] = {'9', '9', '9', '9', '9'};
    int32_t tries = 99;
    EXPECT_EQ(cns_verify_pin(card.get(), 1, nullptr, 5, &tries), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(tries, -1);
    EXPECT_EQ(cns_verify_pin(card.get(), 1, wrong, 0, &tries), CNSC_E_INVALID_ARGUMENT);
    // Neither used a try: the first wrong PIN still leaves 2 of 3.
    EXPECT_EQ(cns_verify_pin(card.get(), 1, wrong, sizeof wrong, nullptr), 0x63C2);
}

// Lets the tests write PINs as strings. The sizes come from the std::string, so a NUL inside a PIN
// reaches the library instead of cutting the PIN short.
int32_t Change(cns_card* card, uint8_t reference, const std::string& old, const std::string& pin,
               int32_t* tries) {
    return cns_change_pin(card, reference, reinterpret_cast<const uint8_t*>(old.data()),
                          static_cast<uint32_t>(old.size()),
                          reinterpret_cast<const uint8_t*>(pin.data()),
                          static_cast<uint32_t>(pin.size()), tries);
}

// A NULL pin asks to unblock and keep the present PIN; a text asks to set a new one as well. The
// NULL is passed on as NULL with length 0, because a pointer to an empty text would be a different
// argument.
int32_t Unblock(cns_card* card, uint8_t reference, const std::string& puk, const char* pin,
                int32_t* tries) {
    const std::string text = pin != nullptr ? pin : "";
    return cns_unblock_pin(card, reference, reinterpret_cast<const uint8_t*>(puk.data()),
                           static_cast<uint32_t>(puk.size()),
                           pin != nullptr ? reinterpret_cast<const uint8_t*>(text.data()) : nullptr,
                           static_cast<uint32_t>(text.size()), tries);
}

// Folds the result code and the tries into one number that a single comparison can check. An error
// has 1000 added, so a small code cannot pass for a count of tries.
int32_t Status(cns_card* card, uint8_t reference) {
    int32_t tries = 99;
    const int32_t rc = cns_pin_status(card, reference, &tries);
    // A successful call can still give -1, when the card does not tell the state of that PIN.
    return rc == CNSC_OK ? tries : 1000 + rc;
}

// One card taken through a whole sequence, where each step relies on the state the one before
// left: a wrong change, a right change, a wrong PUK, an unblock that keeps the PIN and one that
// replaces it.
TEST(CApi, PinStatusChangeAndUnblock) {
    Descriptions files;
    // The first PIN has no tries given and starts with 3; left=0 starts the second one blocked.
    // The second also has no PUK, which a later step needs.
    Card card(files.write("pin 1 1234\npuk 1 87654321 tries=3\npin 2 5555 left=0\n"));
    EXPECT_EQ(Status(card.get(), 1), 3);
    EXPECT_EQ(Status(card.get(), 2), 0);   // blocked
    EXPECT_EQ(Status(card.get(), 9), -1);  // 6A88: the card does not tell
    int32_t tries = 99;
    // The old PIN is checked as in a verification, so a wrong one costs a try: 3 becomes 2.
    EXPECT_EQ(Change(card.get(), 1, "9999", "5678", &tries), 0x63C2);
    EXPECT_EQ(tries, 2);
    // The old PIN is the right one here, yet the change is refused because the PIN is blocked.
    EXPECT_EQ(Change(card.get(), 2, "5555", "5678", &tries), 0x6983);
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(Change(card.get(), 1, "1234", "5678", &tries), CNSC_OK);
    EXPECT_EQ(tries, -1);
    // A successful change also leaves the PIN verified, and the status then gives this special
    // value in place of a count.
    EXPECT_EQ(Status(card.get(), 1), CNSC_PIN_VERIFIED);
    EXPECT_EQ(Unblock(card.get(), 1, "00000000", "4444", &tries), 0x63C2);  // the PUK's tries
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(Unblock(card.get(), 2, "00000000", nullptr, &tries), 0x6A88);  // no PUK
    // The right PUK with no new PIN. It resets the PIN's counter and, as the next status shows,
    // does not verify the PIN.
    EXPECT_EQ(Unblock(card.get(), 1, "87654321", nullptr, nullptr), CNSC_OK);
    EXPECT_EQ(Status(card.get(), 1), 3);  // all tries back, not verified
    // The PIN set by the change above, not the one from the description: the unblock without a new
    // PIN must have kept it.
    const uint8_t kept[] = {'5', '6', '7', '8'};
    EXPECT_EQ(cns_verify_pin(card.get(), 1, kept, sizeof kept, nullptr), CNSC_OK);
    // Unblocking also works on a PIN that is not blocked, and here it sets a new one, which the
    // last verification proves.
    EXPECT_EQ(Unblock(card.get(), 1, "87654321", "4444", &tries), CNSC_OK);
    const uint8_t set[] = {'4', '4', '4', '4'};
    EXPECT_EQ(cns_verify_pin(card.get(), 1, set, sizeof set, &tries), CNSC_OK);
}

// Bad secrets must be caught before a command goes out, since the card would count them as
// attempts, and a PUK that runs out of tries cannot be restored. Three characters are too few and
// nine too many, for PINs and PUKs alike.
TEST(CApi, PinSecretsRefusedBeforeAnythingIsSent) {
    Descriptions files;
    Card card(files.write("pin 1 1234\npuk 1 87654321 tries=3\n"));
    const uint8_t four[] = {'1', '2', '3', '4'};
    int32_t tries = 99;
    // The calls run while this array is built, in the order written; the loop below just compares
    // their results. The text with a NUL is split in two literals because "\04" would be read as
    // one octal escape.
    const struct {
        const char* what;
        int32_t rc;
    } cases[] = {
        {"old too short", Change(card.get(), 1, "123", "5678", &tries)},
        {"new too long", Change(card.get(), 1, "1234", "123456789", &tries)},
        {"old empty", Change(card.get(), 1, "", "5678", &tries)},
        {"old NULL", cns_change_pin(card.get(), 1, nullptr, 4, four, 4, &tries)},
        {"new NULL", cns_change_pin(card.get(), 1, four, 4, nullptr, 4, &tries)},
        {"PUK too long", Unblock(card.get(), 1, "876543210", nullptr, &tries)},
        {"PUK NULL", cns_unblock_pin(card.get(), 1, nullptr, 8, nullptr, 0, &tries)},
        {"new PIN too short", Unblock(card.get(), 1, "87654321", "123", &tries)},
        {"no card", cns_change_pin(nullptr, 1, four, 4, four, 4, &tries)},
        {"no card to ask", cns_pin_status(nullptr, 1, &tries)},
        {"nowhere to answer", cns_pin_status(card.get(), 1, nullptr)},
        {"old holds a NUL", Change(card.get(), 1,
                                   std::string("12\0"
                                               "4",
                                               4),
                                   "5678", &tries)},
        {"PUK holds a NUL", Unblock(card.get(), 1, std::string("8765432\0", 8), nullptr, &tries)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rc, CNSC_E_INVALID_ARGUMENT) << c.what;
    }
    // Shows what the last call that had a place for the tries left there: not known, because no
    // card was asked.
    EXPECT_EQ(tries, -1);
    // None used a try of the PIN's or of the PUK's.
    EXPECT_EQ(Change(card.get(), 1, "9999", "5678", &tries), 0x63C2);
    // The PUK started with 3 tries, so the answer 63C2 to this first wrong one means that the
    // refused calls above cost nothing.
    EXPECT_EQ(Unblock(card.get(), 1, "00000000", nullptr, &tries), 0x63C2);
}

// The PIN comes with its length, so a NUL can stand at its end, its start or its middle. The first
// is the typical slip of passing the size of a C string with its terminator.
TEST(CApi, APinHoldingANulByteIsRefusedUnsent) {
    Descriptions files;
    Card card(files.write(kCard));
    // Two of the texts are split into separate literals, because digits right after \0 would join
    // the escape: "\012" is a single newline character and "\045" a percent sign. The explicit
    // lengths keep the zeros in the strings.
    const std::string pins[] = {
        std::string("12345\0", 6),  // strlen + 1
        std::string("\0"
                    "12345",
                    6),
        std::string("12\0"
                    "45",
                    5),
    };
    for (const std::string& pin : pins) {
        int32_t tries = 99;
        EXPECT_EQ(cns_verify_pin(card.get(), 1, reinterpret_cast<const uint8_t*>(pin.data()),
                                 static_cast<uint32_t>(pin.size()), &tries),
                  CNSC_E_INVALID_ARGUMENT);
        EXPECT_EQ(tries, -1);
    }
    // None used a try.
    const uint8_t wrong[] = {'9', '9', '9', '9', '9'};
    EXPECT_EQ(cns_verify_pin(card.get(), 1, wrong, sizeof wrong, nullptr), 0x63C2);
}

// The same read is made before and after the PIN, so only the verified state can explain the
// different results. The header announces 0 further bytes, so the certificate is the four header
// bytes alone.
TEST(CApi, ProtectedFilesNeedTheRightPin) {
    Descriptions files;
    Card card(
        files.write("pin 1 12345\n"
                    "file 3F00/1100/1101 read-pin=1 hex:30 82 00 00\n"));
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(cns_read_certificate(card.get(), buffer, &length), 0x6982);
    EXPECT_EQ(length, 0u);
    const uint8_t pin[] = {'1', '2', '3', '4', '5'};
    ASSERT_EQ(cns_verify_pin(card.get(), 1, pin, sizeof pin, nullptr), CNSC_OK);
    // The refused read set the length to 0. Left like that, the next call would find a buffer
    // without room and fail as too small.
    length = sizeof buffer;
    EXPECT_EQ(cns_read_certificate(card.get(), buffer, &length), CNSC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length),
              std::string("\x30\x82\x00\x00", 4));
}

// The card that a NULL path opens. Other tests rely on its record of 12 fields with the surname at
// index 3, and on a certificate that holds more than the four bytes of a header.
TEST(CApi, TheDemoCard) {
    Card card;
    const uint8_t pin[] = {'1', '2', '3', '4', '5'};
    EXPECT_EQ(cns_verify_pin(card.get(), 1, pin, sizeof pin, nullptr), CNSC_OK);
    uint32_t length = 0;
    EXPECT_EQ(cns_read_certificate(card.get(), nullptr, &length), CNSC_OK);
    EXPECT_GT(length, 4u);
    uint32_t count = 0;
    EXPECT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    EXPECT_EQ(count, 12u);
    char surname[16];
    length = sizeof surname;
    EXPECT_EQ(cns_personal_field(card.get(), 3, surname, &length), CNSC_OK);
    EXPECT_STREQ(surname, "ROSSI");
}

// What one thread reads through a handle: the certificate (size query, then the read), the
// record's fields joined with '|', and the result codes, all of which must be 0.
std::string ReadAll(cns_card* card, std::vector<int32_t>& codes) {
    // A size query ignores the incoming length, so 0 is a fitting start; afterwards it holds the
    // capacity that the next read needs.
    uint32_t length = 0;
    codes.push_back(cns_read_certificate(card, nullptr, &length));
    std::string all(length, '\0');
    codes.push_back(cns_read_certificate(card, reinterpret_cast<uint8_t*>(&all[0]), &length));
    // Cuts the text to what the read reported. A failed read reports 0 and leaves an empty string,
    // which the caller sees as a difference.
    all.resize(length);
    uint32_t count = 0;
    codes.push_back(cns_read_personal(card, &count));
    for (uint32_t i = 0; i < count; ++i) {
        char field[CNSC_MAX_FIELD];
        length = sizeof field;
        codes.push_back(cns_personal_field(card, i, field, &length));
        // The separator makes an empty field visible: the third field of kCard appears as two bars
        // in a row.
        all += "|" + std::string(field);
    }
    return all;
}

// Threads interleave their calls on one handle. Another thread may drop the bytes kept by a size
// query or replace the fields while this one walks through them. The card's content does not
// change, so the outcome must still equal that of a single caller.
TEST(CApi, ThreadsSharingAHandleEachGetWhatALoneCallerGets) {
    Descriptions files;
    Card card(files.write(kCard));
    std::vector<int32_t> codes;
    // Taken before any thread starts, as the reference for the comparison.
    const std::string lone = ReadAll(card.get(), codes);
    ASSERT_EQ(lone, kCertificate + "|ROSSI|MARIA||RSSMRA80A41H501Y");

    constexpr int kThreads = 8, kRounds = 40;
    // Atomic, because the threads add to them at the same time. The results are counted here and
    // checked once, after the threads have ended.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const uint8_t pin[] = {'1', '2', '3', '4', '5'};
            for (int round = 0; round < kRounds; ++round) {
                std::vector<int32_t> mine;
                wrong += ReadAll(card.get(), mine) != lone;
                // Mixes a command that changes the card's state into the reads. The PIN is the
                // right one, so it uses up no tries and the other threads stay unaffected.
                mine.push_back(cns_verify_pin(card.get(), 1, pin, sizeof pin, nullptr));
                for (int32_t code : mine) {
                    failed += code != CNSC_OK;
                }
            }
        });
    }
    // The threads hold references to local variables of this test, so they must have ended before
    // the counters are read and the card is closed.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

// Every call that takes a handle, on one that is not open: the result code of each.
std::vector<int32_t> CallsOn(cns_card* card) {
    // The other arguments are as a valid call would have them, so the handle is the only reason
    // for a refusal.
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    uint32_t count = 0;
    int32_t flag = 0;
    const uint8_t pin[] = {'1', '2', '3', '4', '5'};
    std::vector<int32_t> codes;
    codes.push_back(cns_verify_pin(card, 1, pin, sizeof pin, nullptr));
    codes.push_back(cns_read_certificate(card, buffer, &length));
    codes.push_back(cns_read_personal_raw(card, nullptr, &length));
    codes.push_back(cns_read_personal(card, &count));
    codes.push_back(cns_personal_field(card, 0, reinterpret_cast<char*>(buffer), &length));
    codes.push_back(cns_holder_field(card, "surname", reinterpret_cast<char*>(buffer), &length));
    codes.push_back(cns_check_holder(card, nullptr));
    codes.push_back(cns_card_was_reset(card, &flag));
    return codes;
}

// A handle that was closed or never issued must be recognised and not followed as a pointer. NULL
// is kept apart from these: it is an invalid argument, not an invalid handle.
TEST(CApi, HandlesThatAreNotOpenAreRefused) {
    Descriptions files;
    // Eight is the number of calls CallsOn makes. A call added there has to be counted here and in
    // the other vectors compared with its result.
    const std::vector<int32_t> refused(8, CNSC_E_INVALID_HANDLE);
    cns_card* closed = nullptr;
    ASSERT_EQ(cns_open_simulated(nullptr, &closed), CNSC_OK);
    cns_close(closed);
    EXPECT_EQ(CallsOn(closed), refused);
    cns_close(closed);  // twice: ignored
    EXPECT_EQ(CallsOn(closed), refused);

    // A card opened after it does not take the closed handle's place.
    Card next(files.write(kCard));
    // Had a handle been the plain address of freed memory, a new card could receive the same
    // value, and an old copy of the handle would then quietly act on the wrong card.
    EXPECT_NE(next.get(), closed);
    EXPECT_EQ(CallsOn(closed), refused);

    int local = 0;
    // The first is a readable address that belongs to something else, the second an address that
    // cannot be read. The library can refuse both only by looking them up among its open handles.
    cns_card* const neverOpened[] = {reinterpret_cast<cns_card*>(&local),
                                     reinterpret_cast<cns_card*>(~std::uintptr_t{0})};
    for (cns_card* handle : neverOpened) {
        EXPECT_EQ(CallsOn(handle), refused);
        cns_close(handle);
    }
    EXPECT_EQ(CallsOn(nullptr), std::vector<int32_t>(8, CNSC_E_INVALID_ARGUMENT));
}

// Four threads read through a handle while the main thread closes it. Each read must either
// complete in full or be refused as an invalid handle; a partial record or another code would mean
// that the close took the card away from a running call.
TEST(CApi, ACloseRacingCallsOnOtherThreadsIsSafe) {
    Descriptions files;
    const std::string path = files.write(kCard);
    for (int round = 0; round < 20; ++round) {
        cns_card* card = nullptr;
        ASSERT_EQ(cns_open_simulated(path.c_str(), &card), CNSC_OK);
        std::atomic<int> unexpected{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&] {
                for (int call = 0; call < 20; ++call) {
                    uint8_t buffer[CNSC_MAX_PERSONAL_RAW];
                    uint32_t length = sizeof buffer;
                    const int32_t rc = cns_read_personal_raw(card, buffer, &length);
                    unexpected += rc != CNSC_OK && rc != CNSC_E_INVALID_HANDLE;
                    // A success must bring the entire record of 40 characters, also when the close
                    // came during the read.
                    unexpected += rc == CNSC_OK && length != kRecord.size();
                }
            });
        }
        // Moves the moment of the close from round to round, from 0 to 50 * 19 = 950 microseconds,
        // so that it falls before, among and after the reads.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        // Closes on purpose before the joins. The variable itself is not changed by this, so the
        // threads go on passing the closed handle and have to be refused.
        cns_close(card);
        for (std::thread& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(unexpected, 0);
        EXPECT_EQ(CallsOn(card), std::vector<int32_t>(8, CNSC_E_INVALID_HANDLE));
    }
}

TEST(CApi, TheResetFlagStartsClearAndNeedsAPlace) {
    Card card;
    // Starts as neither 0 nor 1, so the 0 below must have been written by the call.
    int32_t flag = 7;
    EXPECT_EQ(cns_card_was_reset(card.get(), &flag), CNSC_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(cns_card_was_reset(card.get(), nullptr), CNSC_E_INVALID_ARGUMENT);
}

// The handle's layout: its result code and text.
std::pair<int32_t, std::string> Layout(cns_card* card, uint32_t capacity = 32) {
    // The capacity passed in may be smaller than the array, to provoke a "too small" answer, but
    // must not exceed its 32 bytes.
    char buffer[32] = {};
    uint32_t length = capacity;
    const int32_t rc = cns_layout(card, buffer, &length);
    // On success the NUL is taken off, so a length of 1 gives an empty text. Otherwise the text is
    // the reported length in digits, which lets one comparison check the size needed.
    return {rc, rc == CNSC_OK ? std::string(buffer, length - 1) : std::to_string(length)};
}

// The layout is empty until a read has found a file, and then names the place where it was. A card
// where no file was found keeps the empty text, which is a success and not an error.
TEST(CApi, TheLayoutTheReadsFound) {
    Descriptions descriptions;
    Card application(
        descriptions.write("application A000000530000B104001021A\n"
                           "file DA01/C001 hex:30 82 00 06 C0 FF EE 00 01 02\n"
                           "file 1100/1102 text:00001405ROSSI05MARIA\n"));
    EXPECT_EQ(Layout(application.get()), std::make_pair(CNSC_OK, std::string()));
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(cns_read_certificate(application.get(), buffer, &length), CNSC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), length), kCertificate);
    EXPECT_EQ(Layout(application.get()), std::make_pair(CNSC_OK, std::string("application")));
    // "application" has 11 letters and needs 12 bytes with its NUL, so 11 is one short.
    EXPECT_EQ(Layout(application.get(), 11),
              std::make_pair(CNSC_E_BUFFER_TOO_SMALL, std::string("12")));

    Card classic(descriptions.write(kCard));
    uint32_t count = 0;
    EXPECT_EQ(cns_read_personal(classic.get(), &count), CNSC_OK);
    EXPECT_EQ(Layout(classic.get()), std::make_pair(CNSC_OK, std::string("classic")));

    Card empty(descriptions.write("pin 1 1234\n"));  // no file anywhere: no layout found
    EXPECT_EQ(cns_read_personal(empty.get(), &count), 0x6A82);
    EXPECT_EQ(Layout(empty.get()), std::make_pair(CNSC_OK, std::string()));

    length = 32;
    EXPECT_EQ(cns_layout(nullptr, nullptr, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_layout(classic.get(), nullptr, nullptr), CNSC_E_INVALID_ARGUMENT);
}

// One holder key of the handle: its result code and text (empty unless read).
std::pair<int32_t, std::string> HolderField(cns_card* card, const char* key) {
    // Large enough for each text the library gives out, so a failure here is about the key and not
    // about the room.
    char buffer[CNSC_MAX_FIELD];
    uint32_t length = sizeof buffer;
    const int32_t rc = cns_holder_field(card, key, buffer, &length);
    return {rc, rc == CNSC_OK ? std::string(buffer, length - 1) : std::string()};
}

// Follows a record through its states: before a read neither fields nor checks exist, after it the
// fields can be asked for, after cns_check_holder the results too, and a new read takes the
// results away again.
TEST(CApi, HolderFieldsByKeyAndTheChecks) {
    Card card;
    using Field = std::pair<int32_t, std::string>;
    const Field invalid{CNSC_E_INVALID_ARGUMENT, ""};
    EXPECT_EQ(HolderField(card.get(), "fiscal_code"), invalid);  // no record read yet
    uint32_t failed = 7;
    EXPECT_EQ(cns_check_holder(card.get(), &failed), CNSC_E_INVALID_ARGUMENT);
    // Reset although the call was refused, so the 0 must not be read as "nothing failed" without
    // looking at the result code.
    EXPECT_EQ(failed, 0u);
    uint32_t count = 0;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    // Dates come back with the year first. The numbered keys count from 1 and serve fields that
    // have no name: field_10 works, field_9 does not, because the ninth is fiscal_code, and
    // field_13 lies past the 12 fields. Keys are compared with their case, and an empty field such
    // as the height is a success.
    const std::pair<const char*, Field> fields[] = {
        {"issuer", {CNSC_OK, "DEMO0001"}},
        {"issue_date", {CNSC_OK, "2026-01-01"}},
        {"birth_date", {CNSC_OK, "1980-01-01"}},
        {"height", {CNSC_OK, ""}},
        {"fiscal_code", {CNSC_OK, "RSSMRA80A41H501Y"}},
        {"field_10", {CNSC_OK, "ITA"}},
        {"field_12", {CNSC_OK, "VIA DELLE PROVE 1 00100 ROMA"}},
        {"field_13", invalid},
        {"field_9", invalid},
        {"Fiscal_code", invalid},
        {"", invalid},
        {"fiscal_code_valid", invalid},  // not before cns_check_holder
    };
    for (const auto& f : fields) {
        EXPECT_EQ(HolderField(card.get(), f.first), f.second) << f.first;
    }
    // The buffer contract, as for every text.
    uint32_t length = 16;
    char small[16];
    // 16 characters and the NUL need 17 bytes.
    EXPECT_EQ(cns_holder_field(card.get(), "fiscal_code", small, &length), CNSC_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 17u);
    EXPECT_EQ(cns_holder_field(card.get(), nullptr, small, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cns_holder_field(card.get(), "sex", small, nullptr), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_holder_field(nullptr, "sex", small, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_check_holder(nullptr, &failed), CNSC_E_INVALID_ARGUMENT);

    ASSERT_EQ(cns_check_holder(card.get(), &failed), CNSC_OK);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(HolderField(card.get(), "fiscal_code_valid"), Field(CNSC_OK, "passed"));
    EXPECT_EQ(HolderField(card.get(), "fiscal_code_valid.detail"), Field(CNSC_OK, "16 characters"));
    EXPECT_EQ(HolderField(card.get(), "fiscal_code_matches_certificate"), Field(CNSC_OK, "passed"));
    EXPECT_EQ(HolderField(card.get(), "certificate_valid_now"), Field(CNSC_OK, "passed"));
    // A result has just one extra key, its name with ".detail"; other endings are refused as
    // unknown keys.
    EXPECT_EQ(HolderField(card.get(), "certificate_valid_now.result"), invalid);
    // A new read drops the checks of the record before.
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    EXPECT_EQ(HolderField(card.get(), "fiscal_code_valid"), invalid);
}

// The names a binding reads instead of copying them, each one that cns_holder_field takes.
TEST(CApi, TheHolderKeysAndTheCheckNamesByPosition) {
    using Lookup = int32_t(CNS_CALL*)(uint32_t, char*, uint32_t*);
    // Collects names by counting up until the library refuses the index, as a binding would, so
    // the number of names is written nowhere. The loop step also restores the length, which each
    // call overwrites.
    const auto names = [](Lookup lookup) {
        std::vector<std::string> out;
        char buffer[64];
        uint32_t length = sizeof buffer;
        for (uint32_t i = 0; lookup(i, buffer, &length) == CNSC_OK; ++i, length = sizeof buffer) {
            EXPECT_EQ(length, std::strlen(buffer) + 1);
            out.emplace_back(buffer);
        }
        EXPECT_EQ(length, 0u);  // past the last name: refused, nothing written
        return out;
    };
    const std::vector<std::string> keys = names(cns_holder_key);
    // The order is part of the contract: the names follow the fields of the record, so
    // "fiscal_code" at index 8 is the ninth field.
    EXPECT_EQ(keys, (std::vector<std::string>{"issuer", "issue_date", "expiry_date", "surname",
                                              "given_name", "birth_date", "sex", "height",
                                              "fiscal_code"}));
    const std::vector<std::string> checks = names(cns_check_name);
    EXPECT_EQ(checks, (std::vector<std::string>{
                          "fiscal_code_valid", "birth_date_matches_fiscal_code",
                          "sex_matches_fiscal_code", "fiscal_code_matches_certificate",
                          "card_valid_now", "certificate_valid_now", "certificate_chain_valid"}));

    Card card;
    uint32_t count = 0;
    uint32_t failed = 0;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    // Needed before the loop, because the names of the checks are refused as keys until the checks
    // have run.
    ASSERT_EQ(cns_check_holder(card.get(), &failed), CNSC_OK);
    for (const std::vector<std::string>* list : {&keys, &checks}) {
        for (const std::string& name : *list) {
            EXPECT_EQ(HolderField(card.get(), name.c_str()).first, CNSC_OK) << name;
        }
    }

    // The buffer contract, as for every text.
    uint32_t length = 7;
    // Exactly "issuer" and its NUL, so 7 is the smallest length that succeeds.
    char small[7];
    EXPECT_EQ(cns_holder_key(0, small, &length), CNSC_OK);
    EXPECT_STREQ(small, "issuer");
    EXPECT_EQ(length, 7u);
    length = 6;
    EXPECT_EQ(cns_holder_key(0, small, &length), CNSC_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(cns_check_name(0, nullptr, &length), CNSC_OK);
    // "fiscal_code_valid" has 17 characters, plus the NUL.
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(cns_check_name(0, small, nullptr), CNSC_E_INVALID_ARGUMENT);
    length = 6;
    // A length of 6 would be too small for the first name, but an index out of range is an invalid
    // argument and sets the length to 0 instead of a size needed.
    EXPECT_EQ(cns_holder_key(UINT32_MAX, small, &length), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(length, 0u);
}

// A check can pass, fail or not apply, and only failures are counted. In the code's "80A41" the
// day is over 40, which is how an Italian fiscal code marks a woman, so it disagrees with the M of
// field 7. Without a certificate on the card the checks that need one do not apply.
TEST(CApi, HolderChecksThatFailOrDoNotApply) {
    Descriptions files;
    // Field 7 says M where the code says F; field 6 is no calendar date; no certificate.
    Card card(
        files.write("file 3F00/1100/1102 record:DEMO0001|01012026|31122035|ROSSI|MARIA|"
                    "31021980|M||RSSMRA80A41H501Y\n"));
    uint32_t count = 0;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    // Day 31 of month 02 does not exist, so the text is returned as the card holds it and not
    // rearranged into a date.
    EXPECT_EQ(HolderField(card.get(), "birth_date"),
              std::make_pair(CNSC_OK, std::string("31021980")));
    uint32_t failed = 0;
    ASSERT_EQ(cns_check_holder(card.get(), &failed), CNSC_OK);
    // The birth date and the sex. The three results "not applicable" add nothing.
    EXPECT_EQ(failed, 2u);
    const std::pair<const char*, const char*> results[] = {
        {"fiscal_code_valid", "passed"},
        {"birth_date_matches_fiscal_code", "failed"},
        {"birth_date_matches_fiscal_code.detail",
         "the card's birth date 31021980 is not a calendar date"},
        {"sex_matches_fiscal_code", "failed"},
        {"sex_matches_fiscal_code.detail", "the fiscal code gives F, the card M"},
        {"fiscal_code_matches_certificate", "not applicable"},
        {"card_valid_now", "passed"},
        {"certificate_valid_now", "not applicable"},
        {"certificate_valid_now.detail", "no certificate: 6A82: file or application not found"},
        {"certificate_chain_valid", "not applicable"},
    };
    for (const auto& r : results) {
        EXPECT_EQ(HolderField(card.get(), r.first), std::make_pair(CNSC_OK, std::string(r.second)))
            << r.first;
    }
    // A record that cannot be split leaves nothing to check.
    Card malformed(files.write("file 3F00/1100/1102 text:00000A05AB\n"));
    EXPECT_EQ(cns_read_personal(malformed.get(), &count), CNSC_E_MALFORMED_RECORD);
    // The refusal follows from the missing fields; the failure count itself may be NULL.
    EXPECT_EQ(cns_check_holder(malformed.get(), nullptr), CNSC_E_INVALID_ARGUMENT);
}

// Checks the card's certificate up to a root, with and without revocation lists, then the files
// that cannot be used. The result code says whether the checks could run, and the failure count
// says how they came out: a revoked certificate gives CNSC_OK with one failure.
TEST(CApi, TheChainAgainstTheIssuersGiven) {
    // File names are appended directly, so the value has to end with a path separator.
    const std::string chain = CNS_CHAIN_FIXTURES;
    Descriptions files;
    // Returns the file's bytes, or an empty string if it cannot be opened; a missing fixture
    // therefore shows up later as a failing check.
    const auto read = [&](const std::string& name) {
        std::ifstream in(chain + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Both issuers go into one PEM file, one after the other. Descriptions::write serves here just
    // to make a temporary file; it is no card description.
    const std::string issuers = files.write(read("root.pem") + read("intermediate.pem"));
    const std::string record =
        "file 3F00/1100/1102 record:DEMO0001|01012026|31122035|ROSSI|MARIA|01011980|F||"
        "RSSMRA80A41H501Y\n";
    // A list of paths in one string: each path ends with a NUL, and the NUL that c_str() adds
    // behind the last one makes the empty entry that ends the list.
    const std::string crls = chain + "root.crl" + '\0' + chain + "intermediate.crl" + '\0';
    const struct {
        const char* certificate;
        const char* crlPaths;  // a multi-string, or NULL
        int32_t rc;
        uint32_t failed;
        const char* result;
        std::string detail;
    } cases[] = {
        {"card-good.der", nullptr, CNSC_OK, 0, "passed",
         "a chain of 3 to the root CN=CNS Test Root,O=CNS Test,C=IT"},
        {"card-good.der", crls.c_str(), CNSC_OK, 0, "passed",
         "a chain of 3 to the root CN=CNS Test Root,O=CNS Test,C=IT"},
        {"card-revoked.der", crls.c_str(), CNSC_OK, 1, "failed",
         "the card's certificate is revoked by the CRL of CN=CNS Test Issuing CA,O=CNS Test,C=IT"},
        {"card-wrong-eku.der", "", CNSC_OK, 1, "failed",
         "the extended key usage of the card's certificate does not include client "
         "authentication"},
    };
    for (const auto& c : cases) {
        // A new card for each row with the same personal data, so only the certificate and the
        // lists given can change the outcome.
        Card card(files.write(record + "file 3F00/1100/1101 @" + chain + c.certificate + "\n"));
        uint32_t count = 0, failed = 99;
        ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
        EXPECT_EQ(cns_check_holder_ca(card.get(), issuers.c_str(), c.crlPaths, &failed), c.rc)
            << c.certificate;
        EXPECT_EQ(failed, c.failed) << c.certificate;
        EXPECT_EQ(HolderField(card.get(), "certificate_chain_valid"),
                  std::make_pair(CNSC_OK, std::string(c.result)))
            << c.certificate;
        EXPECT_EQ(HolderField(card.get(), "certificate_chain_valid.detail"),
                  std::make_pair(CNSC_OK, c.detail))
            << c.certificate;
    }

    Card card(files.write(record + "file 3F00/1100/1101 @" + chain + "card-good.der\n"));
    uint32_t count = 0, failed = 99;
    ASSERT_EQ(cns_read_personal(card.get(), &count), CNSC_OK);
    // A list with one path, naming a file that exists but holds a certificate and no CRL.
    const std::string notCrl = chain + "root.pem" + '\0';
    const std::string missing = files.folder() + "/missing.pem";
    // NULL and an empty path are invalid arguments, whereas a path that leads to no usable file
    // has its own result code. For the CRLs, unlike the issuers, NULL and an empty list are
    // accepted and mean that there are none.
    EXPECT_EQ(cns_check_holder_ca(card.get(), nullptr, nullptr, &failed), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_check_holder_ca(card.get(), "", nullptr, &failed), CNSC_E_INVALID_ARGUMENT);
    EXPECT_EQ(cns_check_holder_ca(card.get(), missing.c_str(), nullptr, &failed),
              CNSC_E_TRUST_FILE);
    EXPECT_EQ(cns_check_holder_ca(card.get(), issuers.c_str(), notCrl.c_str(), &failed),
              CNSC_E_TRUST_FILE);
    EXPECT_EQ(failed, 0u);
    // The call without issuers still works after the refused ones, and it reports that the chain
    // was not checked instead of counting a failure.
    ASSERT_EQ(cns_check_holder(card.get(), &failed), CNSC_OK);
    EXPECT_EQ(HolderField(card.get(), "certificate_chain_valid.detail"),
              std::make_pair(CNSC_OK, std::string("no issuers given to check against")));
}

// The library and its header carry the project's version.
TEST(CApi, Version) {
    // cns_version() speaks for the library that is linked, the macros for the header this test was
    // compiled with. Comparing both with the same expected value reveals a library and a header
    // that do not belong together.
    EXPECT_STREQ(cns_version(), CNS_EXPECTED_VERSION);
    EXPECT_EQ(std::to_string(CNSC_VERSION_MAJOR) + "." + std::to_string(CNSC_VERSION_MINOR) + "." +
                  std::to_string(CNSC_VERSION_PATCH),
              CNS_EXPECTED_VERSION);
    EXPECT_EQ(CNSC_VERSION_NUMBER, CNS_EXPECTED_NUMBER);
}

// A result code and the exact text it must give, shared by the tests of both text functions.
struct TextCase {
    int32_t code;
    const char* text;
};

// One number carries three kinds of code. Card status words are kept as signed 16-bit values: 9100
// is 37120, and 37120 - 65536 = -28416. PC/SC codes are large negative numbers, and the library's
// own start at 0x10000, above what 16 bits can hold. A code outside these groups still gets a
// text, with its number in it.
TEST(CApi, EveryResultCodeHasItsText) {
    const TextCase cases[] = {
        {0, "success"},
        {0x63C2, "63C2: wrong PIN, 2 tries left"},
        {0x63C1, "63C1: wrong PIN, 1 try left"},
        {0x6300, "6300: wrong PIN, tries left unknown"},
        {0x6983, "6983: PIN blocked"},
        {0x6A82, "6A82: file or application not found"},
        {-28416, "9100: the card refused the command"},  // SW1 of 80 or more: negative
        {-2146434967, "SCARD_W_REMOVED_CARD: Card was removed."},
        {-2146435055, "SCARD_E_INVALID_VALUE: Invalid value given."},
        {0x10000, "0000: the card refused the command without a valid status word"},
        {0x10100, "the buffer is too small: the length holds the size needed"},
        {0x10101,
         "invalid argument: a NULL pointer, an index out of range, or a PIN empty or holding a "
         "NUL byte"},
        {0x10102, "the personal-data record is malformed: its lengths do not fit its text"},
        {0x10103, "out of memory"},
        {0x10104, "the card-description file is missing or not a valid card description"},
        {0x10105, "the reader name fits more than one reader"},
        {0x10106, "invalid handle: never opened, or closed already"},
        {-2146435070, "SCARD_E_CANCELLED: Command cancelled."},
        {0x10107, "an issuers' certificate or CRL file cannot be read or holds none"},
        {0x12345, "unknown result code 74565 (0x00012345)"},
        {-1, "FFFF: the card refused the command"},
    };
    for (const TextCase& c : cases) {
        EXPECT_STREQ(cns_result_text(c.code), c.text) << c.code;
    }
}

// The same status words mean something else after an unblock: 63C2 then counts the PUK's tries,
// and 6983 is final. Codes that do not concern the PUK's tries keep the texts of cns_result_text.
TEST(CApi, AnUnblocksRefusalCountsThePuksTries) {
    const TextCase cases[] = {
        {0x63C2, "63C2: wrong PUK, 2 tries left; the card blocks for good when none are left"},
        {0x63C1, "63C1: wrong PUK, 1 try left; the card blocks for good when none are left"},
        {0x6983, "6983: PUK blocked: the card can no longer be unblocked"},
        {0x6A88, "6A88: referenced data not found"},
        {0, "success"},
        {-2146434967, "SCARD_W_REMOVED_CARD: Card was removed."},
        {0x10101,
         "invalid argument: a NULL pointer, an index out of range, or a PIN empty or holding a "
         "NUL byte"},
    };
    for (const TextCase& c : cases) {
        EXPECT_STREQ(cns_unblock_result_text(c.code), c.text) << c.code;
    }
}

}  // namespace
