// Showing the card's certificate: a summary decoded with OpenSSL, or PEM text.
#pragma once

#include <string>

// Subject, issuer, serial number, validity, key type and size, SHA-256 fingerprint, a
// "name: value" line each. Returns false with a reason in summary when the bytes are not
// a DER certificate.
bool SummarizeCertificate(const std::string& der, std::string& summary);

// The certificate as PEM text.
std::string ToPem(const std::string& der);
