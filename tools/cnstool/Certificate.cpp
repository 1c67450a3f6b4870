/*
 * Turns a certificate's DER bytes into text for display, as a decoded summary or as PEM. The
 * summary exists in two builds, chosen by CNSTOOL_HAVE_OPENSSL, and the one without OpenSSL just
 * refuses with a reason. ToPem stands outside that choice and encodes base64 by hand, so it works
 * in both. In the OpenSSL build the name and time helpers print into a memory BIO, which Drain
 * copies into a string before the BIO is freed.
 */
#include "Certificate.h"

#if defined(CNSTOOL_HAVE_OPENSSL)
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "KESTRO.h"
#endif

#if defined(CNSTOOL_HAVE_OPENSSL)
namespace {

// One deleter serves the three OpenSSL types: the pointer's type picks the overload.
struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// What a memory BIO holds.
std::string Drain(BIO* bio) {
    // The pointer obtained here still belongs to the BIO, hence the copy. A size of zero or less
    // gives an empty string without touching data.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string NameText(const X509_NAME* name) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    // The RFC 2253 form lists the name from its last part to its first: C=IT followed by CN=X
    // prints as CN=X,C=IT.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    return Drain(bio.get());
}

std::string TimeText(const ASN1_TIME* time) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    ASN1_TIME_print(bio.get(), time);
    return Drain(bio.get());
}

std::string KeyText(X509* certificate) {
    // This call returns a reference of our own, which must be freed. A key OpenSSL cannot decode
    // makes the line "unknown" and leaves the rest of the summary intact.
    std::unique_ptr<EVP_PKEY, Free> key(X509_get_pubkey(certificate));
    if (!key) {
        return "unknown";
    }
    const int id = EVP_PKEY_get_base_id(key.get());
    const char* type = id == EVP_PKEY_RSA       ? "RSA"
                       : id == EVP_PKEY_EC      ? "EC"
                       : id == EVP_PKEY_DSA     ? "DSA"
                       : id == EVP_PKEY_ED25519 ? "Ed25519"
                                                : OBJ_nid2sn(id);
    return std::string(type != nullptr ? type : "unknown") + " " +
           std::to_string(EVP_PKEY_get_bits(key.get())) + " bits";
}

}  // namespace

bool SummarizeCertificate(const std::string& der, std::string& summary) {
    // d2i_X509 advances the pointer it is given, so it gets this copy.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, Free> certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!certificate) {
        summary = "the card's certificate file does not hold a DER certificate";
        return false;
    }
    X509* x = certificate.get();
    // The get0 results point into x, so they are not freed and are valid while certificate lives.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    X509_digest(x, EVP_sha256(), digest, &digestSize);
    summary = "Subject:       " + NameText(X509_get_subject_name(x)) + "\n" +
              "Issuer:        " + NameText(X509_get_issuer_name(x)) + "\n" + "Serial number: " +
              KESTRO::FormatHex(serial->data, static_cast<std::size_t>(serial->length), "") + "\n" +
              "Valid from:    " + TimeText(X509_get0_notBefore(x)) + "\n" +
              "Valid until:   " + TimeText(X509_get0_notAfter(x)) + "\n" +
              "Key:           " + KeyText(x) + "\n" +
              "SHA-256:       " + KESTRO::FormatHex(digest, digestSize, ":") + "\n";
    return true;
}

bool CanSummarizeCertificate() {
    return true;
}
#else
bool CanSummarizeCertificate() {
    return false;
}

bool SummarizeCertificate(const std::string&, std::string& summary) {
    summary = "this cnstool was built without OpenSSL";
    return false;
}
#endif

std::string ToPem(const std::string& der) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::size_t n = der.size() - i < 3 ? der.size() - i : 3;
        unsigned int group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the
            // earlier bytes of the group.
            group = (group << 8) | (j < n ? static_cast<unsigned char>(der[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // n input bytes give n + 1 characters, then padding. The single byte 0x4D makes group
            // 0x4D0000, whose first two indices are 19 and 16: "TQ==".
            body += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) {
        out += body.substr(i, 64) + "\n";
    }
    return out + "-----END CERTIFICATE-----\n";
}
