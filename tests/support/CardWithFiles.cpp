/*
 * Builds a simulated card from the demo card with its files swapped for the caller's, then wraps
 * it in layers that each own the next. A file can be selected on the bare card before any layer
 * exists, which is why that command leaves no trace in the recorder or the fault count.
 */
#include "CardWithFiles.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "DemoCard.h"
#include "SimCardChannel.h"

namespace cns::test {

CardWithFiles::CardWithFiles(std::vector<CardFile> files, std::uint16_t selected,
                             std::optional<Step> fault, std::size_t faultAt) {
    cns::sim::CardDescription description = cns::sim::DemoCard();
    // Removes only the demo files; the rest of the description, such as the PIN, stays.
    description.files.clear();
    for (const CardFile& file : files) {
        cns::sim::FileRecord record;
        record.path = cns::files::FilePath(file.id);
        record.contents.assign(file.contents.begin(), file.contents.end());
        description.files.push_back(std::move(record));
    }
    auto card = std::make_shared<cns::sim::SimulatedCard>(std::move(description));
    if (selected != 0) {
        Bytes select = Hex("00 A4 08 00 06");
        const std::array<unsigned char, 6> path = cns::files::SelectPath(selected);
        select.insert(select.end(), path.begin(), path.end());
        unsigned char answer[KESTRO::kMaxResponseBytes];
        // A good SELECT answers with the status word alone, so anything but two bytes starting
        // with 90 stops the test here rather than in a later read.
        if (card->process(select.data(), select.size(), answer, sizeof answer) != 2 ||
            answer[0] != 0x90) {
            throw std::logic_error("the card has no file to select");
        }
    }
    std::unique_ptr<KESTRO::CCardChannel> channel =
        std::make_unique<cns::sim::SimCardChannel>(card);
    if (fault) {
        channel = std::make_unique<KESTRO::CFaultChannel>(
            std::move(channel), KESTRO::ChannelFault{faultAt, fault->error, fault->response});
    }
    auto recording = std::make_unique<KESTRO::CRecordingChannel>(std::move(channel));
    // Taken before the move, since the connection then owns the recorder; the pointer is valid
    // only while the connection lives.
    recorder = recording.get();
    connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(recording));
}

}  // namespace cns::test
