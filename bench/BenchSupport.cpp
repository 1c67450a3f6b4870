/*
 * Counts heap allocations by replacing the global operator new, so a benchmark reads Allocations()
 * before and after its loop and takes the difference. BenchCard() builds the card, and
 * Operations() lists the runs made on it. Record() captures what one run sends, for replay as a
 * baseline.
 */
#include "BenchSupport.h"

#include <array>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "CnsFiles.h"
#include "DemoCard.h"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

void* operator new(std::size_t size) {
    // Relaxed order is enough because only the total matters. The request is counted before
    // malloc, so a failed one counts too.
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so a zero size asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace cns::bench {

std::uint64_t Allocations() {
    return gAllocations.load(std::memory_order_relaxed);
}

cns::sim::CardDescription BenchCard() {
    cns::sim::CardDescription card = cns::sim::DemoCard();
    std::vector<unsigned char> certificate = {0x30, 0x82, 0x07, 0xFC};  // 2044 + 4 bytes
    // Keeps the four header bytes and adds 2044 of filler, matching the length 0x07FC they
    // declare.
    certificate.resize(2048, 0xA5);
    card.files[0].contents = certificate;
    cns::sim::FileRecord big;
    big.path = cns::files::FilePath(kBigEf);
    big.contents.assign(32771, 0x5A);
    card.files.push_back(big);
    return card;
}

std::vector<std::vector<unsigned char>> Record(KESTRO::CRecordingChannel& channel, CCNS& card,
                                               const Operation& op) {
    // Drops commands recorded earlier, so the result holds this run alone.
    channel.clear();
    channel.setRecording(true);
    op.run(card);
    channel.setRecording(false);
    return channel.commands();
}

void SelectFile(KESTRO::CSmartCardConnection& connection, std::uint16_t ef) {
    std::array<unsigned char, 6> path = cns::files::SelectPath(ef);
    KESTRO::CResponseAPDU response;
    const long rc = connection.send(
        KESTRO::SelectByPath(path.data(), static_cast<short>(path.size())), &response);
    // A nonzero rc means the send failed; otherwise the card's own answer decides.
    if (rc != 0 || response.success() == 0) {
        throw std::runtime_error("the bench card refused to select its file");
    }
}

const std::vector<Operation>& Operations() {
    using cns::test::OperationInput;
    const OperationInput demoPin{cns::sim::kDemoPinReference, cns::sim::kDemoPin, 0};
    static const std::vector<Operation> operations = {
        {"VerifyPIN", cns::test::Operation::VerifyPIN, demoPin, 0},
        {"ReadBinary/400", cns::test::Operation::ReadBinary, OperationInput{1, "", 400}, kBigEf},
        {"ReadBinary/32771", cns::test::Operation::ReadBinary, OperationInput{1, "", 32771},
         kBigEf},
        {"ReadCertificato/2K", cns::test::Operation::ReadCertificato, OperationInput{}, 0},
        {"ReadDatiPersonaliRaw", cns::test::Operation::ReadDatiPersonaliRaw, OperationInput{}, 0},
        {"ReadDatiPersonali", cns::test::Operation::ReadDatiPersonali, OperationInput{}, 0},
    };
    return operations;
}

}  // namespace cns::bench
