// The issuers a user trusts, and the card's certificate checked against them: a chain to one
// of the given roots, valid at a moment, its links not revoked by a given CRL, the card's
// certificate fit for signing in to a service. Verified with OpenSSL on Linux and with the
// platform's CryptoAPI chain engine on Windows; both give the same verdict and detail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Holder.h"

namespace cns::holder {

struct TrustStore {
    std::vector<std::string> roots;          // DER; self-signed: where a chain may end
    std::vector<std::string> intermediates;  // DER; the others given, to build chains with
    std::vector<std::string> crls;           // DER
};

// Reads the certificates of caPath (a PEM or DER file, or a folder of such files; a file in
// the folder that holds no certificate is passed over) and the CRLs of crlPaths (each a PEM
// or DER file). Returns false, with why in error, when a file cannot be read, caPath gives
// no certificate, or a CRL file holds no CRL.
bool LoadTrust(const std::string& caPath, const std::vector<std::string>& crlPaths,
               TrustStore& trust, std::string& error);

// certificate_chain_valid: passed when the certificate's chain to one of trust's roots is
// valid at now (signatures, each link's validity, the CAs' basic constraints and path
// lengths), no given CRL revokes a link, its key usage (when present) permits digital
// signature and its extended key usage (when present) includes client authentication.
// Not applicable without trust (nullptr), without a decoded certificate, and when a CRL
// that would judge a link is out of date (and nothing failed). now: seconds since 1970 UTC.
Check CheckCertificateChain(const CertificateStatus& certificate, const TrustStore* trust,
                            std::int64_t now);

}  // namespace cns::holder
