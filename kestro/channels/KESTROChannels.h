// Channel wrappers. Each owns the channel it wraps, passes every command on to it, and adds
// one job: a trace of the APDUs, a record of them, or a fault in place of one answer.
// They stack: a recording channel over a fault channel over a simulated card is how the
// tests see what the library sent when the card's k-th answer went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KESTRO.h"

namespace KESTRO {

// Forwards everything to the wrapped channel; the base of the wrappers below.
class KESTRO_API CChannelFilter : public CCardChannel {
  public:
    explicit CChannelFilter(std::unique_ptr<CCardChannel> inner);
    ~CChannelFilter() override;
    CChannelFilter(const CChannelFilter&) = delete;
    CChannelFilter& operator=(const CChannelFilter&) = delete;

    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;
    long beginTransaction() override;
    long endTransaction() override;
    long reconnect() override;
    void setDisposition(Disposition disposition) override;

    // The wrapped channel, for backend-specific calls.
    CCardChannel* inner() const { return inner_.get(); }

  private:
    std::unique_ptr<CCardChannel> inner_;
};

// Receives one line of trace text, without a line end.
using TraceCallback = std::function<void(const std::string& line)>;

// Hands the callback "> " and the command in hex before each command (the data of VERIFY
// and the other reference-data instructions masked, see FormatCommand), then "< " and the
// answer in hex, or "< error " and the PC/SC name of the channel's error (its value in hex
// when it has no name).
class KESTRO_API CTracingChannel : public CChannelFilter {
  public:
    CTracingChannel(std::unique_ptr<CCardChannel> inner, TraceCallback callback);
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;

  private:
    TraceCallback callback_;
};

// One exchange as a channel carried it.
struct RecordedExchange {
    std::vector<unsigned char> command;
    long rc;                              // the wrapped channel's status code
    std::vector<unsigned char> response;  // data then SW1 SW2; empty when rc is not 0
};

// Counts every exchange and, while recording, keeps its exact bytes, for tests and
// benchmarks. The record holds a VERIFY's PIN as sent: it is overwritten with zeros when
// cleared and when the channel is destroyed. Not recording, transmit allocates nothing.
class KESTRO_API CRecordingChannel : public CChannelFilter {
  public:
    explicit CRecordingChannel(std::unique_ptr<CCardChannel> inner, bool recording = true);
    ~CRecordingChannel() override;
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;

    void setRecording(bool recording) { recording_ = recording; }
    // Exchanges carried since construction, recorded or not.
    std::uint64_t count() const { return count_; }
    const std::vector<RecordedExchange>& exchanges() const { return exchanges_; }
    // The recorded commands alone, and as hex text ("00 A4 08 00 ...", nothing masked).
    std::vector<std::vector<unsigned char>> commands() const;
    std::vector<std::string> commandsHex() const;
    // Wipes and forgets the record (the count stays).
    void clear();

  private:
    bool recording_;
    std::uint64_t count_ = 0;
    std::vector<RecordedExchange> exchanges_;
};

// What a fault channel puts in place of one answer.
struct ChannelFault {
    std::size_t index = 0;                // the exchange it hits, counted from 0
    long error = 0;                       // non-zero: transmit fails with this code
    std::vector<unsigned char> response;  // otherwise: this answer (data then SW1 SW2)
};

// Replaces the answer to one exchange. The command still reaches the wrapped channel
// first, so the card behind it moves on as if its answer had been lost or changed on the
// way back; the wrapped channel's own error, if any, is replaced too.
class KESTRO_API CFaultChannel : public CChannelFilter {
  public:
    CFaultChannel(std::unique_ptr<CCardChannel> inner, ChannelFault fault);
    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;
    // Exchanges carried so far, the faulted one included.
    std::size_t count() const { return count_; }

  private:
    ChannelFault fault_;
    std::size_t count_ = 0;
};

}  // namespace KESTRO
