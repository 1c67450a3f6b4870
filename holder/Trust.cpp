// The issuers a user trusts, read from files, and the verdict on a card's certificate
// against them. The platform verifies the chain and says what is wrong with which link; the
// verdict, the order of the findings and every word of the detail are decided here, once, so
// that every platform reads the same.
#include "Trust.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#if defined(_WIN32)
#include <filesystem>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "Backend.h"

namespace cns::holder {
namespace {

// Loads the certificates and CRLs a user trusts into a TrustStore, and turns the platform's
// findings on a card's certificate into one Check. LoadTrust reads the files, PEM or DER, and
// sorts the certificates into roots and intermediates. CheckCertificateChain passes that store to
// backend::VerifyChain, picks the one finding that decides, adds the key usage rules and words the
// detail. The store is all the two share, so it must be loaded before a check can give more than
// "not applicable".
constexpr std::uintmax_t kMaxTrustFile = 1 << 20;  // far more than any certificate or CRL
const char* const kClientAuthentication = "1.3.6.1.5.5.7.3.2";

// What the trust files need of the file system: C++'s filesystem on Windows, POSIX's calls
// elsewhere, because std::filesystem and the iostreams bring C++'s locales into every
// program that links this (cnstool: 300 kB of code, and 130 kB more memory at each start).
enum class Kind { None, File, Folder };

// What path names (links followed): a regular file (with its size), a folder, or neither.
Kind KindOf(const std::string& path, std::uintmax_t& size);

// The regular files of a folder, each as the folder's path and its name. False with the
// system's reason.
bool FilesIn(const std::string& folder, std::vector<std::string>& files, std::string& reason);

#if defined(_WIN32)
namespace fs = std::filesystem;

Kind KindOf(const std::string& path, std::uintmax_t& size) {
    std::error_code code;
    if (fs::is_directory(path, code)) {
        return Kind::Folder;
    }
    if (!fs::is_regular_file(path, code)) {
        return Kind::None;
    }
    size = fs::file_size(path, code);
    if (code) {
        // A size that cannot be read becomes the largest value, so that ReadFile refuses the file
        // by its limit.
        size = UINTMAX_MAX;
    }
    return Kind::File;
}

bool FilesIn(const std::string& folder, std::vector<std::string>& files, std::string& reason) {
    std::error_code code;
    for (fs::directory_iterator it(folder, code), last; !code && it != last; it.increment(code)) {
        if (it->is_regular_file(code)) {
            files.push_back(it->path().string());
        }
    }
    // An error code of zero still has a message text, so success is given an empty reason
    // explicitly.
    reason = code ? code.message() : std::string();
    return !code;
}
#else
Kind KindOf(const std::string& path, std::uintmax_t& size) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return Kind::None;
    }
    size = static_cast<std::uintmax_t>(status.st_size);
    return S_ISDIR(status.st_mode)   ? Kind::Folder
           : S_ISREG(status.st_mode) ? Kind::File
                                     : Kind::None;
}

bool FilesIn(const std::string& folder, std::vector<std::string>& files, std::string& reason) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        reason = std::generic_category().message(errno);
        return false;
    }
    // opendir fails on an empty path, so back() never meets an empty string here. "certs" and
    // "certs/" both give "certs/a.pem".
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because an earlier call may have left a value in it.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        struct stat status {};
        if (name == "." || name == "..") {
            continue;
        }
        // An entry that stat cannot follow, such as a dangling link, ends the listing and fails
        // the whole call. The loop is left by break, not return, so that closedir still runs.
        if (stat((prefix + name).c_str(), &status) != 0) {
            error = errno;
            break;
        }
        if (S_ISREG(status.st_mode)) {
            files.push_back(prefix + name);
        }
    }
    closedir(dir);
    reason = error != 0 ? std::generic_category().message(error) : std::string();
    return error == 0;
}
#endif

