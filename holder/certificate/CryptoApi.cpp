// The certificate backend on the Windows CryptoAPI (crypt32, loaded on first use).
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstddef>
#include <cstdio>
#include <memory>

#include "Backend.h"

namespace cns::holder {
namespace backend {
namespace {

// crypt32 is loaded by the first call that decodes, as OpenSSL's module is on Linux: a
// process that decodes nothing (a PIN, the personal data, a certificate written as read)
// never loads it. The functions the backend calls, each found once, from the system folder.
#define CNS_CRYPT32_FUNCTIONS(X)        \
    X(CertAddEncodedCertificateToStore) \
    X(CertCloseStore)                   \
    X(CertCompareCertificateName)       \
    X(CertCreateCRLContext)             \
    X(CertCreateCertificateChainEngine) \
    X(CertCreateCertificateContext)     \
    X(CertFindCertificateInCRL)         \
    X(CertFindExtension)                \
    X(CertFreeCRLContext)               \
    X(CertFreeCertificateChain)         \
    X(CertFreeCertificateChainEngine)   \
    X(CertFreeCertificateContext)       \
    X(CertGetCertificateChain)          \
    X(CertGetIntendedKeyUsage)          \
    X(CertGetPublicKeyLength)           \
    X(CertOpenStore)                    \
    X(CertRDNValueToStrW)               \
    X(CertVerifyCRLTimeValidity)        \
    X(CryptDecodeObjectEx)              \
    X(CryptHashCertificate2)            \
    X(CryptVerifyCertificateSignatureEx)

// One pointer per name in the list above, typed by decltype from the header's own declaration.
// decltype never calls or links the function, so crypt32 does not become a load-time import. A
// further function needs only its name in the list.
struct Crypt32 {
#define CNS_CRYPT32_POINTER(name) decltype(&::name) name = nullptr;
    CNS_CRYPT32_FUNCTIONS(CNS_CRYPT32_POINTER)
#undef CNS_CRYPT32_POINTER
};

// The functions, or nullptr when crypt32 or one of them cannot be found.
const Crypt32* Load() {
    // A local static is initialised once, and threads that arrive meanwhile wait for it. A failure
    // is kept just like a success: later calls return nullptr again without another attempt.
    static const Crypt32* const loaded = []() -> const Crypt32* {
        static Crypt32 functions;
        // Nothing frees the module, so the pointers found in it stay valid for as long as the
        // process runs.
        const HMODULE module =
            LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        bool found = module != nullptr;
        // Through void (*)(), the function type that stands for any other.
#define CNS_CRYPT32_FIND(name)                                        \
    functions.name = reinterpret_cast<decltype(&::name)>(             \
        reinterpret_cast<void (*)()>(GetProcAddress(module, #name))); \
    found = found && functions.name != nullptr;
        // All or nothing: one name not found clears found for good, so a caller that tests Load()
        // once may use every pointer without testing each.
        if (found) {
            CNS_CRYPT32_FUNCTIONS(CNS_CRYPT32_FIND)
        }
#undef CNS_CRYPT32_FIND
        return found ? &functions : nullptr;
    }();
    return loaded;
}

// Only once an entry point below has seen Load() succeed.
const Crypt32& api() {
    return *Load();
}

// The overload is chosen by the pointer's static type. The void* one is for buffers that
// CryptDecodeObjectEx allocates under CRYPT_DECODE_ALLOC_FLAG, which LocalFree must release. Any
// other pointer type would convert to void* and land there too, so a new kind of handle needs its
// own overload or deleter.
struct Free {
    void operator()(const CERT_CONTEXT* c) const { api().CertFreeCertificateContext(c); }
    void operator()(const CRL_CONTEXT* c) const { api().CertFreeCRLContext(c); }
    void operator()(const CERT_CHAIN_CONTEXT* c) const { api().CertFreeCertificateChain(c); }
    void operator()(void* p) const { LocalFree(p); }
};

// A store handle is a plain void*, so Free would hand it to LocalFree; hence a deleter of its own.
struct CloseStore {
    void operator()(void* store) const { api().CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, CloseStore>;

// Chain engine handles are untyped as well, and need this separate deleter for the same reason as
// stores.
struct FreeEngine {
    void operator()(void* engine) const { api().CertFreeCertificateChainEngine(engine); }
};

const BYTE* BytesOf(const std::string& der) {
    return reinterpret_cast<const BYTE*>(der.data());
}

DWORD SizeOf(const std::string& der) {
    return static_cast<DWORD>(der.size());
}

// The first call measures, the second fills. length counts UTF-16 units without the terminating
// zero, so the result carries none either: "È" is one unit in and two bytes out. A length of 0 is
// an error to WideCharToMultiByte, so it is answered before the call.
std::string Utf8(const wchar_t* text, int length) {
    if (length <= 0) {
        return std::string();
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    }
    return out;
}

// Flattens the name into out in encoded order, appending to what is there. Attributes of one
// relative distinguished name share a set number: C, then CN and SN together, give 0, 1, 1.
// NameText relies on this to join the last two with "+" and to put "," before C.
bool ReadName(const CERT_NAME_BLOB& blob, std::vector<NameAttribute>& out) {
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!api().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, blob.pbData, blob.cbData,
                                   CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        return false;
    }
    // The structure, its arrays and its strings share one allocated block, so info and everything
    // reached through it may be used only while owned lives.
    std::unique_ptr<void, Free> owned(info);
    for (DWORD i = 0; i < info->cRDN; ++i) {
        const CERT_RDN& rdn = info->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            CERT_RDN_ATTR& attr = rdn.rgRDNAttr[j];
            NameAttribute attribute;
            attribute.oid = attr.pszObjId != nullptr ? attr.pszObjId : "";
            attribute.set = static_cast<int>(i);
            // The length includes the terminating zero.
            const DWORD length =
                api().CertRDNValueToStrW(attr.dwValueType, &attr.Value, nullptr, 0);
            std::wstring text(length, L'\0');
            // A length of 1 is the terminator alone: the attribute is still listed, with an empty
            // value.
            if (length > 1) {
                api().CertRDNValueToStrW(attr.dwValueType, &attr.Value, &text[0], length);
                attribute.value = Utf8(text.c_str(), static_cast<int>(length - 1));
            }
            out.push_back(attribute);
        }
    }
    return true;
}

// A DER OBJECT IDENTIFIER as dotted text; empty when blob holds none.
std::string OidText(const CRYPT_OBJID_BLOB& blob) {
    // The size test comes first: it keeps the reads inside the blob and cbData - 2 from wrapping.
    // RSA's NULL parameters (05 00) fail it, and explicit curve parameters, a SEQUENCE, fail the
    // tag test. Both give an empty curve, for which KeyBits falls back on the platform's count.
    if (blob.cbData < 3 || blob.pbData[0] != 0x06 || blob.pbData[1] != blob.cbData - 2) {
        return std::string();
    }
    std::string out;
    std::uint64_t arc = 0;
    for (DWORD i = 2; i < blob.cbData; ++i) {
        // Each byte adds seven bits, and a set high bit says the arc goes on: 86 48 gives 6 * 128
        // + 72 = 840.
        arc = (arc << 7) | (blob.pbData[i] & 0x7Fu);
        if ((blob.pbData[i] & 0x80u) != 0) {
            continue;
        }
        if (out.empty()) {
            // The first encoded number packs two arcs as 40 * first + second. The second is below
            // 40 when the first is 0 or 1, so anything from 80 up belongs to 2: 42 gives 1.2, and
            // 85 gives 2.5.
            const std::uint64_t first = arc < 80 ? arc / 40 : 2;
            out = std::to_string(first) + "." + std::to_string(arc - first * 40);
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return out;
}

// The inverse of UnixSeconds: moves the epoch from 1970 back to 1601, then counts in 100 ns ticks.
// 0 becomes 116444736000000000, split into two 32-bit halves.
FILETIME FileTime(std::int64_t seconds) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000u;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// The certificate's basic constraints; false when it has none.
bool BasicConstraints(const CERT_INFO* info, CERT_BASIC_CONSTRAINTS2_INFO& out) {
    const CERT_EXTENSION* extension =
        api().CertFindExtension(szOID_BASIC_CONSTRAINTS2, info->cExtension, info->rgExtension);
    // Without the allocation flag the decoder writes straight into out and must be told its size.
    // The structure holds no pointers, so its own size is enough.
    DWORD size = sizeof out;
    return extension != nullptr &&
           api().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2,
                                     extension->Value.pbData, extension->Value.cbData, 0, nullptr,
                                     &out, &size);
}

// The chain engine tells a CA that is none and a path too long alike (invalid basic
// constraints, at the link below the CA whose path length it exceeds): told apart here,
// with the depth OpenSSL gives, the CA whose path length is exceeded.
ChainFinding BasicConstraintsFinding(const CERT_SIMPLE_CHAIN& chain, std::size_t depth) {
    // A missing or undecodable extension counts the same as one that denies being a CA.
    CERT_BASIC_CONSTRAINTS2_INFO constraints{};
    if (!BasicConstraints(chain.rgpElement[depth]->pCertContext->pCertInfo, constraints) ||
        !constraints.fCA) {
        return {ChainProblem::NotCa, depth, std::string()};
    }
    for (std::size_t above = depth; above < chain.cElement; ++above) {
        const CERT_INFO* info = chain.rgpElement[above]->pCertContext->pCertInfo;
        // With the leaf at 0, the CA at index above has above - 1 CAs between it and the leaf, and
        // its limit is exceeded when that is greater. A limit of 0 at index 2 has one CA below it:
        // 0 + 1 < 2, reported. At index 1 it has none: 1 < 1 is false.
        if (BasicConstraints(info, constraints) && constraints.fPathLenConstraint &&
            constraints.dwPathLenConstraint + 1 < above) {
            return {ChainProblem::PathLength, above, std::string()};
        }
    }
    // No CA's limit explains the engine's status, so the finding stays at the link where the
    // engine raised it.
    return {ChainProblem::PathLength, depth, std::string()};
}

// The given CRLs of the link's issuer (issuer: the next link, or the link itself when it
// is self-signed), each with its signature verified: revoked, and out of date.
void CheckRevocation(const CERT_CONTEXT* link, const CERT_CONTEXT* issuer,
                     const std::vector<std::string>& crls, FILETIME* now, std::size_t depth,
                     ChainResult& out) {
    // Matters for the last element, which VerifyChain pairs with itself: unless its issuer and
    // subject names agree, its issuer is not in the chain and no CRL can be checked for it.
    if (!api().CertCompareCertificateName(X509_ASN_ENCODING, &link->pCertInfo->Issuer,
                                          &issuer->pCertInfo->Subject)) {
        return;
    }
    for (const std::string& der : crls) {
        std::unique_ptr<const CRL_CONTEXT, Free> crl(
            api().CertCreateCRLContext(X509_ASN_ENCODING, BytesOf(der), SizeOf(der)));
        // Every link is offered the whole list, so a CRL of another issuer is normal and is passed
        // over without a finding, as is one that does not decode or verify. The null test must
        // stay first, since the later ones read the CRL.
        if (!crl ||
            !api().CertCompareCertificateName(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer,
                                              &issuer->pCertInfo->Subject) ||
            !api().CryptVerifyCertificateSignatureEx(
                0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                const_cast<CRL_CONTEXT*>(crl.get()), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                const_cast<CERT_CONTEXT*>(issuer), 0, nullptr)) {
            continue;
        }
        // The result is negative before the CRL's period and positive after it, so non-zero covers
        // both. The search below still runs, and one link can get both findings.
        if (api().CertVerifyCRLTimeValidity(now, crl->pCrlInfo) != 0) {
            out.findings.push_back({ChainProblem::CrlNotCurrent, depth, std::string()});
        }
        CRL_ENTRY* entry = nullptr;
        // Success only means the search ran; the certificate is listed when entry is set as well.
        // The entry belongs to the CRL and is not freed.
        if (api().CertFindCertificateInCRL(link, crl.get(), 0, nullptr, &entry) &&
            entry != nullptr) {
            out.findings.push_back({ChainProblem::Revoked, depth, std::string()});
        }
    }
}

// Fractions of a second are dropped. The subtraction is signed, so times before 1970 come out
// negative.
std::int64_t UnixSeconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601-01-01.
    return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
}

}  // namespace

// Parse asks this after a failed decoding, to tell a certificate that is none from a crypt32 that
// is not there. It loads crypt32 if nothing has yet.
bool DecoderAvailable() {
    return Load() != nullptr;
}

// The result can be dropped because Load() remembers it: a failure shows in the next call that
// decodes.
void PrepareDecoder() {
    Load();
}

// Names and key uses are appended, so out must come in fresh, as Certificate.cpp passes it. On
// false it may be partly filled and should not be read.
bool ParseCertificate(const std::string& der, ParsedCertificate& out) {
    if (Load() == nullptr) {
        return false;
    }
    std::unique_ptr<const CERT_CONTEXT, Free> context(api().CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size())));
    if (!context) {
        return false;
    }
    const CERT_INFO* info = context->pCertInfo;
    if (!ReadName(info->Subject, out.subject) || !ReadName(info->Issuer, out.issuer)) {
        return false;
    }
    out.notBefore = UnixSeconds(info->NotBefore);
    out.notAfter = UnixSeconds(info->NotAfter);
    // CryptoAPI keeps integers least significant byte first.
    const CRYPT_INTEGER_BLOB& serial = info->SerialNumber;
    out.serial.assign(reinterpret_cast<const char*>(serial.pbData), serial.cbData);
    // Turns 34 12 into 12 34, the order in which DecodeCertificate strips leading zeros and writes
    // hex.
    out.serial.assign(out.serial.rbegin(), out.serial.rend());

    // A copy, because CertGetPublicKeyLength takes a non-const pointer. It is shallow: its
    // pointers still lead into context.
    CERT_PUBLIC_KEY_INFO key = info->SubjectPublicKeyInfo;
    out.keyAlgorithm = key.Algorithm.pszObjId != nullptr ? key.Algorithm.pszObjId : "";
    out.keyCurve = OidText(key.Algorithm.Parameters);
    out.keyBits = api().CertGetPublicKeyLength(X509_ASN_ENCODING, &key);

    // The zeroed bytes leave digitalSignature false when there is no key usage to read;
    // hasKeyUsage tells that case from an extension without the bit.
    BYTE usage[2] = {};
    out.hasKeyUsage = api().CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage,
                                                    sizeof usage) != FALSE;
    out.digitalSignature = (usage[0] & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0;
    const CERT_EXTENSION* extended =
        api().CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
    if (extended != nullptr) {
        CERT_ENHKEY_USAGE* uses = nullptr;
        DWORD size = 0;
        // An extension that is present but does not decode fails the whole certificate, rather
        // than passing as one without extended key usage.
        if (!api().CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE,
                                       extended->Value.pbData, extended->Value.cbData,
                                       CRYPT_DECODE_ALLOC_FLAG, nullptr, &uses, &size)) {
            return false;
        }
        std::unique_ptr<void, Free> owned(uses);
        out.hasExtendedKeyUsage = true;
        for (DWORD i = 0; i < uses->cUsageIdentifier; ++i) {
            out.extendedKeyUsage.push_back(uses->rgpszUsageIdentifier[i]);
        }
    }

