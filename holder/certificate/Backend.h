// What a platform's crypto library reads out of a DER certificate. Everything derived from
// it (names as text, the holder's fiscal code, the summary) is built once, in Certificate.cpp,
// so that every platform shows the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cns::holder {
namespace backend {

struct NameAttribute {
    std::string oid;    // dotted, "2.5.4.3"
    std::string value;  // UTF-8
    int set = 0;        // the index of its relative distinguished name, in encoded order
};

struct ParsedCertificate {
    std::vector<NameAttribute> subject;  // in encoded order
    std::vector<NameAttribute> issuer;
    std::string serial;          // the serial number's bytes, most significant first
    std::int64_t notBefore = 0;  // seconds since 1970 UTC
    std::int64_t notAfter = 0;
    std::string keyAlgorithm;  // dotted OID of the public key's algorithm
    std::string keyCurve;      // an elliptic-curve key's named curve, dotted; else empty
    unsigned keyBits = 0;      // 0 when the platform cannot tell
    std::string sha256;        // the 32 bytes of the fingerprint
};

// Parses exactly one DER certificate (der holds nothing after it). Returns false when the
// bytes are not one.
bool ParseCertificate(const std::string& der, ParsedCertificate& out);

}  // namespace backend
}  // namespace cns::holder