// A file of exactly kMaxTrustFile bytes (1048576) is accepted, one byte more is refused. On
// failure error names the path, ready to be shown.
bool ReadFile(const std::string& path, std::string& out, std::string& error) {
    std::uintmax_t size = 0;
    if (KindOf(path, size) != Kind::File) {
        error = "'" + path + "' is not a readable file";
        return false;
    }
    if (size > kMaxTrustFile) {
        error = "'" + path + "' is larger than " + std::to_string(kMaxTrustFile) + " bytes";
        return false;
    }
    // Binary mode keeps Windows from translating line ends inside DER bytes.
    std::FILE* in = std::fopen(path.c_str(), "rb");
    out.clear();
    char chunk[4096];
    for (std::size_t got = 0;
         in != nullptr && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        out.append(chunk, got);
    }
    // fread gives 0 at the end of the file and on an error alike; ferror tells which. A file that
    // did not open skips the loop and counts as not read.
    const bool read = in != nullptr && std::ferror(in) == 0;
    if (in != nullptr) {
        std::fclose(in);
    }
    if (!read) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// The bytes of base64 text (blanks and line ends skipped, '=' ends it); false for another
// character.
bool FromBase64(const std::string& text, std::string& out) {
    out.clear();
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            break;
        }
        const int value = Base64Value(c);
        if (value < 0) {
            return false;
        }
        // Each character adds six bits, and a byte leaves as soon as eight are waiting. "TWFu" is
        // 19, 22, 5, 46: the count goes 6, 12 (a byte out, 4 left), 10 (2 left), 8 (0 left),
        // giving the three bytes "Man". Older bits shifted off the top are already written. With
        // "TQ==" four bits remain at the end and are dropped.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return true;
}

// The DER bytes of every PEM block of label ("CERTIFICATE", "X509 CRL") in text; a block
// that is not base64 gives an empty string.
std::vector<std::string> PemBlocks(const std::string& text, const std::string& label) {
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    std::vector<std::string> blocks;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        at += begin.size();
        const std::size_t stop = text.find(end, at);
        // A begin marker without its end marker gives no block and ends the search.
        if (stop == std::string::npos) {
            break;
        }
        std::string der;
        // A block that does not decode stays in the list as an empty string, so that the callers'
        // checks see it instead of it vanishing unnoticed.
        blocks.push_back(FromBase64(text.substr(at, stop - at), der) ? der : std::string());
        at = stop + end.size();
    }
    return blocks;
}

// Looks only at the first byte: 0x30 is the SEQUENCE tag that opens certificates and CRLs in DER,
// while a PEM marker opens with '-', 0x2D.
bool IsDer(const std::string& bytes) {
    return !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x30;
}

// The certificates of one file's bytes. False, with why, for a PEM block that is none.
bool CertificatesOf(const std::string& path, const std::string& bytes,
                    std::vector<std::string>& out, std::string& error) {
    if (IsDer(bytes)) {
        // DER bytes that are no certificate are passed over without an error, so a folder may hold
        // a CRL beside its certificates. A PEM block labelled as a certificate gets no such leave
        // and fails the load.
        if (CertificateProblem(bytes) == nullptr) {
            out.push_back(bytes);
        }
        return true;
    }
    for (const std::string& der : PemBlocks(bytes, "CERTIFICATE")) {
        if (const char* problem = CertificateProblem(der)) {
            error = "'" + path + "': a PEM certificate that is not one: " + problem;
            return false;
        }
        out.push_back(der);
    }
    return true;
}

bool ReadCertificates(const std::string& caPath, std::vector<std::string>& out,
                      std::string& error) {
    std::vector<std::string> files;
    std::uintmax_t size = 0;
    if (KindOf(caPath, size) == Kind::Folder) {
        std::string reason;
        if (!FilesIn(caPath, files, reason)) {
            error = "cannot list the folder '" + caPath + "': " + reason;
            return false;
        }
        // A folder's listing comes in no promised order. Sorting makes the order of the
        // certificates, and which file's error is reported first, the same on each run.
        std::sort(files.begin(), files.end());
    } else {
        // A path that names nothing also comes here, and ReadFile words the error.
        files.push_back(caPath);
    }
    for (const std::string& file : files) {
        std::string bytes;
        if (!ReadFile(file, bytes, error) || !CertificatesOf(file, bytes, out, error)) {
            return false;
        }
    }
    // Judged only after all files are read: single files may add nothing, but together they must
    // give at least one certificate.
    if (out.empty()) {
        error = "'" + caPath + "' holds no certificate (PEM or DER)";
        return false;
    }
    return true;
}

