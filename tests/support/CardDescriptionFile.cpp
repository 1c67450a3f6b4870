#include "CardDescriptionFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cns::test {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

bool SaveCardDescription(const std::string& path, const cns::sim::CardDescription& card,
                         std::string& error) {
    const std::string text = cns::sim::FormatCardDescription(card);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = SystemError("cannot create", path);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (!written) {
        error = SystemError("cannot write", path);
    }
    if (std::fclose(out) != 0 && written) {
        error = SystemError("cannot write", path);
        return false;
    }
    return written;
}

}  // namespace cns::test
