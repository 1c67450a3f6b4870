// What every platform derives alike from a parsed certificate: names as RFC 2253 text, the
// holder's name and fiscal code, the summary, PEM.
#include "Certificate.h"

#include <cstdio>
#include <functional>

#include "Backend.h"
#include "CivilDate.h"
#include "KESTRO.h"
#include "PrintableText.h"

namespace cns::holder {
namespace {

const char* const kCommonName = "2.5.4.3";
const char* const kSurname = "2.5.4.4";
const char* const kSerialNumber = "2.5.4.5";
const char* const kGivenName = "2.5.4.42";

struct OidName {
    const char* oid;
    const char* name;
};

const OidName kAttributeNames[] = {
    {kCommonName, "CN"},
    {kSurname, "SN"},
    {kSerialNumber, "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "title"},
    {kGivenName, "GN"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.97", "organizationIdentifier"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
};

const OidName kKeyNames[] = {
    {"1.2.840.113549.1.1.1", "RSA"}, {"1.2.840.113549.1.1.10", "RSA-PSS"},
    {"1.2.840.10045.2.1", "EC"},     {"1.2.840.10040.4.1", "DSA"},
    {"1.3.101.112", "Ed25519"},      {"1.3.101.113", "Ed448"},
};

// Named curves by their size; not every platform tells an EC key's size itself.
struct CurveBits {
    const char* oid;
    unsigned bits;
};
const CurveBits kCurveBits[] = {
    {"1.2.840.10045.3.1.7", 256},   {"1.3.132.0.34", 384},         {"1.3.132.0.35", 521},
    {"1.3.132.0.10", 256},          {"1.3.36.3.3.2.8.1.1.7", 256}, {"1.3.36.3.3.2.8.1.1.11", 384},
    {"1.3.36.3.3.2.8.1.1.13", 512},
};

// The key's size as every platform tells it alike: from the curve for an EC key, none for
// an EdDSA key (whose size is its name), else the platform's count.
unsigned KeyBits(const backend::ParsedCertificate& parsed) {
    if (parsed.keyAlgorithm == "1.3.101.112" || parsed.keyAlgorithm == "1.3.101.113") {
        return 0;
    }
    for (const CurveBits& curve : kCurveBits) {
        if (parsed.keyCurve == curve.oid) {
            return curve.bits;
        }
    }
    return parsed.keyCurve.empty() ? parsed.keyBits : 0;
}

template <std::size_t N>
std::string NameOf(const OidName (&table)[N], const std::string& oid) {
    for (const OidName& entry : table) {
        if (oid == entry.oid) {
            return entry.name;
        }
    }
    return oid;
}

std::string Hex(const std::string& bytes, const char* separator) {
    return KESTRO::FormatHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             separator);
}

// The length of a control character at text[i]: 1 for C0 and DEL, 2 for a C1 one in UTF-8
// (C2 80 to C2 9F), 3 for an invisible format character (a direction mark, say), else 0.
std::size_t ControlAt(const std::string& text, std::size_t i) {
    if (cns::text::InvisibleAt(text, i)) {
        return 3;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
        return 1;
    }
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0u) == 0x80u;
    return c1 ? 2 : 0;
}

// Text from a certificate with its control and invisible format characters as \XX a byte
// (RFC 2253's escape), so that no certificate can drive a terminal or hide in a line; with
// rfc2253, also its special characters backslash-escaped, as an attribute value is written.
std::string Escape(const std::string& text, bool rfc2253) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const std::size_t control = ControlAt(text, i)) {
            for (std::size_t j = 0; j < control; ++j) {
                out += "\\" + Hex(text.substr(i + j, 1), "");
            }
            i += control - 1;
            continue;
        }
        const bool special = c == ',' || c == '+' || c == '"' || c == '<' || c == '>' || c == ';' ||
                             (i == 0 && (c == '#' || c == ' ')) ||
                             (i + 1 == text.size() && c == ' ');
        if (c == '\\' || (rfc2253 && special)) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// RFC 2253: the last relative distinguished name first, the attributes of one joined by "+".
// hidden: whether an attribute's value is left out, "(the subject's)" in its place.
std::string NameText(const std::vector<backend::NameAttribute>& name,
                     const std::function<bool(const backend::NameAttribute&)>& hidden = {}) {
    std::string out;
    for (std::size_t i = name.size(); i-- > 0;) {
        if (i + 1 < name.size()) {
            out += name[i].set == name[i + 1].set ? "+" : ",";
        }
        out += NameOf(kAttributeNames, name[i].oid) + "=" +
               (hidden && hidden(name[i]) ? "(the subject's)" : Escape(name[i].value, true));
    }
    return out;
}

const std::string* Attribute(const std::vector<backend::NameAttribute>& name, const char* oid) {
    for (const backend::NameAttribute& attribute : name) {
        if (attribute.oid == oid) {
            return &attribute.value;
        }
    }
    return nullptr;
}

// A fiscal code's shape: 16 letters and digits, or 11 digits; its rules are checked elsewhere.
bool LooksLikeFiscalCode(const std::string& text) {
    bool digitsOnly = true;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!digit && !letter) {
            return false;
        }
        digitsOnly = digitsOnly && digit;
    }
    return text.size() == 16 || (text.size() == 11 && digitsOnly);
}