// Appends to out, so that several CRL files gather in one list. A failure can leave some CRLs
// already added; LoadTrust then clears the store.
bool ReadCrls(const std::string& path, std::vector<std::string>& out, std::string& error) {
    std::string bytes;
    if (!ReadFile(path, bytes, error)) {
        return false;
    }
    // A DER file becomes a list of one, so that the loop below checks both forms alike. The list
    // can be empty only for a file read as PEM.
    std::vector<std::string> crls =
        IsDer(bytes) ? std::vector<std::string>{bytes} : PemBlocks(bytes, "X509 CRL");
    if (crls.empty()) {
        error = "'" + path + "' holds no CRL (PEM or DER)";
        return false;
    }
    for (const std::string& crl : crls) {
        if (!backend::IsCrl(crl)) {
            error = "'" + path + "' holds something that is not a CRL";
            return false;
        }
        out.push_back(crl);
    }
    return true;
}

// Each outcome of CheckCertificateChain is built here, so the check's name is written once.
Check Make(CheckResult result, const std::string& detail) {
    Check check;
    check.name = "certificate_chain_valid";
    check.result = result;
    check.detail = detail;
    return check;
}

// Drops the decoding error: on failure info stays as constructed. LoadTrust passes only bytes
// CertificateProblem accepted, which runs the same parse as DecodeCertificate.
CertificateInfo InfoOf(const std::string& der) {
    CertificateInfo info;
    std::string problem;
    DecodeCertificate(der, info, problem);
    return info;
}

// How the detail names a link: the card's certificate, or a CA by its subject.
std::string LinkName(const backend::ChainResult& result, std::size_t depth) {
    if (depth == 0) {
        return "the card's certificate";
    }
    return depth < result.chain.size() ? InfoOf(result.chain[depth]).subject : "a CA";
}

std::string Describe(const backend::ChainFinding& finding, const backend::ChainResult& result,
                     std::int64_t now) {
    // A finding may lie past the last link found, so its depth is held to the chain: depth 3 in a
    // chain of 2 becomes 1. The chain must not be empty, or size() - 1 would wrap round;
    // CheckCertificateChain sees to that.
    const std::size_t depth = std::min(finding.depth, result.chain.size() - 1);
    const CertificateInfo link = InfoOf(result.chain[depth]);
    const std::string name = LinkName(result, depth);
    switch (finding.problem) {
        case backend::ChainProblem::NoPathToRoot:
            // Equal names mean the chain did reach its top, but that certificate is not a given
            // root. Otherwise the issuer's name tells the user which certificate is lacking.
            if (link.subject == link.issuer) {
                return "no chain to a given root: " + link.subject +
                       " is self-signed and not among them";
            }
            return "no chain to a given root: its issuer " + link.issuer +
                   " is none of the given certificates";
        case backend::ChainProblem::BadSignature:
            return "the signature of " + name + " does not verify with its issuer's key";
        case backend::ChainProblem::NotCa:
            return link.subject + " issues certificates but its basic constraints say it is no CA";
        case backend::ChainProblem::PathLength:
            return "the path length of " + link.subject + " allows fewer CAs below it";
        case backend::ChainProblem::NotTimeValid:
            // The finding does not say which end of the validity was missed, so now is compared
            // with the start; anything else is reported as expired.
            if (now < link.notBefore) {
                return name + " is not valid before " + IsoTime(link.notBefore);
            }
            return name + " expired on " + IsoTime(link.notAfter);
        case backend::ChainProblem::Revoked:
            return name + " is revoked by the CRL of " + link.issuer;
        case backend::ChainProblem::CrlNotCurrent:
            return "the CRL is out of date: the one of " + link.issuer;
        case backend::ChainProblem::Other:
            break;
    }
    return "the chain is not valid: " + finding.text;
}

