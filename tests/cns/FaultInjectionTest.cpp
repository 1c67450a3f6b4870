// Every operation, a fault at every command k: the result code, the commands sent (none
// after k) and the caller's output (exactly what was appended before k) are checked.
#include <gtest/gtest.h>

#include "CardWithFiles.h"
#include "CNS.h"
#include "Operations.h"

using namespace cns::test;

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

std::vector<CardFile> Files() {
    return {{kCertificateFile, Certificate()}, {kPersonalFile, PersonalRecord()}};
}

TEST(FaultInjection, EveryOperationEveryCommandEveryFault) {
    const struct {
        Operation operation;
        std::uint16_t selected;               // the EF selected beforehand (ReadBinary), or 0
        std::vector<std::size_t> appendedBy;  // bytes command i of a clean run appends to out
    } rows[] = {
        {Operation::VerifyPIN, 0, {0}},
        {Operation::ReadBinary, kPersonalFile, {128, 128, 128, 16}},
        {Operation::ReadCertificato, 0, {0, 0, 128, 128, 128, 120}},
        {Operation::ReadDatiPersonaliRaw, 0, {0, 0, 128, 128, 128, 16}},
        {Operation::ReadDatiPersonali, 0, {0, 0, 0, 0, 0, 0}},  // the fields only at the end
    };
    const OperationInput input;  // the demo PIN, a read of 400 bytes
    for (const auto& row : rows) {
        const char* name = OperationName(row.operation);
        {
            CardWithFiles clean(Files(), row.selected);
            CCNS cns(clean.connection.get());
            std::string out;
            Fields fields;
            ASSERT_EQ(RunOperation(row.operation, cns, input, out, fields), 0) << name;
            ASSERT_EQ(clean.recorder->count(), row.appendedBy.size()) << name;
        }
        for (std::size_t k = 0; k < row.appendedBy.size(); ++k) {
            for (const Fault& fault : kFaults) {
                CardWithFiles card(Files(), row.selected, fault.step, k);
                CCNS cns(card.connection.get());
                std::string out = "caller:";
                Fields fields{"caller"};
                const long rc = RunOperation(row.operation, cns, input, out, fields);
                std::size_t before = 0;
                for (std::size_t i = 0; i < k; ++i) {
                    before += row.appendedBy[i];
                }
                EXPECT_EQ(rc, fault.rc) << name << " k=" << k << " " << fault.name;
                EXPECT_EQ(card.recorder->count(), k + 1) << name << " k=" << k << " " << fault.name;
                EXPECT_EQ(out.size(), 7 + before) << name << " k=" << k << " " << fault.name;
                EXPECT_EQ(out.substr(0, 7), "caller:");
                EXPECT_EQ(fields, Fields{"caller"}) << name << " k=" << k << " " << fault.name;
            }
        }
    }
}

}  // namespace
