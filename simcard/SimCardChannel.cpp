/*
 * Passes each command of a connection straight to the shared simulated card, with no reader
 * between them.
 */
#include "SimCardChannel.h"

#include <utility>

namespace cns::sim {

SimCardChannel::SimCardChannel(std::shared_ptr<SimulatedCard> card) : card_(std::move(card)) {}

SimCardChannel::~SimCardChannel() {
    if (disposition_ != KESTRO::Disposition::Leave) {
        card_->reset();
    }
}

long SimCardChannel::transmit(const unsigned char* command, std::size_t commandLength,
                              unsigned char* response, std::size_t capacity,
                              std::size_t* responseLength) {
    // Tested before the card sees the command, so a refused call changes no card state, such as a
    // PIN's tries.
    if (capacity < KESTRO::kMaxResponseBytes) {
        return KESTRO::kErrInsufficientBuffer;
    }
    *responseLength = card_->process(command, commandLength, response, capacity);
    // 0 means the exchange took place; the card's own refusal travels in the response's status
    // word.
    return 0;
}

std::unique_ptr<KESTRO::CSmartCardConnection> Connect(std::shared_ptr<SimulatedCard> card) {
    return std::make_unique<KESTRO::CSmartCardConnection>(
        std::make_unique<SimCardChannel>(std::move(card)));
}

}  // namespace cns::sim
