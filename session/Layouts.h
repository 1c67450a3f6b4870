// The layouts of the card's files across its batches: where each batch keeps the certificate
// and the personal-data record, and how a session finds the one a card has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KESTROChannels.h"

namespace cns {

// One layout: how to enter it and how to select each file there, as command APDUs.
struct Layout {
    const char* name;
    std::vector<unsigned char> enter;        // sent before each SELECT; empty: nothing
    std::vector<unsigned char> certificate;  // SELECT of the certificate's EF
    std::vector<unsigned char> personal;     // SELECT of the personal-data EF
};

// Every layout, "classic" first: CCNS's own SELECTs by path from the MF. A new batch is a
// new row.
const std::vector<Layout>& Layouts();

// One command that finding the layout sent, and the card's answer: what a diagnosis shows.
struct LayoutProbe {
    const char* layout;                  // the row's name
    const char* step;                    // "enter", "certificate", "personal data"
    std::vector<unsigned char> command;  // as sent
    long rc = 0;                         // the channel's code
    std::uint16_t sw = 0;                // rc 0: the status word (0: the answer had none)
    std::vector<unsigned char> data;     // rc 0: the answer's data (an application's FCI)
};

// Between CCNS and the card: CCNS's classic SELECT of a file becomes the SELECT of the
// card's layout. While the layout is not known, the classic SELECT goes first; when it
// answers not found or not supported (6A82, 6A86, 6D00, 6E00), each next row is tried with
// one probe (its first command); the first that answers is kept until a reconnect. When no
// row finds the file, the classic SELECT's answer is returned.
class LayoutChannel : public KESTRO::CChannelFilter {
  public:
    LayoutChannel(std::unique_ptr<KESTRO::CCardChannel> inner, KESTRO::TraceCallback trace);

    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override;
    long reconnect() override;

    // The layout's name, or "" while no SELECT found it.
    std::string name() const;
    // Every command sent to find the layout since the channel was made or last
    // reconnected (when the search starts again).
    const std::vector<LayoutProbe>& probes() const { return probes_; }

  private:
    long send(const std::vector<unsigned char>& command, unsigned char* response,
              std::size_t capacity, std::size_t* responseLength);
    long probe(bool certificate, unsigned char* response, std::size_t capacity,
               std::size_t* responseLength);
    // send, recorded as a probe of a row's step.
    long sendProbe(std::size_t row, const char* step, const std::vector<unsigned char>& command,
                   unsigned char* response, std::size_t capacity, std::size_t* responseLength);
    void found(std::size_t row);

    KESTRO::TraceCallback trace_;
    std::size_t row_;  // Layouts()'s row, or kUnknown
    std::vector<LayoutProbe> probes_;
};

}  // namespace cns
