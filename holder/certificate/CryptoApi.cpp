// The certificate backend on the Windows CryptoAPI (crypt32).
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>

#include "Backend.h"

namespace cns::holder {
namespace backend {
namespace {

struct Free {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
    void operator()(void* p) const { LocalFree(p); }
};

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

bool ReadName(const CERT_NAME_BLOB& blob, std::vector<NameAttribute>& out) {
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, blob.pbData, blob.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        return false;
    }
    std::unique_ptr<void, Free> owned(info);
    for (DWORD i = 0; i < info->cRDN; ++i) {
        const CERT_RDN& rdn = info->rgRDN[i];
        for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
            CERT_RDN_ATTR& attr = rdn.rgRDNAttr[j];
            NameAttribute attribute;
            attribute.oid = attr.pszObjId != nullptr ? attr.pszObjId : "";
            attribute.set = static_cast<int>(i);
            // The length includes the terminating zero.
            const DWORD length = CertRDNValueToStrW(attr.dwValueType, &attr.Value, nullptr, 0);
            std::wstring text(length, L'\0');
            if (length > 1) {
                CertRDNValueToStrW(attr.dwValueType, &attr.Value, &text[0], length);
                attribute.value = Utf8(text.c_str(), static_cast<int>(length - 1));
            }
            out.push_back(attribute);
        }
    }
    return true;
}

// A DER OBJECT IDENTIFIER as dotted text; empty when blob holds none.
std::string OidText(const CRYPT_OBJID_BLOB& blob) {
    if (blob.cbData < 3 || blob.pbData[0] != 0x06 || blob.pbData[1] != blob.cbData - 2) {
        return std::string();
    }
    std::string out;
    std::uint64_t arc = 0;
    for (DWORD i = 2; i < blob.cbData; ++i) {
        arc = (arc << 7) | (blob.pbData[i] & 0x7Fu);
        if ((blob.pbData[i] & 0x80u) != 0) {
            continue;
        }
        if (out.empty()) {
            const std::uint64_t first = arc < 80 ? arc / 40 : 2;
            out = std::to_string(first) + "." + std::to_string(arc - first * 40);
        } else {
            out += "." + std::to_string(arc);
        }
        arc = 0;
    }
    return out;
}

std::int64_t UnixSeconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601-01-01.
    return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
}

}  // namespace

bool ParseCertificate(const std::string& der, ParsedCertificate& out) {
    std::unique_ptr<const CERT_CONTEXT, Free> context(
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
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
    out.serial.assign(out.serial.rbegin(), out.serial.rend());

    CERT_PUBLIC_KEY_INFO key = info->SubjectPublicKeyInfo;
    out.keyAlgorithm = key.Algorithm.pszObjId != nullptr ? key.Algorithm.pszObjId : "";
    out.keyCurve = OidText(key.Algorithm.Parameters);
    out.keyBits = CertGetPublicKeyLength(X509_ASN_ENCODING, &key);

    BYTE digest[32];
    DWORD digestSize = sizeof digest;
    if (!CryptHashCertificate2(L"SHA256", 0, nullptr, reinterpret_cast<const BYTE*>(der.data()),
                               static_cast<DWORD>(der.size()), digest, &digestSize)) {
        return false;
    }
    out.sha256.assign(reinterpret_cast<const char*>(digest), digestSize);
    return true;
}

}  // namespace backend
}  // namespace cns::holder
