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
    bool hasKeyUsage = false;
    bool digitalSignature = false;  // the key usage's bit, when it has one
    bool hasExtendedKeyUsage = false;
    std::vector<std::string> extendedKeyUsage;  // dotted OIDs, when it has one
};

// Parses exactly one DER certificate (der holds nothing after it). Returns false when the
// bytes are not one.
bool ParseCertificate(const std::string& der, ParsedCertificate& out);

// False when the platform's decoder cannot be loaded (an installation missing a part), so that
// a certificate it cannot read is not called malformed.
bool DecoderAvailable();

// Sets up the decoder now, once, as the first decode of a process would (loading it and its
// own start), so that a process that will decode can do it before a decode waits for it. Safe
// from any thread; a decode meanwhile waits for it to end.
void PrepareDecoder();

// True when der is one DER CRL.
bool IsCrl(const std::string& der);

// What the platform's verification found wrong with a chain, link by link; the verdict
// takes the first in this order.
enum class ChainProblem {
    NoPathToRoot,   // at the last link found: its issuer is none of the given certificates
    BadSignature,   // the link's signature does not verify with its issuer's key
    NotCa,          // the link issues certificates, but its basic constraints say it is no CA
    PathLength,     // the link's path length allows fewer CAs below it than there are
    NotTimeValid,   // now is outside the link's validity
    Revoked,        // a given CRL of the link's issuer lists it
    Other,          // anything else, in the platform's words (text)
    CrlNotCurrent,  // the given CRL of the link's issuer is past its next update, or not yet
};
struct ChainFinding {
    ChainProblem problem;
    std::size_t depth;  // 0: the certificate checked; its issuer 1; ...
    std::string text;   // for Other
};
struct ChainResult {
    std::vector<std::string> chain;  // DER, the certificate checked first, as far as it goes
    std::vector<ChainFinding> findings;
};

// Verifies the chain of leaf to one of roots (built with intermediates, never with a store
// of the system's) at now, each link against the CRLs of its issuer among crls. Every
// finding is reported, not only the first.
void VerifyChain(const std::string& leaf, const std::vector<std::string>& roots,
                 const std::vector<std::string>& intermediates,
                 const std::vector<std::string>& crls, std::int64_t now, ChainResult& out);

// The decoding above, as the OpenSSL module gives them (Linux): loaded by the first call that
// decodes, so that a process that decodes nothing never loads libcrypto. The module and the
// binary that loads it may each carry a C++ runtime of its own (cnstool and libcnsc do), so
// no memory changes hands: each result is the module's, copied by the caller, then given
// back to be freed.
struct Functions {
    void (*prepare)();  // OpenSSL's own start, and what its first certificate decode sets up
    const ParsedCertificate* (*parseCertificate)(const std::string& der);  // null: not one
    void (*freeCertificate)(const ParsedCertificate* parsed);
    bool (*isCrl)(const std::string& der);
    const ChainResult* (*verifyChain)(const std::string& leaf,
                                      const std::vector<std::string>& roots,
                                      const std::vector<std::string>& intermediates,
                                      const std::vector<std::string>& crls, std::int64_t now);
    void (*freeChain)(const ChainResult* result);
};

}  // namespace backend
}  // namespace cns::holder
