/*
 * Stands in for a card: steps made by the reply helpers are consumed one per command, and each
 * call is logged before its outcome is decided. Transaction and reconnect calls share one helper
 * but keep separate positions in their own result lists. ScriptedConnection stacks the channels so
 * that a test can drive the connection and still inspect both lower layers.
 */
#include "ScriptedCard.h"

#include <cstring>
#include <stdexcept>

namespace cns::test {

Step Reply(const Bytes& data, std::uint16_t sw) {
    Step step;
    step.response = data;
    // The high byte goes first, as a card sends it: 0x6A82 is appended as 6A 82.
    step.response.push_back(static_cast<unsigned char>(sw >> 8));
    step.response.push_back(static_cast<unsigned char>(sw & 0xFF));
    return step;
}

Step Reply(std::uint16_t sw) {
    return Reply(Bytes{}, sw);
}

Bytes Pattern(std::size_t count, unsigned char start) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The cast wraps the pattern after 255, so start 250 gives 250 to 255, then 0.
        data[i] = static_cast<unsigned char>(start + i);
    }
    return data;
}

Step ReplyPattern(std::size_t count, std::uint16_t sw, unsigned char start) {
    return Reply(Pattern(count, start), sw);
}

Step Fail(long error) {
    Step step;
    step.error = error;
    return step;
}

Bytes Hex(const std::string& text) {
    Bytes out;
    if (!KESTRO::ParseHex(text, out)) {
        throw std::invalid_argument("not hex: " + text);
    }
    return out;
}

std::string HexOf(const Bytes& bytes) {
    return KESTRO::FormatHex(bytes.data(), bytes.size());
}

long ScriptedCard::transmit(const unsigned char* command, std::size_t commandLength,
                            unsigned char* response, std::size_t capacity,
                            std::size_t* responseLength) {
    calls_.push_back(HexOf(Bytes(command, command + commandLength)));
    if (next_ >= script_.size()) {
        ++unscripted_;
        return KESTRO::kErrCommError;
    }
    // The step is used up even when it holds an error or does not fit the buffer; a repeated
    // command gets the next one.
    const Step& step = script_[next_++];
    if (step.error != 0) {
        return step.error;
    }
    if (step.response.size() > capacity) {
        return KESTRO::kErrInsufficientBuffer;
    }
    if (!step.response.empty()) {
        std::memcpy(response, step.response.data(), step.response.size());
    }
    *responseLength = step.response.size();
    return 0;
}

long ScriptedCard::next(const char* call, std::vector<long>& results, std::size_t& used) {
    calls_.push_back(call);
    return used < results.size() ? results[used++] : 0;
}

long ScriptedCard::beginTransaction() {
    return next("begin", begins, begun_);
}

long ScriptedCard::endTransaction() {
    return next("end", ends, ended_);
}

long ScriptedCard::reconnect() {
    return next("reconnect", reconnects, reconnected_);
}

void ScriptedCard::setDisposition(KESTRO::Disposition disposition) {
    calls_.push_back("disposition " + std::to_string(static_cast<int>(disposition)));
}

ScriptedConnection::ScriptedConnection(std::vector<Step> script) {
    auto scripted = std::make_unique<ScriptedCard>(std::move(script));
    // The raw pointer is taken before ownership moves into the recording channel, and stays valid
    // only as long as the connection keeps that channel.
    card = scripted.get();
    auto recording = std::make_unique<KESTRO::CRecordingChannel>(std::move(scripted));
    recorder = recording.get();
    connection = std::make_unique<KESTRO::CSmartCardConnection>(std::move(recording));
}

}  // namespace cns::test
