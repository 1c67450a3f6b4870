// Showing the card's certificate: a summary decoded with OpenSSL, or PEM text.
#pragma once

#include <string>

// False in a build without OpenSSL, where SummarizeCertificate is not available.
bool CanSummarizeCertificate();

// Subject, issuer, serial number, validity, key type and size, SHA-256 fingerprint, a
// "name: value" line each. Returns false with a reason in summary when the bytes are not
// a DER certificate.
bool SummarizeCertificate(const std::string& der, std::string& summary);

// The certificate as PEM text (base64 in lines of 64, between the PEM markers).
std::string ToPem(const std::string& der);
