// A test card that answers from a script, one step per command: response bytes (data and
// status word), or a transmit error. A command beyond the script is answered with
// kErrCommError and counted. beginTransaction, endTransaction and reconnect answer from
// scripts of their own (0 once a script is used up), and every call lands in one ordered
// log. The exact bytes sent are recorded by the KESTRO recording channel over it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "KESTRO.h"
#include "KESTROChannels.h"

namespace cns::test {

using Bytes = std::vector<unsigned char>;

struct Step {
    long error = 0;  // non-zero: transmit fails with it
    Bytes response;  // data followed by SW1 SW2
};

// Data then status word.
Step Reply(const Bytes& data, std::uint16_t sw);
Step Reply(std::uint16_t sw);
// count bytes of a running pattern (start + i), so every chunk's bytes can be told apart;
// ReplyPattern answers them with a status word.
Bytes Pattern(std::size_t count, unsigned char start = 0);
Step ReplyPattern(std::size_t count, std::uint16_t sw, unsigned char start = 0);
Step Fail(long error);

Bytes Hex(const std::string& text);     // "00 A4 08" -> bytes
std::string HexOf(const Bytes& bytes);  // bytes -> "00 A4 08"

class ScriptedCard : public KESTRO::CCardChannel {
  public:
    explicit ScriptedCard(std::vector<Step> script = {}) : script_(std::move(script)) {}
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;

    long beginTransaction() override;
    long endTransaction() override;
    long reconnect() override;
    void setDisposition(KESTRO::Disposition disposition) override;

    void add(Step step) { script_.push_back(std::move(step)); }
    int unscripted() const { return unscripted_; }

    // The results of the next calls, in order.
    std::vector<long> begins, ends, reconnects;
    // Every call in order: "begin", "end", "reconnect", "disposition N" (N the enum's value),
    // and each command's hex text.
    const std::vector<std::string>& calls() const { return calls_; }

  private:
    long next(const char* call, std::vector<long>& results, std::size_t& used);

    std::vector<Step> script_;
    std::size_t next_ = 0;
    int unscripted_ = 0;
    std::size_t begun_ = 0, ended_ = 0, reconnected_ = 0;
    std::vector<std::string> calls_;
};

// A connection over a recording channel over a scripted card, keeping pointers to both.
struct ScriptedConnection {
    explicit ScriptedConnection(std::vector<Step> script = {});
    ScriptedCard* card;
    KESTRO::CRecordingChannel* recorder;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
};

}  // namespace cns::test
