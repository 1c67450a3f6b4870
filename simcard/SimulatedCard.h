// A simulated CNS card: an ISO/IEC 7816-4 file system with transparent EFs and PINs,
// answering SELECT, READ BINARY, VERIFY and GET RESPONSE as a card would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KESTRO.h"

namespace cns_sim {

struct PinRecord {
    unsigned char reference;           // 1..127; bit 8 of P2 is ignored
    std::vector<unsigned char> value;  // as the card compares it (padded, if the card pads)
    int maxTries = 3;
};

struct FileRecord {
    std::vector<std::uint16_t> path;  // from the MF, e.g. 3F00 1100 1101
    std::vector<unsigned char> contents;
    int readPin = -1;  // a PIN reference that must be verified to read
};

struct CardDescription {
    bool t0 = false;  // announce T=0 (GET RESPONSE, 6Cxx) instead of T=1
    std::vector<PinRecord> pins;
    std::vector<FileRecord> files;
};

// The built-in demo card: a fictional holder, PIN reference 1, and the test certificate.
CardDescription DemoCard();
extern const char* const kDemoPin;  // the demo card's PIN
constexpr unsigned char kDemoPinReference = 1;

// Builds a personal-data record: the 6-character length header, then each field as two hex
// digits of its length and its characters.
std::string MakePersonalRecord(const std::vector<std::string>& fields);

// Reads a card description file (format in README.md). Files it names are read relative
// to the description's folder. Returns false with a message in error on a bad description.
bool LoadCardDescription(const std::string& path, CardDescription& card, std::string& error);

class SimulatedCard {
  public:
    explicit SimulatedCard(CardDescription description);
    ~SimulatedCard();
    SimulatedCard(const SimulatedCard&) = delete;
    SimulatedCard& operator=(const SimulatedCard&) = delete;

    // The answer to reset: T=1 or T=0 as described.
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

  private:
    struct State;
    std::unique_ptr<State> state_;
};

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

}  // namespace cns_sim
