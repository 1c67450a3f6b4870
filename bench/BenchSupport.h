// What the benchmarks share: an allocation counter, the recording of one run, and the
// cards and operations that are measured.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "CNS.h"
#include "KESTRO.h"
#include "KESTROChannels.h"
#include "Operations.h"

namespace cns::bench {

// Heap allocations made by the whole process so far (operator new is replaced).
std::uint64_t Allocations();

struct Operation;

// The commands of one run of op on card, which sends through channel.
std::vector<std::vector<unsigned char>> Record(KESTRO::CRecordingChannel& channel, CCNS& card,
                                               const Operation& op);

// The demo card, with a 2 KB certificate file and a 32771-byte file 3F00/1100/1103.
constexpr std::uint16_t kBigEf = 0x1103;
cns::sim::CardDescription BenchCard();

// The measured operations. ReadBinary reads the file the card has selected: selectFile
// names the EF under 3F00/1100 to select once before measuring (0: none).
struct Operation {
    const char* name;
    cns::test::Operation operation;
    cns::test::OperationInput input;
    std::uint16_t selectFile;

    // One run, what it reads appended to strings of its own.
    long run(CCNS& card) const {
        std::string out;
        std::vector<std::string> fields;
        return cns::test::RunOperation(operation, card, input, out, fields);
    }
};
const std::vector<Operation>& Operations();

// Selects the EF 3F00/1100/<ef> through the connection; throws std::runtime_error when
// the card does not select it (the measurement would mean nothing).
void SelectFile(KESTRO::CSmartCardConnection& connection, std::uint16_t ef);

}  // namespace cns::bench
