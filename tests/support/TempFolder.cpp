/*
 * Claims a new, randomly named directory on construction and deletes it with its contents on
 * destruction.
 */
#include "TempFolder.h"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace cns::test {

TempFolder::TempFolder() {
    namespace fs = std::filesystem;
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("cns-test-" + std::to_string(random()));
        std::error_code error;
        // This is false for a directory that already exists, so a folder is never shared; another
        // random name is tried, up to 100 times.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string() + static_cast<char>(fs::path::preferred_separator);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
    std::error_code error;  // nothing to do about a failure while unwinding
    std::filesystem::remove_all(path_, error);
}

}  // namespace cns::test
