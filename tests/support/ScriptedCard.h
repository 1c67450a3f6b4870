// A test card that answers from a script, one step per command: response bytes (data and
// status word), or a transmit error. A command beyond the script is answered with
// kErrCommError. What it was sent is recorded by the KESTRO recording channel over it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "KESTRO.h"
#include "KESTROChannels.h"

namespace cns_test {

using Bytes = std::vector<unsigned char>;

struct Step {
    long error = 0;  // non-zero: transmit fails with it
    Bytes response;  // data followed by SW1 SW2
};

// Data then status word.
Step Reply(const Bytes& data, std::uint16_t sw);
Step Reply(std::uint16_t sw);
// count bytes of a running pattern (offset + i), so every chunk's bytes can be told apart.
Step ReplyPattern(std::size_t count, std::uint16_t sw, unsigned char start = 0);
Step Fail(long error);

Bytes Hex(const std::string& text);     // "00 A4 08" -> bytes
std::string HexOf(const Bytes& bytes);  // bytes -> "00 A4 08"

class ScriptedCard : public KESTRO::CCardChannel {
  public:
    explicit ScriptedCard(std::vector<Step> script = {}) : script_(std::move(script)) {}
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;

    void add(Step step) { script_.push_back(std::move(step)); }

  private:
    std::vector<Step> script_;
    std::size_t next_ = 0;
};

// A connection over a recording channel over a scripted card, keeping pointers to both.
struct ScriptedConnection {
    explicit ScriptedConnection(std::vector<Step> script = {});
    ScriptedCard* card;
    KESTRO::CRecordingChannel* recorder;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
};

}  // namespace cns_test
