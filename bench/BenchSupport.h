// What the benchmarks share: an allocation counter, a channel that counts and records the
// APDUs it carries, and the cards and operations that are measured.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "CNS.h"
#include "KESTRO.h"

namespace cns_bench {

// Heap allocations made by the whole process so far (operator new is replaced).
std::uint64_t Allocations();

struct Operation;

// Passes every APDU on, counting them; record() keeps the bytes of one run.
class CountingChannel : public KESTRO::CCardChannel {
  public:
    explicit CountingChannel(std::unique_ptr<KESTRO::CCardChannel> inner)
        : inner_(std::move(inner)) {}
    long transmit(const unsigned char* command, std::size_t length, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override {
        ++count;
        if (recording) {
            recorded.emplace_back(command, command + length);
        }
        return inner_->transmit(command, length, response, capacity, responseLength);
    }
    // The commands of one run of op on card (which sends through this channel).
    std::vector<std::vector<unsigned char>> record(CCNS& card, const Operation& op);

    std::uint64_t count = 0;

  private:
    std::unique_ptr<KESTRO::CCardChannel> inner_;
    bool recording = false;
    std::vector<std::vector<unsigned char>> recorded;
};

// The demo card, with a 2 KB certificate file and a 32771-byte file 3F00/1100/1103.
cns_sim::CardDescription BenchCard();

// The measured operations. ReadBinary reads the file the card has selected: selectFile
// names the EF under 3F00/1100 to select once before measuring (0: none).
struct Operation {
    const char* name;
    std::function<long(CCNS&)> run;
    unsigned char selectFile;
};
const std::vector<Operation>& Operations();

// Sends SELECT 3F00/1100/11xx through the connection; returns the exchange's outcome.
long SelectFile(KESTRO::CSmartCardConnection& connection, unsigned char file);

}  // namespace cns_bench
