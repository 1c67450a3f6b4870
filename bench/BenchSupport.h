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
cns::sim::CardDescription BenchCard();

// The measured operations. ReadBinary reads the file the card has selected: selectFile
// names the EF under 3F00/1100 to select once before measuring (0: none).
struct Operation {
    const char* name;
    cns::test::Operation operation;
    cns::test::OperationInput input;
    unsigned char selectFile;

    // One run, what it reads appended to strings of its own.
    long run(CCNS& card) const {
        std::string out;
        std::vector<std::string> fields;
        return cns::test::RunOperation(operation, card, input, out, fields);
    }
};
const std::vector<Operation>& Operations();

// Sends SELECT 3F00/1100/11xx through the connection; returns the exchange's outcome.
long SelectFile(KESTRO::CSmartCardConnection& connection, unsigned char file);

}  // namespace cns::bench
