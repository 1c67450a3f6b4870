// The card's certificate: what it says about the holder, and its summary for a person.
// Decoded with OpenSSL on Linux and with the platform's CryptoAPI on Windows; both give the
// same CertificateInfo, so the summary reads the same on both.
#pragma once

#include <cstdint>
#include <string>

namespace cns::holder {

struct CertificateInfo {
    std::string subject;  // the subject name, RFC 2253 text ("CN=ROSSI MARIA,O=...,C=IT")
    std::string issuer;   // the issuer name, the same way
    // The issuer without what names the holder: each of its attributes that the subject
    // holds too (a self-signed certificate's issuer is its subject), other than C, O and OU,
    // and any that holds one of the subject's values other than its C, O and OU, or a word of
    // the subject's with a fiscal code's shape, given as "TYPE=(the subject's)".
    std::string issuerWithoutHolder;
    std::string serialNumber;  // the certificate's serial number in hex, "1A2B3C4D"
    std::string holderName;    // the subject's surname and given name, else its common name
    // The fiscal code the subject carries: its serialNumber attribute ("IT:" taken off) or
    // the start of its common name up to a "/"; empty when it carries none.
    std::string fiscalCode;
    std::int64_t notBefore = 0;  // validity, seconds since 1970 UTC
    std::int64_t notAfter = 0;
    std::string key;     // "RSA 2048 bits"
    std::string sha256;  // fingerprint of the DER bytes, "AB:CD:..."
};

// Why der is not exactly one DER X.509 certificate ("it does not start with a DER SEQUENCE",
// "bytes follow the end its DER header gives", "it is not an X.509 certificate", ...), or
// nullptr when it is one. "the certificate module cannot be loaded" when the decoder is missing
// from the installation, whatever the bytes.
const char* CertificateProblem(const std::string& der);

// Why der is not exactly one DER SEQUENCE whose header gives exactly its length and which holds
// a certificate's three elements (SEQUENCE, SEQUENCE, BIT STRING), or nullptr: what can be
// told without decoding it (the reasons above; "it is not an X.509 certificate" for the
// elements).
const char* FramingProblem(const std::string& der);

// False when this installation cannot decode certificates: its decoding module is missing.
bool CanDecodeCertificates();

// Sets up the certificate decoder now, as the first decode of a process would (with OpenSSL,
// loading libcrypto and its decoders: some 10 million instructions), so that a program that
// will decode can pay it before anyone waits: watch, while it opens the readers. Safe from any
// thread; a decode meanwhile waits for it to end.
void PrepareCertificateDecoder();

// Decodes a DER certificate. Returns false, with CertificateProblem's reason in problem, when
// the bytes are not exactly one.
bool DecodeCertificate(const std::string& der, CertificateInfo& info, std::string& problem);

// "Subject:       ...", a line each: subject, issuer, serial number, validity, holder and
// fiscal code (when the subject carries them), key, SHA-256 fingerprint.
std::string CertificateSummary(const CertificateInfo& info);

// "2026-01-01T00:00:00Z".
std::string IsoTime(std::int64_t seconds);

// The certificate as PEM text (base64 in lines of 64, between the PEM markers).
std::string ToPem(const std::string& der);

}  // namespace cns::holder