// The words of the subject's values (runs of letters and digits) that have a fiscal code's
// shape, whatever attribute holds them and whatever precedes them ("TINIT-", "IT:").
std::vector<std::string> CodeShapedWords(const std::vector<backend::NameAttribute>& subject) {
    std::vector<std::string> words;
    for (const backend::NameAttribute& attribute : subject) {
        const std::string& value = attribute.value;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= value.size(); ++i) {
            const char c = i < value.size() ? value[i] : ' ';
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                continue;
            }
            if (LooksLikeFiscalCode(value.substr(start, i - start))) {
                words.push_back(value.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return words;
}

bool Organisational(const std::string& oid) {
    return oid == "2.5.4.6" || oid == "2.5.4.10" || oid == "2.5.4.11";  // C, O, OU
}

// Whether an issuer's attribute may name the holder: one holding a fiscal code's word of the
// subject, or any value of the subject's other than its country's and organisations' names;
// or, other than those names itself, equal to one the subject holds.
bool NamesHolder(const backend::NameAttribute& attribute,
                 const std::vector<backend::NameAttribute>& subject,
                 const std::vector<std::string>& codes) {
    for (const std::string& code : codes) {
        if (attribute.value.find(code) != std::string::npos) {
            return true;
        }
    }
    for (const backend::NameAttribute& held : subject) {
        if (held.value.empty()) {
            continue;
        }
        if ((!Organisational(attribute.oid) && held.value == attribute.value) ||
            (!Organisational(held.oid) && attribute.value.find(held.value) != std::string::npos)) {
            return true;
        }
    }
    return false;
}

std::string FiscalCodeOf(const std::vector<backend::NameAttribute>& subject) {
    if (const std::string* serial = Attribute(subject, kSerialNumber)) {
        const std::string code = serial->compare(0, 3, "IT:") == 0 ? serial->substr(3) : *serial;
        if (LooksLikeFiscalCode(code)) {
            return code;
        }
    }
    if (const std::string* common = Attribute(subject, kCommonName)) {
        const std::size_t slash = common->find('/');
        if (slash != std::string::npos && LooksLikeFiscalCode(common->substr(0, slash))) {
            return common->substr(0, slash);
        }
    }
    return std::string();
}

std::string HolderNameOf(const std::vector<backend::NameAttribute>& subject) {
    const std::string* surname = Attribute(subject, kSurname);
    const std::string* given = Attribute(subject, kGivenName);
    if (surname != nullptr || given != nullptr) {
        std::string name = surname != nullptr ? *surname : "";
        if (given != nullptr) {
            name += name.empty() ? *given : " " + *given;
        }
        return name;
    }
    const std::string* common = Attribute(subject, kCommonName);
    if (common == nullptr || common->find('/') != std::string::npos) {
        return std::string();  // a common name of the form CODE/... names no one
    }
    return *common;
}

const char* Parse(const std::string& der, backend::ParsedCertificate& parsed) {
    if (const char* problem = FramingProblem(der)) {
        return problem;
    }
    if (backend::ParseCertificate(der, parsed)) {
        return nullptr;
    }
    return backend::DecoderAvailable() ? "it is not an X.509 certificate"
                                       : "the certificate module cannot be loaded";
}

}  // namespace

namespace {

// One DER element at pos, no further than end: its tag and where its contents lie. False
// when the header is cut short, the length is not a definite one of at most four bytes, or the
// contents run past end.
struct Element {
    unsigned char tag = 0;
    std::size_t contents = 0;  // where the contents start
    std::size_t length = 0;
    const char* problem = nullptr;
};

Element ReadElement(const std::string& der, std::size_t pos, std::size_t end) {
    Element element;
    if (end - pos < 2) {
        element.problem = "its DER header is cut short";
        return element;
    }
    element.tag = static_cast<unsigned char>(der[pos]);
    std::size_t length = static_cast<unsigned char>(der[pos + 1]);
    std::size_t header = 2;
    if (length > 0x80 && length <= 0x84) {
        const std::size_t digits = length - 0x80;
        if (end - pos < 2 + digits) {
            element.problem = "its DER header is cut short";
            return element;
        }
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            length = (length << 8) | static_cast<unsigned char>(der[pos + 2 + i]);
        }
        header += digits;
    } else if (length >= 0x80) {
        element.problem = "its DER length is not a definite one";
        return element;
    }
    if (end - pos - header < length) {
        element.problem = "it is shorter than its DER header says";
        return element;
    }
    element.contents = pos + header;
    element.length = length;
    return element;
}

}  // namespace

