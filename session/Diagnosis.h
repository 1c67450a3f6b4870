// A diagnosis of a card: what someone who supports a card of a new batch needs to see (its
// reader, its ATR, where its files lie, their sizes and shapes) and nothing of its holder:
// no field's value, no subject, no serial number, no fiscal code. Reading it changes
// nothing on the card: no VERIFY, only SELECT and READ BINARY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CardSession.h"
#include "Layouts.h"

namespace cns {

// An answer to reset decoded (ISO/IEC 7816-3).
struct AtrInfo {
    bool wellFormed = false;     // the bytes are exactly the ATR that its T0 and TDi announce
    std::vector<int> protocols;  // offered, in order: 0 for T=0, 1 for T=1, ...
    std::vector<unsigned char> historical;                        // the historical bytes
    enum class Check { None, Right, Wrong } check = Check::None;  // TCK
    // The form a PC/SC reader gives a contactless card: 3B 8n 80 01, n historical bytes,
    // TCK (3B 80 80 01 01 with none).
    bool contactless = false;
};

AtrInfo DecodeAtr(const std::vector<unsigned char>& atr);

struct Diagnosis {
    std::string reader;              // "" for a card without a reader (simulated)
    std::vector<unsigned char> atr;  // empty when not known
    AtrInfo atrInfo;
    std::vector<LayoutProbe> probes;  // every command sent to find the layout
    std::string layout;               // "" when none found the files

    long certificateRc = 0;           // its read's result code (a refusal)
    std::size_t certificateSize = 0;  // the bytes read
    std::string certificateProblem;   // not empty: why the bytes are no certificate
    std::string issuer;               // CertificateInfo::issuerWithoutHolder
    std::int64_t notBefore = 0;       // validity, seconds since 1970 UTC
    std::int64_t notAfter = 0;
    std::string key;     // "RSA 2048 bits"
    std::string sha256;  // "AB:CD:..."

    long recordRc = 0;                      // the record's read (a refusal)
    std::size_t recordFileSize = 0;         // the bytes read of its file (at most 400)
    Malformed malformed = Malformed::None;  // recordRc 0: whether it split
    std::vector<std::size_t> fieldLengths;  // split: each field's length
    std::size_t recordSize = 0;             // split: its header and fields' bytes
    bool paddingZero = true;                // split: the bytes after them are all zero
};

// Reads the certificate and the personal-data record (raw, then split by the library) and
// gathers what the diagnosis holds; the values read are dropped.
//   out: diagnosis. Returns 0, or the error of a read that is not the card's refusal (a
//   connection error: nothing to report then); refusals are in the diagnosis.
long Diagnose(CardSession& session, Diagnosis& diagnosis);

}  // namespace cns
