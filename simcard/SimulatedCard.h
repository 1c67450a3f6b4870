// A simulated CNS card: an ISO/IEC 7816-4 file system with transparent EFs and PINs,
// answering SELECT, READ BINARY, VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER and
// GET RESPONSE as a card would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "KESTRO.h"

namespace cns::sim {

class SimulatedCard {
  public:
    explicit SimulatedCard(CardDescription description);
    ~SimulatedCard();
    SimulatedCard(const SimulatedCard&) = delete;
    SimulatedCard& operator=(const SimulatedCard&) = delete;

    // The answer to reset: the description's, or T=1 or T=0 as described.
    std::vector<unsigned char> atr() const;
    bool isT0() const;
    // Reset and power-off both clear the selection and the verified PINs.
    void reset();

    // Answers one command APDU: response data then SW1 SW2 into response, which must hold
    // KESTRO::kMaxResponseBytes. Returns the response's length (0 for a smaller capacity).
    std::size_t process(const unsigned char* command, std::size_t length, unsigned char* response,
                        std::size_t capacity);

    // Tries left for a PIN reference, -1 for an unknown one.
    int triesLeft(unsigned char reference) const;
    // Tries left for the PUK of a PIN reference, -1 for an unknown one or a PIN without PUK.
    int pukTriesLeft(unsigned char reference) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cns::sim