    // Hashes der itself, not a re-encoding. Parse has run FramingProblem by then, so no bytes
    // trail the certificate and alter the fingerprint.
    BYTE digest[32];
    DWORD digestSize = sizeof digest;
    if (!api().CryptHashCertificate2(L"SHA256", 0, nullptr,
                                     reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()), digest, &digestSize)) {
        return false;
    }
    out.sha256.assign(reinterpret_cast<const char*>(digest), digestSize);
    return true;
}

// False also when crypt32 cannot be loaded, so false alone does not prove the data is something
// else.
bool IsCrl(const std::string& der) {
    if (Load() == nullptr) {
        return false;
    }
    std::unique_ptr<const CRL_CONTEXT, Free> crl(
        api().CertCreateCRLContext(X509_ASN_ENCODING, BytesOf(der), SizeOf(der)));
    return crl != nullptr;
}

// Findings add up instead of stopping at the first, and their depth indexes out.chain, with the
// leaf at 0. The early returns leave one Other finding and an empty chain.
void VerifyChain(const std::string& leaf, const std::vector<std::string>& roots,
                 const std::vector<std::string>& intermediates,
                 const std::vector<std::string>& crls, std::int64_t now, ChainResult& out) {
    out = ChainResult();
    if (Load() == nullptr) {
        out.findings.push_back({ChainProblem::Other, 0, "crypt32.dll cannot be loaded"});
        return;
    }
    // Locals are destroyed in reverse order, so the stores, declared first, outlast the engine and
    // the chain built from them.
    Store rootStore(
        api().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    Store others(
        api().CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    std::unique_ptr<const CERT_CONTEXT, Free> certificate(
        api().CertCreateCertificateContext(X509_ASN_ENCODING, BytesOf(leaf), SizeOf(leaf)));
    if (!rootStore || !others || !certificate) {
        out.findings.push_back({ChainProblem::Other, 0, "out of memory"});
        return;
    }
    for (const std::string& der : roots) {
        api().CertAddEncodedCertificateToStore(rootStore.get(), X509_ASN_ENCODING, BytesOf(der),
                                               SizeOf(der), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    // Kept apart from the roots: these only help to build a path, and a self-signed certificate
    // among them does not become an anchor.
    for (const std::string& der : intermediates) {
        api().CertAddEncodedCertificateToStore(others.get(), X509_ASN_ENCODING, BytesOf(der),
                                               SizeOf(der), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    // An engine whose only roots are the given ones: never the system's.
    // Windows 7's form of the configuration, which ends after hExclusiveTrustedPeople: every
    // Windows since takes it, and Wine's chain engine takes no other with an exclusive root.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = rootStore.get();
    HCERTCHAINENGINE engine = nullptr;
    if (!api().CertCreateCertificateChainEngine(&config, &engine)) {
        out.findings.push_back({ChainProblem::Other, 0,
                                "no chain engine (error " + std::to_string(GetLastError()) + ")"});
        return;
    }
    std::unique_ptr<void, FreeEngine> ownedEngine(engine);
    // Validity is judged at the caller's now, not the system clock, and CheckRevocation gets the
    // same time.
    FILETIME time = FileTime(now);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT* context = nullptr;
    // Success means a chain was built, not that it is trusted; that is in the status bits read
    // below. The flag keeps the engine to cached data when it would fetch a URL, and no revocation
    // flag is given because CheckRevocation does that work from the given CRLs.
    if (!api().CertGetCertificateChain(engine, certificate.get(), &time, others.get(), &parameters,
                                       CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &context) ||
        context == nullptr || context->cChain == 0) {
        out.findings.push_back({ChainProblem::Other, 0,
                                "no chain built (error " + std::to_string(GetLastError()) + ")"});
        return;
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, Free> ownedChain(context);
    const CERT_SIMPLE_CHAIN& chain = *context->rgpChain[0];
    // Bits kept out of the catch-all finding below. Untrusted root and partial chain are among
    // them because they are read once, from the status of the whole chain, after the loop.
    const DWORD known = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
                        CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_INVALID_EXTENSION |
                        CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                        CERT_TRUST_IS_NOT_TIME_NESTED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                        CERT_TRUST_IS_OFFLINE_REVOCATION;
    for (std::size_t depth = 0; depth < chain.cElement; ++depth) {
        const CERT_CHAIN_ELEMENT& element = *chain.rgpElement[depth];
        const CERT_CONTEXT* link = element.pCertContext;
        out.chain.emplace_back(reinterpret_cast<const char*>(link->pbCertEncoded),
                               link->cbCertEncoded);
        const DWORD status = element.TrustStatus.dwErrorStatus;
        if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
            out.findings.push_back({ChainProblem::NotTimeValid, depth, std::string()});
        }
        if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
            out.findings.push_back({ChainProblem::BadSignature, depth, std::string()});
        }
        if ((status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) != 0) {
            out.findings.push_back(BasicConstraintsFinding(chain, depth));
        }
        // Any other bit is reported as a raw number with the known ones masked out, so a status
        // this code has no name for still yields a finding.
        if ((status & ~known) != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "CryptoAPI trust status 0x%08lX",
                          static_cast<unsigned long>(status & ~known));
            out.findings.push_back({ChainProblem::Other, depth, text});
        }
        // The issuer is the next element, and the last stands as its own: in a chain of three, 0
        // pairs with 1, 1 with 2, and 2 with 2.
        const std::size_t above = depth + 1 < chain.cElement ? depth + 1 : depth;
        CheckRevocation(link, chain.rgpElement[above]->pCertContext, crls, &time, depth, out);
    }
    // Reported once, at the last element reached, where the path ended. A built chain holds at
    // least the leaf, so size() - 1 does not wrap.
    if ((chain.TrustStatus.dwErrorStatus &
         (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0) {
        out.findings.push_back({ChainProblem::NoPathToRoot, out.chain.size() - 1, std::string()});
    }
}

}  // namespace backend
}  // namespace cns::holder
