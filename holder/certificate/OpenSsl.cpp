// The certificate backend on OpenSSL: the module libcnsholder-openssl, which cnsholder loads
// on first use (OpenSslModule.cpp); only cns_holder_openssl_prepared is seen from outside.
#include <openssl/asn1.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "Backend.h"
#include "CivilDate.h"

namespace cns::holder {
namespace backend {
namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_CRL* x) const { X509_CRL_free(x); }
    void operator()(X509_STORE* x) const { X509_STORE_free(x); }
    void operator()(X509_STORE_CTX* x) const { X509_STORE_CTX_free(x); }
    void operator()(STACK_OF(X509) * x) const { sk_X509_pop_free(x, X509_free); }
    void operator()(EXTENDED_KEY_USAGE* x) const { EXTENDED_KEY_USAGE_free(x); }
    void operator()(EVP_PKEY* x) const { EVP_PKEY_free(x); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// Works for the types Free has an overload for; another type needs one there first. The overload
// for a stack frees the certificates in it too.
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Exactly one DER object of the type d2i reads, or nullptr.
template <typename T, typename D2i>
Owned<T> Decode(const std::string& der, D2i d2i) {
    // start is kept because d2i moves p past the bytes it has read.
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* p = start;
    Owned<T> object(d2i(nullptr, &p, static_cast<long>(der.size())));
    // Equality means that nothing follows the object. With 500 bytes of certificate and one stray
    // byte, p stops at 500 of 501, the object is freed and the result is nullptr.
    return object && p == start + der.size() ? std::move(object) : nullptr;
}

std::string Der(X509* x) {
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d allocates the buffer itself and leaves bytes at its start, so the
    // buffer has to be freed here.
    const int length = i2d_X509(x, &bytes);
    if (length <= 0) {
        return std::string();
    }
    Owned<unsigned char> owned(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Folds OpenSSL's many codes into the backend's few problems. What falls to Other is still told
// apart by the error text that is stored with the finding.
ChainProblem ProblemOf(int error) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return ChainProblem::NoPathToRoot;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
            return ChainProblem::BadSignature;
        case X509_V_ERR_INVALID_CA:
            return ChainProblem::NotCa;
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return ChainProblem::PathLength;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return ChainProblem::NotTimeValid;
        case X509_V_ERR_CERT_REVOKED:
            return ChainProblem::Revoked;
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
            return ChainProblem::CrlNotCurrent;
        default:
            return ChainProblem::Other;
    }
}

// Goes on after each error, so that every one is seen; a link without a given CRL of its
// issuer is simply not checked for revocation.
int CollectFinding(int ok, X509_STORE_CTX* context) {
    const int error = X509_STORE_CTX_get_error(context);
    // OpenSSL also calls this with ok set to 1 for steps that passed, and those are no findings.
    if (ok == 0 && error != X509_V_ERR_UNABLE_TO_GET_CRL) {
        auto* result = static_cast<ChainResult*>(X509_STORE_CTX_get_app_data(context));
        const int depth = X509_STORE_CTX_get_error_depth(context);
        result->findings.push_back({ProblemOf(error),
                                    static_cast<std::size_t>(depth < 0 ? 0 : depth),
                                    X509_verify_cert_error_string(error)});
    }
    // Returning 1 tells OpenSSL to carry on as if the step had passed, so X509_verify_cert can
    // succeed although problems were found. The findings are the verdict, not its return value.
    return 1;
}

std::string OidText(const ASN1_OBJECT* object) {
    char text[128];
    // The last argument asks for dotted digits even where OpenSSL knows a name. The return value
    // is the full length needed, so text of 128 characters or more gives an empty string and not a
    // cut one.
    const int n = OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text) : std::string();
}

// Appends the entries in order. OpenSSL keeps them in one flat list and numbers the RDN each
// belongs to, so attributes of a multi-valued RDN share a set. After a failure the entries read so
// far stay in out.
bool ReadName(const X509_NAME* name, std::vector<NameAttribute>& out) {
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        NameAttribute attribute;
        attribute.oid = OidText(X509_NAME_ENTRY_get_object(entry));
        attribute.set = X509_NAME_ENTRY_set(entry);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // Tested before owned takes the buffer, as there is one to free only on success.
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

// A library context of no algorithms (the null provider only), to read certificates in:
// d2i_X509 decodes the public key on the way, and the first such decoding of a process fetches
// every key decoder and key type OpenSSL has (some 6 million instructions, more than a card's
// APDUs) though only the key's size is wanted. Chains are verified in the default context.
class NoAlgorithms {
  public:
    // OpenSSL started first, so that its clean-up at exit comes after this context's.
    NoAlgorithms()
        : started_(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr)),
          context_(OSSL_LIB_CTX_new()) {
        provider_ = context_ != nullptr ? OSSL_PROVIDER_load(context_, "null") : nullptr;
    }
    NoAlgorithms(const NoAlgorithms&) = delete;
    NoAlgorithms& operator=(const NoAlgorithms&) = delete;
    ~NoAlgorithms() {
        OSSL_PROVIDER_unload(provider_);
        OSSL_LIB_CTX_free(context_);
    }
    // nullptr when it could not be made: then the default context reads.
    OSSL_LIB_CTX* get() const { return started_ == 1 && provider_ != nullptr ? context_ : nullptr; }

  private:
    int started_;
    OSSL_LIB_CTX* context_;
    OSSL_PROVIDER* provider_;
};

OSSL_LIB_CTX* WithoutAlgorithms() {
    static const NoAlgorithms context;
    return context.get();
}

// What the first certificate read of a process sets up besides OpenSSL's start: the context
// it is read in, with its table of names (filled by the first search for a key decoder,
// which finds none there), and the fingerprint's digest. OpenSSL keeps both.
void Prepare() {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX_free(OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "SubjectPublicKeyInfo", "RSA",
                                                        EVP_PKEY_PUBLIC_KEY, WithoutAlgorithms(),
                                                        nullptr));
    EVP_MD_free(EVP_MD_fetch(nullptr, "SHA256", nullptr));
}

