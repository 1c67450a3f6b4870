// The simulated card as an in-process KESTRO channel, and a connection over it.
#pragma once

#include <memory>

#include "KESTRO.h"
#include "SimulatedCard.h"

namespace cns::sim {

// The card as an in-process KESTRO channel.
class SimCardChannel : public KESTRO::CCardChannel {
  public:
    explicit SimCardChannel(std::shared_ptr<SimulatedCard> card);
    // Resets the card when the disposition asks for it, as a reader would.
    ~SimCardChannel() override;
    SimCardChannel(const SimCardChannel&) = delete;
    SimCardChannel& operator=(const SimCardChannel&) = delete;
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;
    // Reset and Unpower at close both reset the card (clearing its verified PINs); Leave,
    // the default, keeps it as it is for the next connection to the same card.
    void setDisposition(KESTRO::Disposition disposition) override { disposition_ = disposition; }

  private:
    std::shared_ptr<SimulatedCard> card_;
    KESTRO::Disposition disposition_ = KESTRO::Disposition::Leave;
};

// A connection to a simulated card, in-process.
std::unique_ptr<KESTRO::CSmartCardConnection> Connect(std::shared_ptr<SimulatedCard> card);

}  // namespace cns::sim