const char* FramingProblem(const std::string& der) {
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) {
        return "it does not start with a DER SEQUENCE";
    }
    const Element outer = ReadElement(der, 0, der.size());
    if (outer.problem != nullptr) {
        return outer.problem;
    }
    if (outer.contents + outer.length < der.size()) {
        return "bytes follow the end its DER header gives";
    }
    // A certificate's SEQUENCE holds exactly three elements: the signed part and the signature
    // algorithm (SEQUENCEs), and the signature (a BIT STRING). Telling that costs nothing
    // beside decoding it, and answers for a card file that is whole but no certificate.
    static const unsigned char kTags[] = {0x30, 0x30, 0x03};
    const std::size_t end = outer.contents + outer.length;
    std::size_t pos = outer.contents;
    for (const unsigned char tag : kTags) {
        const Element inner = pos < end ? ReadElement(der, pos, end) : Element{};
        if (pos >= end || inner.problem != nullptr || inner.tag != tag) {
            return "it is not an X.509 certificate";
        }
        pos = inner.contents + inner.length;
    }
    return pos == end ? nullptr : "it is not an X.509 certificate";
}

const char* CertificateProblem(const std::string& der) {
    backend::ParsedCertificate parsed;
    return Parse(der, parsed);
}

bool CanDecodeCertificates() {
    return backend::DecoderAvailable();
}

void PrepareCertificateDecoder() {
    backend::PrepareDecoder();
}

bool DecodeCertificate(const std::string& der, CertificateInfo& info, std::string& problem) {
    backend::ParsedCertificate parsed;
    if (const char* why = Parse(der, parsed)) {
        problem = why;
        return false;
    }
    info.subject = NameText(parsed.subject);
    info.issuer = NameText(parsed.issuer);
    // Without the sign byte's leading zeros, which one platform keeps and another drops.
    const std::size_t significant = parsed.serial.find_first_not_of('\0');
    info.serialNumber = Hex(significant == std::string::npos ? parsed.serial.substr(0, 1)
                                                             : parsed.serial.substr(significant),
                            "");
    info.holderName = HolderNameOf(parsed.subject);
    info.fiscalCode = FiscalCodeOf(parsed.subject);
    const std::vector<std::string> codes = CodeShapedWords(parsed.subject);
    info.issuerWithoutHolder =
        NameText(parsed.issuer, [&](const backend::NameAttribute& attribute) {
            return NamesHolder(attribute, parsed.subject, codes);
        });
    info.notBefore = parsed.notBefore;
    info.notAfter = parsed.notAfter;
    info.key = NameOf(kKeyNames, parsed.keyAlgorithm);
    const unsigned bits = KeyBits(parsed);
    if (bits > 0) {
        info.key += " " + std::to_string(bits) + " bits";
    }
    info.sha256 = Hex(parsed.sha256, ":");
    return true;
}

std::string IsoTime(std::int64_t seconds) {
    const CivilDate date = UtcDate(seconds);
    const std::int64_t day = ((seconds % 86400) + 86400) % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02dZ", IsoDate(date).c_str(),
                  static_cast<int>(day / 3600), static_cast<int>(day / 60 % 60),
                  static_cast<int>(day % 60));
    return text;
}

std::string CertificateSummary(const CertificateInfo& info) {
    std::string out = "Subject:       " + info.subject + "\n" + "Issuer:        " + info.issuer +
                      "\n" + "Serial number: " + info.serialNumber + "\n" +
                      "Valid from:    " + IsoTime(info.notBefore) + "\n" +
                      "Valid until:   " + IsoTime(info.notAfter) + "\n";
    if (!info.holderName.empty()) {
        out += "Holder:        " + Escape(info.holderName, false) + "\n";
    }
    if (!info.fiscalCode.empty()) {
        out += "Fiscal code:   " + info.fiscalCode + "\n";
    }
    return out + "Key:           " + info.key + "\n" + "SHA-256:       " + info.sha256 + "\n";
}

std::string ToPem(const std::string& der) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string body;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::size_t n = der.size() - i < 3 ? der.size() - i : 3;
        unsigned int group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            group = (group << 8) | (j < n ? static_cast<unsigned char>(der[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            body += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < body.size(); i += 64) {
        out += body.substr(i, 64) + "\n";
    }
    return out + "-----END CERTIFICATE-----\n";
}

}  // namespace cns::holder