// Why the card's certificate may not serve to sign in, or "" when it may.
std::string UsageProblem(const std::string& der) {
    // Parses the certificate again because DecodeCertificate copies neither usage extension into
    // CertificateInfo.
    backend::ParsedCertificate parsed;
    if (!backend::ParseCertificate(der, parsed)) {
        return "the card's certificate cannot be read";
    }
    // An extension that is absent restricts nothing; only one that is present can fail the check.
    if (parsed.hasKeyUsage && !parsed.digitalSignature) {
        return "the key usage of the card's certificate does not permit digital signature";
    }
    const std::vector<std::string>& uses = parsed.extendedKeyUsage;
    if (parsed.hasExtendedKeyUsage &&
        std::find(uses.begin(), uses.end(), kClientAuthentication) == uses.end()) {
        return "the extended key usage of the card's certificate does not include client "
               "authentication";
    }
    return std::string();
}

}  // namespace

bool LoadTrust(const std::string& caPath, const std::vector<std::string>& crlPaths,
               TrustStore& trust, std::string& error) {
    // The store is emptied first and again when a CRL file fails, so the caller gets either a
    // complete store or an empty one, never a part.
    trust = TrustStore();
    std::vector<std::string> certificates;
    if (!ReadCertificates(caPath, certificates, error)) {
        return false;
    }
    for (const std::string& der : certificates) {
        // Roots are told by equal subject and issuer text. All others become intermediates, which
        // help to build a chain but do not end one.
        const CertificateInfo info = InfoOf(der);
        (info.subject == info.issuer ? trust.roots : trust.intermediates).push_back(der);
    }
    for (const std::string& path : crlPaths) {
        if (!ReadCrls(path, trust.crls, error)) {
            trust = TrustStore();
            return false;
        }
    }
    return true;
}

Check CheckCertificateChain(const CertificateStatus& certificate, const TrustStore* trust,
                            std::int64_t now) {
    // Comes before the certificate's state, so without trust even a malformed certificate gives
    // "not applicable", not "failed".
    if (trust == nullptr) {
        return Make(CheckResult::NotApplicable, "no issuers given to check against");
    }
    switch (certificate.state) {
        case CertificateStatus::State::NotRead:
            return Make(CheckResult::NotApplicable, "no certificate: " + certificate.problem);
        case CertificateStatus::State::Malformed:
            return Make(CheckResult::Failed, certificate.problem);
        case CertificateStatus::State::Decoded:
            break;
    }
    backend::ChainResult result;
    backend::VerifyChain(certificate.der, trust->roots, trust->intermediates, trust->crls, now,
                         result);
    // Describe and the final message both index the chain, so it gets at least the card's
    // certificate.
    if (result.chain.empty()) {
        result.chain.push_back(certificate.der);
    }
    // The first problem in the order of ChainProblem, the link nearest the card first.
    const auto first = std::min_element(
        result.findings.begin(), result.findings.end(),
        [](const backend::ChainFinding& a, const backend::ChainFinding& b) {
            // Problems compare by their place in the enum, so moving an enumerator in Backend.h
            // changes the verdict. An expired card certificate (depth 0) with a bad signature at
            // depth 1 reports the signature, as BadSignature stands before NotTimeValid.
            return a.problem != b.problem ? a.problem < b.problem : a.depth < b.depth;
        });
    const bool found = first != result.findings.end();
    // CrlNotCurrent is the last enumerator, so when it comes first there is no finding of another
    // kind.
    if (found && first->problem != backend::ChainProblem::CrlNotCurrent) {
        return Make(CheckResult::Failed, Describe(*first, result, now));
    }
    // Usage is checked before an outdated CRL is reported, so that a certificate unfit for signing
    // in fails instead of ending as "not applicable".
    const std::string usage = UsageProblem(certificate.der);
    if (!usage.empty()) {
        return Make(CheckResult::Failed, usage);
    }
    if (found) {
        return Make(CheckResult::NotApplicable, Describe(*first, result, now));
    }
    // The count includes the card's certificate: with one intermediate and the root it reads "a
    // chain of 3". The last link is the root named.
    return Make(CheckResult::Passed, "a chain of " + std::to_string(result.chain.size()) +
                                         " to the root " + InfoOf(result.chain.back()).subject);
}

}  // namespace cns::holder
