/*
 * Reads a file whole into a string, refusing what is not regular or is too large. The kind and
 * size are taken with fstat from the open descriptor, not from the path, so they describe the very
 * file that is then read. From the open on, the flag ok carries a failure past the remaining steps
 * to the single close.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "WideText.h"

namespace cns::sim {
namespace {

// A file's name, whole, to quote in a message.
std::string QuotePath(const std::string& path) {
    return "'" + path + "'";
}

// Call it straight after the failing system call, since errno may be changed by a later one.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + QuotePath(path) + ": " + std::strerror(errno);
}

}  // namespace

// Opens without waiting (a FIFO would wait for a writer) and checks what it opened before
// reading (a device never ends).
bool ReadRegularFile(const std::string& path, std::size_t maxSize, std::string& out,
                     std::string& error) {
    int flags = O_RDONLY;
#ifdef O_NONBLOCK
    flags |= O_NONBLOCK;
#endif
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#if defined(_WIN32)
    const int fd = _wopen(cns::text::Wide(path).c_str(), flags);
#else
    const int fd = open(path.c_str(), flags);
#endif
    if (fd < 0) {
        error = SystemError("cannot open", path);
        return false;
    }
    struct stat status {};
    bool ok = fstat(fd, &status) == 0;
    if (!ok) {
        error = SystemError("cannot examine", path);
    } else if (S_ISDIR(status.st_mode)) {
        ok = false;
        error = QuotePath(path) + " is a folder, not a file";
    } else if (!S_ISREG(status.st_mode)) {
        ok = false;
        error = QuotePath(path) + " is not a regular file (a device, a FIFO or a socket)";
    } else if (static_cast<std::uint64_t>(status.st_size) > maxSize) {
        ok = false;
        error = QuotePath(path) + " holds " + std::to_string(status.st_size) +
                " bytes, more than " + std::to_string(maxSize);
    }
    // Reached for a refused file too, so a failed call may leave out empty or holding part of the
    // file.
    out.clear();
    char buffer[4096];
    while (ok) {
        const auto n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            error = SystemError("cannot read", path);
        } else if (n == 0) {
            break;
        } else if (out.size() + static_cast<std::size_t>(n) > maxSize) {  // it grew
            // The fstat size was true only at that moment. With maxSize 5000, a block of 4096
            // fits, but 1000 more would make 5096 and is refused before it is appended.
            ok = false;
            error = QuotePath(path) + " holds more than " + std::to_string(maxSize) + " bytes";
        } else {
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

}  // namespace cns::sim
