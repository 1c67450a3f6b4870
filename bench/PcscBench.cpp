// Each operation over PC/SC (pcscd, the vpcd reader and the simulated card in its own
// process), beside the same APDU sequence sent with raw SCardTransmit calls on a handle of
// its own to the same card, in the same run. Runs inside scripts/pcsc-sandbox.sh.
#include <benchmark/benchmark.h>
#include <PCSC/winscard.h>

#include <cstdio>
#include <functional>

#include "BenchSupport.h"
#include "CardDescriptionFile.h"
#include "CardProcess.h"
#include "KESTROPcsc.h"

namespace {

using Sequence = std::vector<std::vector<unsigned char>>;

const char* const kReader = cns::test::kReader0;

// The benchmark card as a card description for the reader program. False, with a message,
// if it cannot be written.
bool WriteCard(const std::string& path) {
    std::string error;
    if (!cns::test::SaveCardDescription(path, cns::bench::BenchCard(), error)) {
        std::fprintf(stderr, "bench_pcsc: %s\n", error.c_str());
        return false;
    }
    return true;
}

struct Rig {
    cns::test::TempFolder folder;
    std::unique_ptr<cns::test::CardProcess> card;
    SCARDCONTEXT context = 0;
    SCARDHANDLE raw = 0;
    KESTRO::CRecordingChannel* channel = nullptr;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
};
Rig rig;

bool Start() {
    const std::string description = rig.folder.file("card.txt");
    if (!WriteCard(description)) {
        return false;
    }
    rig.card = std::make_unique<cns::test::CardProcess>(
        0, std::vector<std::string>{"--card", description});
    KESTRO::PcscOpenOptions options;
    options.reader = kReader;
    options.timeoutMs = 3000;
    std::unique_ptr<KESTRO::CCardChannel> pcsc;
    const long rc =
        rig.card->present() ? KESTRO::OpenPcscChannel(options, pcsc) : KESTRO::kErrNoSmartcard;
    if (rc != 0) {
        std::fprintf(stderr, "bench_pcsc: cannot open %s: %s\n", kReader, KESTRO::ErrorText(rc));
        return false;
    }
    auto counting = std::make_unique<KESTRO::CRecordingChannel>(std::move(pcsc), false);
    rig.channel = counting.get();
    rig.connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(counting));
    DWORD protocol = 0;
    return SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &rig.context) ==
               SCARD_S_SUCCESS &&
           SCardConnect(rig.context, kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &rig.raw,
                        &protocol) == SCARD_S_SUCCESS;
}

void Stop() {
    rig.connection.reset();
    SCardDisconnect(rig.raw, SCARD_LEAVE_CARD);
    SCardReleaseContext(rig.context);
    rig.card.reset();
}

// The operation as the library runs it; with inTransaction, inside RunInTransaction, as an
// application sharing the reader runs it (a begin and an end added, pcscd round trips both).
void Library(benchmark::State& state, const cns::bench::Operation& op, bool inTransaction) {
    if (op.selectFile != 0) {
        cns::bench::SelectFile(*rig.connection, op.selectFile);
    }
    CCNS card(rig.connection.get());
    const std::function<long()> run = [&card, &op] { return op.run(card); };
    const std::uint64_t apdus = rig.channel->count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            inTransaction ? KESTRO::RunInTransaction(*rig.connection, 0, run, nullptr) : run());
    }
    state.counters["APDUs"] =
        static_cast<double>(rig.channel->count() - apdus) / static_cast<double>(state.iterations());
}

void Raw(benchmark::State& state, const cns::bench::Operation& op) {
    if (op.selectFile != 0) {
        cns::bench::SelectFile(*rig.connection, op.selectFile);
    }
    CCNS card(rig.connection.get());
    const Sequence sequence = cns::bench::Record(*rig.channel, card, op);
    unsigned char response[KESTRO::kMaxResponseBytes];
    for (auto _ : state) {
        for (const std::vector<unsigned char>& command : sequence) {
            DWORD length = sizeof response;
            SCardTransmit(rig.raw, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()),
                          nullptr, response, &length);
        }
    }
    state.counters["APDUs"] = static_cast<double>(sequence.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (!Start()) {
        Stop();
        return 1;
    }
    for (const cns::bench::Operation& op : cns::bench::Operations()) {
        benchmark::RegisterBenchmark((std::string("pcsc/") + op.name).c_str(), Library, op, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("pcsc/") + op.name + "/transaction").c_str(),
                                     Library, op, true)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("pcsc/") + op.name + "/raw").c_str(), Raw, op)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Stop();
    return 0;
}
