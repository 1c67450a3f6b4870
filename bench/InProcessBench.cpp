// Each operation on the in-process simulated card (no latency), beside a baseline that sends
// the same APDU sequence straight through the same connection and appends the response
// data to a string, as an application without the library would. Counters: APDUs and heap
// allocations per operation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "BenchSupport.h"
#include "SimCardChannel.h"

namespace {

using KESTRO::CRecordingChannel;

struct Rig {
    // selectFile: an EF under 3F00/1100 selected before measuring (0: none).
    explicit Rig(std::uint16_t selectFile) {
        auto counting = std::make_unique<CRecordingChannel>(
            std::make_unique<cns::sim::SimCardChannel>(
                std::make_shared<cns::sim::SimulatedCard>(cns::bench::BenchCard())),
            false);
        channel = counting.get();
        connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(counting));
        if (selectFile != 0) {
            cns::bench::SelectFile(*connection, selectFile);
        }
    }
    CRecordingChannel* channel;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
};

// A recorded command as the record the connection sends.
KESTRO::CCommandAPDU CommandOf(std::vector<unsigned char>& b) {
    if (b.size() > 5) {
        return KESTRO::CCommandAPDU(b[0], b[1], b[2], b[3], static_cast<short>(b[4]), &b[5]);
    }
    const short le = b.size() == 5 ? static_cast<short>(b[4] == 0 ? 256 : b[4]) : short{0};
    return KESTRO::CCommandAPDU(b[0], b[1], b[2], b[3], le);
}

// The operation's APDU sequence, recorded from one run, as commands ready to send.
struct Recorded {
    std::vector<std::vector<unsigned char>> bytes;  // the commands' data points in here
    std::vector<KESTRO::CCommandAPDU> commands;
};

void Record(Rig& rig, CCNS& card, const cns::bench::Operation& op, Recorded& recorded) {
    recorded.bytes = cns::bench::Record(*rig.channel, card, op);
    for (auto& bytes : recorded.bytes) {
        recorded.commands.push_back(CommandOf(bytes));
    }
}

// The baseline's work: the same commands, the response data appended to a string.
void SendAll(Rig& rig, const Recorded& recorded, KESTRO::CResponseAPDU& response) {
    std::string out;
    for (const KESTRO::CCommandAPDU& command : recorded.commands) {
        rig.connection->send(command, &response);
        out.append(reinterpret_cast<const char*>(response.data),
                   static_cast<std::size_t>(response.dataLength));
    }
    benchmark::DoNotOptimize(out.data());
}

void Report(benchmark::State& state, const Rig& rig, std::uint64_t apdus,
            std::uint64_t allocations) {
    const double n = static_cast<double>(state.iterations());
    state.counters["APDUs"] = static_cast<double>(rig.channel->count() - apdus) / n;
    state.counters["allocs"] = static_cast<double>(cns::bench::Allocations() - allocations) / n;
}

void Library(benchmark::State& state, const cns::bench::Operation& op) {
    Rig rig(op.selectFile);
    CCNS card(rig.connection.get());
    const std::uint64_t apdus = rig.channel->count();
    const std::uint64_t allocations = cns::bench::Allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(op.run(card));
    }
    Report(state, rig, apdus, allocations);
}

void Baseline(benchmark::State& state, const cns::bench::Operation& op) {
    Rig rig(op.selectFile);
    CCNS card(rig.connection.get());
    Recorded recorded;
    Record(rig, card, op, recorded);
    const std::uint64_t apdus = rig.channel->count();
    const std::uint64_t allocations = cns::bench::Allocations();
    KESTRO::CResponseAPDU response;
    for (auto _ : state) {
        SendAll(rig, recorded, response);
    }
    Report(state, rig, apdus, allocations);
}

// One send, on its own: it must not allocate.
void Send(benchmark::State& state) {
    Rig rig(cns::bench::kBigEf);
    const KESTRO::CCommandAPDU command(0x00, KESTRO::kInsReadBinary, 0x00, 0x00, short{128});
    KESTRO::CResponseAPDU response;
    const std::uint64_t apdus = rig.channel->count();
    const std::uint64_t allocations = cns::bench::Allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.connection->send(command, &response));
    }
    Report(state, rig, apdus, allocations);
}

}  // namespace

// Runs one operation (or its baseline) count times, for instruction counting under
// callgrind: bench_inprocess --count NAME library|baseline COUNT
int Count(const std::string& name, bool baseline, long count) {
    for (const cns::bench::Operation& op : cns::bench::Operations()) {
        if (name != op.name) {
            continue;
        }
        Rig rig(op.selectFile);
        CCNS card(rig.connection.get());
        Recorded recorded;
        Record(rig, card, op, recorded);
        KESTRO::CResponseAPDU response;
        for (long i = 0; i < count; ++i) {
            if (baseline) {
                SendAll(rig, recorded, response);
            } else {
                benchmark::DoNotOptimize(op.run(card));
            }
        }
        return 0;
    }
    std::fprintf(stderr, "bench_inprocess: no operation %s\n", name.c_str());
    return 2;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--count") {
        return Count(argv[2], std::string(argv[3]) == "baseline", std::atol(argv[4]));
    }
    for (const cns::bench::Operation& op : cns::bench::Operations()) {
        benchmark::RegisterBenchmark((std::string("inprocess/") + op.name).c_str(), Library, op);
        benchmark::RegisterBenchmark((std::string("inprocess/") + op.name + "/baseline").c_str(),
                                     Baseline, op);
    }
    benchmark::RegisterBenchmark("inprocess/send/ReadBinary128", Send);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
