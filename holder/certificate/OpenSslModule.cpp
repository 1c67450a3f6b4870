// The certificate backend on Linux, OpenSSL's, loaded from its module by the first call that
// needs it: libcrypto costs every process that links it about 1.5 ms at start, and most
// runs (a PIN, the personal data, a certificate written as read) decode nothing.
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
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

// The absolute, resolved path of the binary holding this code, or "" when unknown. For a
// program, the kernel's record of it: dladdr would give its argv[0], which may be a bare name,
// and a module would then be looked for in the current folder.
std::string BinaryPath() {
    Dl_info self{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&BinaryPath), &self, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return std::string();
    }
    char* real = realpath(map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe", nullptr);
    if (real == nullptr) {
        return std::string();
    }
    std::string path = real;
    free(real);
    return path;
}

// Where the module is: beside the binary holding this code (a wheel, a relocated tree), the
// installed library folder, or the build tree. Loaded means prepared too: the set-up is paid
// once, by whichever call comes first.
const Loaded& Load() {
    static Loaded loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string candidates[3];
        const std::string binary = BinaryPath();
        if (!binary.empty()) {
            candidates[0] = binary.substr(0, binary.rfind('/')) + "/" + kModule;
        }
        candidates[1] = CNS_OPENSSL_MODULE_INSTALLED;
        // The build tree's module only for a binary of the build tree: an installed one must
        // not load code from wherever it was built.
        if (candidates[0].rfind(CNS_BUILD_TREE, 0) == 0) {
            candidates[2] = CNS_OPENSSL_MODULE_BUILT;
        }
        for (const std::string& path : candidates) {
            void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                const char* error = dlerror();
                loaded.problem = error != nullptr ? error : path;
                continue;
            }
            using Entry = const Functions* (*)();
            const auto entry =
                reinterpret_cast<Entry>(dlsym(module, "cns_holder_openssl_prepared"));
            if (entry != nullptr) {
                loaded.functions = entry();
                loaded.functions->prepare();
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

void PrepareDecoder() {
    Load();
}

bool DecoderAvailable() {
    return Load().functions != nullptr;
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
