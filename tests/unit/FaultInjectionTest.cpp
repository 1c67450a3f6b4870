// Every operation, a fault at every command k: the result code, the commands sent (none
// after k) and the caller's output (exactly what was appended before k) are checked.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "CardFiles.h"
#include "CNS.h"

using namespace cns_test;

namespace {

struct Fault {
    const char* name;
    Step step;
    long rc;
};

const Fault kFaults[] = {
    {"send error", Fail(KESTRO::kErrRemovedCard), KESTRO::kErrRemovedCard},
    {"SW1 below 80", Reply(0x6A82), 0x6A82},
    {"SW1 at or above 80", Reply(0x9F10), static_cast<short>(0x9F10)},
    {"rejected 0000", Reply(0x0000), CNS_E_NO_STATUS_WORD},
};

// A 504-byte certificate file and a 400-byte personal record: four full chunks each.
std::string Certificate() {
    std::string file("\x30\x82\x01\xF4", 4);
    for (int i = 4; i < 504; ++i) {
        file += static_cast<char>('a' + i % 26);
    }
    return file;
}

// A header of 390 (00 C8 BE, summed), 32 fields of 2 + 10 characters, then filler to 400.
std::string PersonalRecord() {
    std::string record =
        "00"
        "C8"
        "BE";
    for (int i = 0; i < 32; ++i) {
        record += "0AFIELD-" + std::to_string(10 + i) + "XX";
    }
    record.resize(400, 'z');
    return record;
}

using Fields = std::vector<std::string>;

// The bytes each command of a clean run appends to the caller's string.
struct Operation {
    const char* name;
    unsigned char selected;               // the EF selected beforehand (ReadBinary), or 0
    std::vector<std::size_t> appendedBy;  // bytes appended by command i
    std::function<long(CCNS&, std::string&)> run;
};

std::vector<CardFile> Files() {
    return {{kCertificateFile, Certificate()}, {kPersonalFile, PersonalRecord()}};
}

TEST(FaultInjection, EveryOperationEveryCommandEveryFault) {
    std::string pin = "12345";
    const Operation operations[] = {
        {"VerifyPIN", 0, {0}, [&](CCNS& c, std::string&) { return c.VerifyPIN(1, pin); }},
        {"ReadBinary",
         kPersonalFile,
         {128, 128, 128, 16},
         [](CCNS& c, std::string& out) { return c.ReadBinary(400, out); }},
        {"ReadCertificato",
         0,
         {0, 0, 128, 128, 128, 120},
         [](CCNS& c, std::string& out) { return c.ReadCertificato(out); }},
        {"ReadDatiPersonaliRaw",
         0,
         {0, 0, 128, 128, 128, 16},
         [](CCNS& c, std::string& out) { return c.ReadDatiPersonaliRaw(out); }},
    };
    for (const Operation& op : operations) {
        {
            CardWithFiles clean(Files(), op.selected);
            CCNS cns(clean.connection.get());
            std::string out;
            ASSERT_EQ(op.run(cns, out), 0) << op.name;
            ASSERT_EQ(clean.recorder->count(), op.appendedBy.size()) << op.name;
        }
        for (std::size_t k = 0; k < op.appendedBy.size(); ++k) {
            for (const Fault& fault : kFaults) {
                CardWithFiles card(Files(), op.selected, fault.step, k);
                CCNS cns(card.connection.get());
                std::string out = "caller:";
                const long rc = op.run(cns, out);
                std::size_t before = 0;
                for (std::size_t i = 0; i < k; ++i) {
                    before += op.appendedBy[i];
                }
                EXPECT_EQ(rc, fault.rc) << op.name << " k=" << k << " " << fault.name;
                EXPECT_EQ(card.recorder->count(), k + 1)
                    << op.name << " k=" << k << " " << fault.name;
                EXPECT_EQ(out.size(), 7 + before) << op.name << " k=" << k << " " << fault.name;
                EXPECT_EQ(out.substr(0, 7), "caller:");
            }
        }
    }
}

TEST(FaultInjection, ReadDatiPersonaliLeavesTheVectorUntouchedOnFailure) {
    Fields all;
    {
        CardWithFiles clean(Files());
        CCNS cns(clean.connection.get());
        ASSERT_EQ(cns.ReadDatiPersonali(all), 0);
        ASSERT_GT(all.size(), 20u);
        ASSERT_EQ(clean.recorder->count(), 6u);
    }
    for (std::size_t k = 0; k < 6; ++k) {
        for (const Fault& fault : kFaults) {
            CardWithFiles card(Files(), 0, fault.step, k);
            CCNS cns(card.connection.get());
            Fields fields{"caller"};
            EXPECT_EQ(cns.ReadDatiPersonali(fields), fault.rc) << k << fault.name;
            EXPECT_EQ(fields, Fields{"caller"});
            EXPECT_EQ(card.recorder->count(), k + 1);
        }
    }
}

}  // namespace
