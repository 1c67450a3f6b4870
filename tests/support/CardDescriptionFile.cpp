/*
 * Formats the whole description in memory, then writes it in one call and closes the file. Success
 * needs both the write and the close to work, and the first failure supplies the error text.
 */
#include "CardDescriptionFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "WideText.h"

namespace cns::test {
namespace {

// Reads errno, so call it straight after the failing call, before another library call can change
// it.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

bool SaveCardDescription(const std::string& path, const cns::sim::CardDescription& card,
                         std::string& error) {
    const std::string text = cns::sim::FormatCardDescription(card);
#if defined(_WIN32)
    std::FILE* out = _wfopen(cns::text::Wide(path).c_str(), L"wb");
#else
    std::FILE* out = std::fopen(path.c_str(), "wb");
#endif
    if (out == nullptr) {
        error = SystemError("cannot create", path);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (!written) {
        error = SystemError("cannot write", path);
    }
    // Closing flushes buffered bytes, so a full disk may show only here. After a failed write the
    // file is still closed, but the earlier reason is kept.
    if (std::fclose(out) != 0 && written) {
        error = SystemError("cannot write", path);
        return false;
    }
    return written;
}

}  // namespace cns::test