X509* ReadCertificate(X509**, const unsigned char** in, long length) {
    return reinterpret_cast<X509*>(
        ASN1_item_d2i_ex(nullptr, in, length, ASN1_ITEM_rptr(X509), WithoutAlgorithms(), nullptr));
}

// The key's size, as OpenSSL's decoding of it tells: an RSA key's by OpenSSL's own RSA
// reader, which needs no decoders set up; another's decoded in full. RSA-PSS too, whose
// parameters the RSA reader would not look at: a key with bad ones has no size.
unsigned KeyBits(const X509_PUBKEY* key, const std::string& algorithm) {
    const unsigned char* bytes = nullptr;
    int length = 0;
    if (X509_PUBKEY_get0_param(nullptr, &bytes, &length, nullptr, key) != 1) {
        return 0;
    }
    Owned<EVP_PKEY> decoded;
    if (algorithm == "1.2.840.113549.1.1.1") {
        decoded.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &bytes, length));
    } else {
        unsigned char* encoded = nullptr;
        const int size = i2d_X509_PUBKEY(key, &encoded);
        Owned<unsigned char> owned(encoded);
        const unsigned char* p = encoded;
        decoded.reset(size > 0 ? d2i_PUBKEY(nullptr, &p, size) : nullptr);
    }
    const int bits = decoded ? EVP_PKEY_get_bits(decoded.get()) : 0;
    return bits > 0 ? static_cast<unsigned>(bits) : 0;
}

bool ReadTime(const ASN1_TIME* time, std::int64_t& seconds) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
        return false;
    }
    // struct tm counts years from 1900 and months from 0: January 2030 is held as 130 and 0 and
    // passed on as 2030 and 1.
    seconds = UnixSeconds({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday}, parts.tm_hour,
                          parts.tm_min, parts.tm_sec);
    return true;
}

}  // namespace

bool ParseCertificate(const std::string& der, ParsedCertificate& out) {
    Owned<X509> certificate = Decode<X509>(der, ReadCertificate);
    if (!certificate) {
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
    const std::uint32_t usage = X509_get_key_usage(x);  // all bits when it has none
    out.hasKeyUsage = usage != UINT32_MAX;
    out.digitalSignature = (usage & KU_DIGITAL_SIGNATURE) != 0;
    Owned<EXTENDED_KEY_USAGE> extended(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)));
    out.hasExtendedKeyUsage = extended != nullptr;
    for (int i = 0; extended && i < sk_ASN1_OBJECT_num(extended.get()); ++i) {
        out.extendedKeyUsage.push_back(OidText(sk_ASN1_OBJECT_value(extended.get(), i)));
    }

    out.keyBits = KeyBits(X509_get_X509_PUBKEY(x), out.keyAlgorithm);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1) {
        return false;
    }
    out.sha256.assign(reinterpret_cast<const char*>(digest), digestSize);
    return true;
}

// Decoding is the whole test; neither signature nor dates are looked at.
bool IsCrl(const std::string& der) {
    return Decode<X509_CRL>(der, d2i_X509_CRL) != nullptr;
}

