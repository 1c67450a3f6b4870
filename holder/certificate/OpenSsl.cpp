// The certificate backend on OpenSSL.
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

#include "Backend.h"
#include "CivilDate.h"

namespace cns::holder {
namespace backend {
namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

std::string OidText(const ASN1_OBJECT* object) {
    char text[128];
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text) : std::string();
}

bool ReadName(const X509_NAME* name, std::vector<NameAttribute>& out) {
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        NameAttribute attribute;
        attribute.oid = OidText(X509_NAME_ENTRY_get_object(entry));
        attribute.set = X509_NAME_ENTRY_set(entry);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (length < 0) {
            return false;
        }
        std::unique_ptr<unsigned char, Free> owned(utf8);
        attribute.value.assign(reinterpret_cast<const char*>(utf8),
                               static_cast<std::size_t>(length));
        out.push_back(attribute);
    }
    return true;
}

bool ReadTime(const ASN1_TIME* time, std::int64_t& seconds) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
        return false;
    }
    seconds = UnixSeconds({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday}, parts.tm_hour,
                          parts.tm_min, parts.tm_sec);
    return true;
}

}  // namespace

bool ParseCertificate(const std::string& der, ParsedCertificate& out) {
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    std::unique_ptr<X509, Free> certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!certificate || p != start + der.size()) {
        return false;
    }
    X509* x = certificate.get();
    if (!ReadName(X509_get_subject_name(x), out.subject) ||
        !ReadName(X509_get_issuer_name(x), out.issuer) ||
        !ReadTime(X509_get0_notBefore(x), out.notBefore) ||
        !ReadTime(X509_get0_notAfter(x), out.notAfter)) {
        return false;
    }
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    out.serial.assign(reinterpret_cast<const char*>(serial->data),
                      static_cast<std::size_t>(serial->length));

    ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR* parameters = nullptr;
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, &parameters,
                               X509_get_X509_PUBKEY(x)) == 1) {
        out.keyAlgorithm = OidText(algorithm);
        int type = V_ASN1_UNDEF;
        const void* value = nullptr;
        X509_ALGOR_get0(nullptr, &type, &value, parameters);
        if (type == V_ASN1_OBJECT) {
            out.keyCurve = OidText(static_cast<const ASN1_OBJECT*>(value));
        }
    }
    const EVP_PKEY* key = X509_get0_pubkey(x);
    const int bits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
    out.keyBits = bits > 0 ? static_cast<unsigned>(bits) : 0;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1) {
        return false;
    }
    out.sha256.assign(reinterpret_cast<const char*>(digest), digestSize);
    return true;
}

}  // namespace backend
}  // namespace cns::holder
