#include "DemoCard.h"

#include "CnsFiles.h"
#include "PersonalRecord.h"

namespace cns::sim {

// The test certificate's DER bytes, generated at build time from data/demo-cert.der.
extern const unsigned char kDemoCertificate[];
extern const std::size_t kDemoCertificateSize;

const char* const kDemoPin = "12345";
const char* const kDemoPuk = "12345678";

CardDescription DemoCard() {
    CardDescription card;
    PinRecord pin;
    pin.reference = kDemoPinReference;
    pin.value.assign(kDemoPin, kDemoPin + 5);
    pin.value.resize(8, 0xFF);  // the card stores the PIN padded, as it is presented
    pin.puk.assign(kDemoPuk, kDemoPuk + 8);
    card.pins.push_back(pin);

    FileRecord certificate;
    certificate.path = files::FilePath(files::kCertificateEf);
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
    personal.path = files::FilePath(files::kPersonalDataEf);
    personal.contents.assign(record.begin(), record.end());
    card.files.push_back(personal);
    return card;
}

}  // namespace cns::sim