void VerifyChain(const std::string& leaf, const std::vector<std::string>& roots,
                 const std::vector<std::string>& intermediates,
                 const std::vector<std::string>& crls, std::int64_t now, ChainResult& out) {
    out = ChainResult();
    Owned<X509> certificate = Decode<X509>(leaf, d2i_X509);
    Owned<X509_STORE> store(X509_STORE_new());  // only what is given: no default paths
    Owned<STACK_OF(X509)> untrusted(sk_X509_new_null());
    Owned<X509_STORE_CTX> context(X509_STORE_CTX_new());
    // A leaf that does not decode is null and ends here as well.
    if (!certificate || !store || !untrusted || !context) {
        out.findings.push_back({ChainProblem::Other, 0, "out of memory"});
        return;
    }
    for (const std::string& der : roots) {
        if (Owned<X509> root = Decode<X509>(der, d2i_X509)) {
            // The store takes a reference of its own, so root can drop its one at the end of the
            // block.
            X509_STORE_add_cert(store.get(), root.get());
        }
    }
    for (const std::string& der : intermediates) {
        if (Owned<X509> link = Decode<X509>(der, d2i_X509)) {
            // The stack keeps the bare pointer without a new reference, so ownership is given up,
            // but only once the push has succeeded; otherwise link still frees the certificate.
            if (sk_X509_push(untrusted.get(), link.get()) > 0) {
                link.release();
            }
        }
    }
    for (const std::string& der : crls) {
        if (Owned<X509_CRL> crl = Decode<X509_CRL>(der, d2i_X509_CRL)) {
            X509_STORE_add_crl(store.get(), crl.get());
        }
    }
    // Set only when CRLs are given, as these flags make OpenSSL look for one. The second flag
    // extends the check from the leaf to the whole chain and has no effect without the first.
    if (!crls.empty()) {
        X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    // Callback and flags go on the store before X509_STORE_CTX_init, which copies them into the
    // context.
    X509_STORE_set_verify_cb(store.get(), CollectFinding);
    if (X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), untrusted.get()) != 1) {
        out.findings.push_back({ChainProblem::Other, 0, "out of memory"});
        return;
    }
    // Has to follow the init call, which sets up the context's extra data anew, and precede
    // verification, where CollectFinding reads it.
    X509_STORE_CTX_set_app_data(context.get(), &out);
    // Replaces the system clock for certificates and CRLs alike.
    X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(now));
    // Covers a failure that never went through the callback; with findings already there, it would
    // only repeat one.
    if (X509_verify_cert(context.get()) != 1 && out.findings.empty()) {
        const int error = X509_STORE_CTX_get_error(context.get());
        out.findings.push_back({ProblemOf(error), 0, X509_verify_cert_error_string(error)});
    }
    // Borrowed from the context, so it is not freed; null when no chain was built.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        out.chain.push_back(Der(sk_X509_value(chain, i)));
    }
    // Keeps the chain from being empty, so that a finding at depth 0 still has its certificate.
    if (out.chain.empty()) {
        out.chain.push_back(leaf);
    }
}

}  // namespace backend
}  // namespace cns::holder

namespace {

// The results the module owns (Functions): made and freed here, by the module's runtime.
const cns::holder::backend::ParsedCertificate* ParseOwned(const std::string& der) {
    // make_unique supplies the fresh object ParseCertificate expects. On failure it is deleted
    // here; on success the caller must hand it back to FreeCertificate.
    auto parsed = std::make_unique<cns::holder::backend::ParsedCertificate>();
    return cns::holder::backend::ParseCertificate(der, *parsed) ? parsed.release() : nullptr;
}

// Takes only what ParseOwned returned, so that memory goes back to the runtime it came from; null
// is harmless to delete.
void FreeCertificate(const cns::holder::backend::ParsedCertificate* parsed) {
    delete parsed;
}

// Never returns null: a verification that could not run is told by a finding in the result. The
// caller gives the result back to FreeChain.
const cns::holder::backend::ChainResult* VerifyOwned(const std::string& leaf,
                                                     const std::vector<std::string>& roots,
                                                     const std::vector<std::string>& intermediates,
                                                     const std::vector<std::string>& crls,
                                                     std::int64_t now) {
    auto result = std::make_unique<cns::holder::backend::ChainResult>();
    cns::holder::backend::VerifyChain(leaf, roots, intermediates, crls, now, *result);
    return result.release();
}

void FreeChain(const cns::holder::backend::ChainResult* result) {
    delete result;
}

}  // namespace

// The module's one entry (named after its table, so that a module of another table is not
// taken); the rest is hidden (CXX_VISIBILITY_PRESET), so that the module's backend functions
// never stand in for the ones of the binary that loads it.
extern "C" __attribute__((visibility("default"))) const cns::holder::backend::Functions*
cns_holder_openssl_prepared() {
    static const cns::holder::backend::Functions functions{
        cns::holder::backend::Prepare, ParseOwned,  FreeCertificate,
        cns::holder::backend::IsCrl,   VerifyOwned, FreeChain};
    return &functions;
}
