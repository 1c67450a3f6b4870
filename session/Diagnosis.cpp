/*
 * Gathers through an open session what can be told of a card without its holder's data, and
 * decodes the answer to reset from its bytes alone. Diagnose reads the certificate, then the
 * record, and copies the layout probes last, because those reads are what sets off the search for
 * the files. A refusal by the card is stored as a finding and the work goes on; any other error
 * ends it at once.
 */
#include "Diagnosis.h"

#include <algorithm>

#include "Certificate.h"
#include "CNS.h"

namespace cns {

namespace {

// The card answered, refusing: the diagnosis tells it and goes on.
bool Refused(long rc) {
    return KESTRO::IsStatusWord(rc) || rc == CNS_E_NO_STATUS_WORD;
}

constexpr std::size_t kRecordHeader = 6;  // the record's total length, in hex digits
constexpr std::size_t kFieldHeader = 2;   // each field's length

}  // namespace

AtrInfo DecodeAtr(const std::vector<unsigned char>& atr) {
    AtrInfo info;
    if (atr.size() < 2 || (atr[0] != 0x3B && atr[0] != 0x3F)) {
        return info;
    }
    const std::size_t historical = atr[1] & 0x0F;
    unsigned indicators = atr[1] >> 4;  // which of TAi, TBi, TCi, TDi follow
    std::size_t i = 2;
    bool checked = false;  // a protocol other than T=0 is named: TCK follows
    // Each round skips the announced TAi to TCi, then reads TDi for the next round's indicators.
    // With 3B 80 80 01 01, TD1 = 80 names T=0 and announces TD2 = 01, which names T=1 and ends the
    // loop at i = 4, the TCK.
    for (;;) {
        for (const unsigned bit : {1u, 2u, 4u}) {
            i += (indicators & bit) != 0 ? 1 : 0;
        }
        if ((indicators & 8u) == 0) {
            break;
        }
        if (i >= atr.size()) {
            return info;
        }
        const int protocol = atr[i] & 0x0F;
        indicators = atr[i] >> 4;
        ++i;
        checked = checked || protocol != 0;
        if (protocol != 15 &&  // T=15 names global bytes, no protocol
            std::find(info.protocols.begin(), info.protocols.end(), protocol) ==
                info.protocols.end()) {
            info.protocols.push_back(protocol);
        }
    }
    if (info.protocols.empty()) {
        info.protocols.push_back(0);  // no TD1: T=0 alone
    }
    // The loop steps over TAi to TCi without a bounds check, so i may already lie past the end;
    // this test must precede the iterator arithmetic.
    if (i + historical > atr.size()) {
        return info;
    }
    info.historical.assign(atr.begin() + static_cast<std::ptrdiff_t>(i),
                           atr.begin() + static_cast<std::ptrdiff_t>(i + historical));
    i += historical;
    if (checked) {
        if (i >= atr.size()) {
            return info;
        }
        unsigned char sum = 0;  // T0 up to TCK give 00
        for (std::size_t j = 1; j <= i; ++j) {
            sum = static_cast<unsigned char>(sum ^ atr[j]);
        }
        info.check = sum == 0 ? AtrInfo::Check::Right : AtrInfo::Check::Wrong;
        ++i;
    }
    info.wellFormed = i == atr.size();
    // The order matters: a right TCK after the TD1 that 8n announces proves at least four bytes,
    // so atr[2] and atr[3] can be read.
    info.contactless = info.wellFormed && info.check == AtrInfo::Check::Right && atr[0] == 0x3B &&
                       (atr[1] & 0xF0) == 0x80 && atr[2] == 0x80 && atr[3] == 0x01 &&
                       atr.size() == 5 + historical;
    return info;
}

long Diagnose(CardSession& session, Diagnosis& diagnosis) {
    diagnosis = Diagnosis{};
    diagnosis.reader = session.ReaderName();
    diagnosis.atr = session.Atr();
    diagnosis.atrInfo = DecodeAtr(diagnosis.atr);

    std::string der;
    diagnosis.certificateRc = session.ReadCertificate(der);
    if (diagnosis.certificateRc != 0 && !Refused(diagnosis.certificateRc)) {
        return diagnosis.certificateRc;
    }
    diagnosis.certificateSize = der.size();
    if (diagnosis.certificateRc == 0) {
        holder::CertificateInfo info;
        if (holder::DecodeCertificate(der, info, diagnosis.certificateProblem)) {
            diagnosis.issuer = info.issuerWithoutHolder;
            diagnosis.notBefore = info.notBefore;
            diagnosis.notAfter = info.notAfter;
            diagnosis.key = info.key;
            diagnosis.sha256 = info.sha256;
        }
    }

    std::string raw;
    diagnosis.recordRc = session.ReadRecordRaw(raw);
    if (diagnosis.recordRc != 0 && !Refused(diagnosis.recordRc)) {
        return diagnosis.recordRc;
    }
    diagnosis.recordFileSize = raw.size();
    if (diagnosis.recordRc == 0) {
        // A second read: the raw bytes give the file's size and padding, this one the fields, and
        // its result code replaces the first one's.
        const RecordRead record = session.ReadRecord();  // the library's split
        if (record.rc != 0 && !Refused(record.rc)) {
            return record.rc;
        }
        diagnosis.recordRc = record.rc;
        diagnosis.malformed = record.malformed;
        // Fields of 5 and 0 characters give 6 + (2 + 5) + (2 + 0) = 15.
        diagnosis.recordSize = kRecordHeader;
        for (const std::string& field : record.fields) {
            diagnosis.fieldLengths.push_back(field.size());
            diagnosis.recordSize += kFieldHeader + field.size();
        }
        if (record.ok()) {
            // The size test comes first so that the iterator stays within raw; a record that fills
            // raw exactly has no padding and counts as zero.
            diagnosis.paddingZero =
                diagnosis.recordSize <= raw.size() &&
                std::all_of(raw.begin() + static_cast<std::ptrdiff_t>(diagnosis.recordSize),
                            raw.end(), [](char c) { return c == '\0'; });
        }
    }
    diagnosis.probes = session.LayoutProbes();
    diagnosis.layout = session.LayoutName();
    return 0;
}

}  // namespace cns
