// The certificate backend on Linux, OpenSSL's, loaded from its module by the first call that
// needs it: libcrypto costs every process that links it about 1.5 ms at start, and most
// runs (a PIN, the personal data, a certificate written as read) decode nothing.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "Backend.h"

namespace cns::holder {
namespace backend {
namespace {

constexpr const char* kModule = "libcnsholder-openssl.so.1";

struct Loaded {
    const Functions* functions = nullptr;
    std::string problem;  // why it could not be loaded
};

// Where the module is: beside the binary holding this code (a wheel, a relocated tree), the
// installed library folder, or the build tree.
const Loaded& Load() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string candidates[3];
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&Load), &self) != 0 && self.dli_fname != nullptr) {
            const std::string binary = self.dli_fname;
            const std::size_t slash = binary.rfind('/');
            candidates[0] =
                (slash == std::string::npos ? "." : binary.substr(0, slash)) + "/" + kModule;
        }
        candidates[1] = CNS_OPENSSL_MODULE_INSTALLED;
        candidates[2] = CNS_OPENSSL_MODULE_BUILT;
        for (const std::string& path : candidates) {
            void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                const char* error = dlerror();
                loaded.problem = error != nullptr ? error : path;
                continue;
            }
            using Entry = const Functions* (*)();
            const auto entry = reinterpret_cast<Entry>(dlsym(module, "cns_holder_openssl_owned"));
            if (entry != nullptr) {
                loaded.functions = entry();
                return;
            }
        }
    });
    return loaded;
}

}  // namespace

// The module's results are copied here, by this side's runtime, and given back.
bool ParseCertificate(const std::string& der, ParsedCertificate& out) {
    const Loaded& loaded = Load();
    const ParsedCertificate* parsed =
        loaded.functions != nullptr ? loaded.functions->parseCertificate(der) : nullptr;
    if (parsed == nullptr) {
        return false;
    }
    out = *parsed;
    loaded.functions->freeCertificate(parsed);
    return true;
}

bool IsCrl(const std::string& der) {
    const Loaded& loaded = Load();
    return loaded.functions != nullptr && loaded.functions->isCrl(der);
}

void VerifyChain(const std::string& leaf, const std::vector<std::string>& roots,
                 const std::vector<std::string>& intermediates,
                 const std::vector<std::string>& crls, std::int64_t now, ChainResult& out) {
    const Loaded& loaded = Load();
    if (loaded.functions == nullptr) {
        out.findings.push_back(ChainFinding{
            ChainProblem::Other, 0, "the certificate module cannot be loaded: " + loaded.problem});
        return;
    }
    const ChainResult* result =
        loaded.functions->verifyChain(leaf, roots, intermediates, crls, now);
    out = *result;
    loaded.functions->freeChain(result);
}

}  // namespace backend
}  // namespace cns::holder
