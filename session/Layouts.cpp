/*
 * Rewrites the two classic file SELECTs on their way to the card, so that the caller can send the
 * same commands whatever the card's layout. transmit passes other commands through; for these two
 * it uses the row already known, or hands over to probe, which tries the rows in order, logs each
 * exchange through sendProbe and settles the row through found. The shared state is row_: once
 * set, it steers later SELECTs until reconnect clears it together with the log.
 */
#include "Layouts.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "CnsFiles.h"
#include "KESTROIso7816.h"

namespace cns {

namespace {

constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

// The application of the 2025 cards (also the 2022 cards over the contactless interface).
const unsigned char kApplicationId[] = {0xA0, 0x00, 0x00, 0x05, 0x30, 0x00,
                                        0x0B, 0x10, 0x40, 0x01, 0x02, 0x1A};

// The size is taken before the insertion, so Lc counts the data alone: the 12-byte application
// identifier gives 0C. It is a single byte, so data must not exceed 255 bytes.
std::vector<unsigned char> Select(unsigned char p1, std::vector<unsigned char> data) {
    data.insert(data.begin(),
                {0x00, KESTRO::kInsSelect, p1, 0x00, static_cast<unsigned char>(data.size())});
    return data;
}

std::vector<unsigned char> ClassicSelect(std::uint16_t ef) {
    const auto path = files::SelectPath(ef);
    return Select(KESTRO::kSelectByPathFromMf, {path.begin(), path.end()});
}

// Joins the last two bytes, so 6A 82 gives 0x6A82. The 0 for a shorter answer is neither Selected
// nor NotFound, so probe does not go on to other rows after it.
std::uint16_t StatusWord(const unsigned char* response, std::size_t length) {
    if (length < KESTRO::kStatusWordSize) {
        return 0;
    }
    return static_cast<std::uint16_t>((response[length - 2] << 8) | response[length - 1]);
}

bool Selected(std::uint16_t sw) {
    return sw == KESTRO::kSwOk || (sw >> 8) == KESTRO::kSw1MoreData;
}

// Only these answers to the classic SELECT start a search of the other rows; any other refusal,
// such as 6982, goes back to the caller as it is.
bool NotFound(std::uint16_t sw) {
    return sw == KESTRO::kSwFileNotFound || sw == KESTRO::kSwWrongP1P2 ||
           sw == KESTRO::kSwInsNotSupported || sw == KESTRO::kSwClaNotSupported;
}

}  // namespace

const std::vector<Layout>& Layouts() {
    // Row positions carry meaning: transmit and probe take the first row as the commands the
    // caller sends, and a channel stores its row as an index into this list.
    static const std::vector<Layout> rows = {
        {"classic",
         {},
         ClassicSelect(files::kCertificateEf),
         ClassicSelect(files::kPersonalDataEf)},
        {"application",
         Select(KESTRO::kSelectByDfName, {std::begin(kApplicationId), std::end(kApplicationId)}),
         Select(KESTRO::kSelectByPathFromCurrentDf, {0xDA, 0x01, 0xC0, 0x01}),
         Select(KESTRO::kSelectByPathFromCurrentDf, {0x11, 0x00, 0x11, 0x02})},
    };
    return rows;
}

LayoutChannel::LayoutChannel(std::unique_ptr<KESTRO::CCardChannel> inner,
                             KESTRO::TraceCallback trace)
    : CChannelFilter(std::move(inner)), trace_(std::move(trace)), row_(kUnknown) {}

std::string LayoutChannel::name() const {
    return row_ == kUnknown ? std::string() : Layouts()[row_].name;
}

// Both are cleared before the inner call, so a reconnect that fails also leaves the layout to be
// searched for again.
long LayoutChannel::reconnect() {
    row_ = kUnknown;  // a reset card, or another one: found again
    probes_.clear();
    return CChannelFilter::reconnect();
}

// probe may call this twice for one row, after entering and after the file's SELECT; the
// comparison keeps the trace to one line.
void LayoutChannel::found(std::size_t row) {
    if (row_ != row && trace_) {
        trace_(std::string("layout ") + Layouts()[row].name);
    }
    row_ = row;
}

// The qualified call matters: a plain transmit would come back to this class's override, and a
// classic SELECT sent by probe would start probe again without end.
long LayoutChannel::send(const std::vector<unsigned char>& command, unsigned char* response,
                         std::size_t capacity, std::size_t* responseLength) {
    return CChannelFilter::transmit(command.data(), command.size(), response, capacity,
                                    responseLength);
}

long LayoutChannel::transmit(const unsigned char* command, std::size_t commandLength,
                             unsigned char* response, std::size_t capacity,
                             std::size_t* responseLength) {
    const Layout& classic = Layouts().front();
    const auto is = [&](const std::vector<unsigned char>& select) {
        return commandLength == select.size() && std::equal(select.begin(), select.end(), command);
    };
    const bool certificate = is(classic.certificate);
    // The match is on the whole command, byte for byte. Row 0 needs no rewriting, since its
    // SELECTs are the ones that arrive.
    if ((!certificate && !is(classic.personal)) || row_ == 0) {
        return CChannelFilter::transmit(command, commandLength, response, capacity, responseLength);
    }
    if (row_ == kUnknown) {
        return probe(certificate, response, capacity, responseLength);
    }
    const Layout& layout = Layouts()[row_];
    // The file SELECTs of such a row are relative to the current DF, so the application is entered
    // anew each time, whatever was selected in between.
    if (!layout.enter.empty()) {
        const long rc = send(layout.enter, response, capacity, responseLength);
        // When entering is refused, its answer stays in response and the caller receives it as the
        // answer to its own SELECT.
        if (rc != 0 || !Selected(StatusWord(response, *responseLength))) {
            return rc;
        }
    }
    return send(certificate ? layout.certificate : layout.personal, response, capacity,
                responseLength);
}

long LayoutChannel::sendProbe(std::size_t row, const char* step,
                              const std::vector<unsigned char>& command, unsigned char* response,
                              std::size_t capacity, std::size_t* responseLength) {
    const long rc = send(command, response, capacity, responseLength);
    LayoutProbe probe{Layouts()[row].name, step, command, rc, 0, {}};
    if (rc == 0) {
        probe.sw = StatusWord(response, *responseLength);
        if (*responseLength > KESTRO::kStatusWordSize) {
            probe.data.assign(response, response + *responseLength - KESTRO::kStatusWordSize);
        }
    }
    // Failed sends are logged too, with sw 0 and no data.
    probes_.push_back(std::move(probe));
    return rc;
}

long LayoutChannel::probe(bool certificate, unsigned char* response, std::size_t capacity,
                          std::size_t* responseLength) {
    const char* const step = certificate ? "certificate" : "personal data";
    const Layout& classic = Layouts().front();
    long rc = sendProbe(0, step, certificate ? classic.certificate : classic.personal, response,
                        capacity, responseLength);
    const std::uint16_t classicSw = StatusWord(response, *responseLength);
    if (rc != 0 || !NotFound(classicSw)) {
        if (rc == 0 && Selected(classicSw)) {
            found(0);
        }
        return rc;
    }
    for (std::size_t row = 1; row < Layouts().size(); ++row) {
        const Layout& layout = Layouts()[row];
        const bool enters = !layout.enter.empty();
        if (enters) {  // the probe: entering the row's application
            rc = sendProbe(row, "enter", layout.enter, response, capacity, responseLength);
            if (rc != 0) {
                return rc;
            }
            if (!Selected(StatusWord(response, *responseLength))) {
                continue;
            }
            // Entering is enough to settle the row, even if the file then proves missing; later
            // SELECTs go straight to this row.
            found(row);
        }
        rc = sendProbe(row, step, certificate ? layout.certificate : layout.personal, response,
                       capacity, responseLength);
        if (rc != 0) {
            return rc;
        }
        if (Selected(StatusWord(response, *responseLength))) {
            found(row);
            return 0;
        }
        // A row without an enter command proves nothing by failing, so the search would go on to
        // the next one.
        if (enters) {
            break;  // the card has this application, without the file
        }
    }
    // Later probes have overwritten response, so the classic answer is rebuilt from the saved
    // word: 0x6A82 becomes 6A, 82. The caller sees an ordinary file-not-found, with 0 as the
    // channel's code.
    response[0] = static_cast<unsigned char>(classicSw >> 8);
    response[1] = static_cast<unsigned char>(classicSw & 0xFF);
    *responseLength = KESTRO::kStatusWordSize;
    return 0;
}

}  // namespace cns
