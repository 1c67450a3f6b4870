#include "SimulatedCard.h"

namespace cns_sim {

// The test certificate's DER bytes, generated at build time from data/demo-cert.der.
extern const unsigned char kDemoCertificate[];
extern const std::size_t kDemoCertificateSize;

const char* const kDemoPin = "12345";

std::string MakePersonalRecord(const std::vector<std::string>& fields) {
    std::size_t total = 6;
    std::string body;
    for (const std::string& field : fields) {
        const std::size_t n = field.size() > 255 ? 255 : field.size();
        const auto length = static_cast<unsigned char>(n);
        body += KESTRO::FormatHex(&length, 1);
        body.append(field, 0, n);
        total += 2 + n;
    }
    // The header's three pairs are summed by the reader, so a total up to 765 fits.
    std::string header;
    for (int pair = 0; pair < 3; ++pair) {
        const std::size_t part = total > 255 ? 255 : total;
        total -= part;
        const auto value = static_cast<unsigned char>(part);
        header = KESTRO::FormatHex(&value, 1) + header;
    }
    return header + body;
}

CardDescription DemoCard() {
    CardDescription card;
    PinRecord pin;
    pin.reference = kDemoPinReference;
    pin.value.assign(kDemoPin, kDemoPin + 5);
    pin.value.resize(8, 0xFF);  // the card stores the PIN padded, as it is presented
    card.pins.push_back(pin);

    FileRecord certificate;
    certificate.path = {0x3F00, 0x1100, 0x1101};
    certificate.contents.assign(kDemoCertificate, kDemoCertificate + kDemoCertificateSize);
    card.files.push_back(certificate);

    // A fictional holder.
    const std::string record = MakePersonalRecord({
        "DEMO0001",                      // issuer code
        "01012026",                      // issue date
        "31122035",                      // expiry date
        "ROSSI",                         // surname
        "MARIA",                         // given name
        "01011980",                      // date of birth
        "F",                             // sex
        "",                              // height
        "RSSMRA80A41H501Y",              // fiscal code
        "ITA",                           // citizenship
        "ROMA",                          // place of birth
        "VIA DELLE PROVE 1 00100 ROMA",  // address
    });
    FileRecord personal;
    personal.path = {0x3F00, 0x1100, 0x1102};
    personal.contents.assign(record.begin(), record.end());
    card.files.push_back(personal);
    return card;
}

}  // namespace cns_sim
