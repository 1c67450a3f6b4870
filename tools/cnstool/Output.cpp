#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExitCodes.h"
#include "Interrupt.h"
#include "WideText.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool g_stdoutClosed = false;

int OutputError(const std::string& where, int error) {
    Message("output error: " + Printable(where) + ": " + std::strerror(error));
    return kExitOutput;
}

// Writes all of data to fd, across partial writes and interruptions. 0 or an errno value.
int WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
#if defined(_WIN32)
        const std::size_t chunk = data.size() - done < 0x10000000 ? data.size() - done : 0x10000000;
        const int n = _write(fd, data.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
#endif
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int CloseFd(int fd) {
#if defined(_WIN32)
    return _close(fd) == 0 ? 0 : errno;
#else
    // After EINTR the descriptor is closed on Linux: retrying could close another file.
    return close(fd) == 0 || errno == EINTR ? 0 : errno;
#endif
}

#if defined(_WIN32)
int OpenForWrite(const std::string& path, int flags) {
    return _wopen(cns::text::Wide(path).c_str(), flags | _O_WRONLY | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
}
int SyncFd(int fd) {
    return _commit(fd) == 0 ? 0 : errno;
}
int RenameOver(const std::string& from, const std::string& to) {
    return MoveFileExW(cns::text::Wide(from).c_str(), cns::text::Wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : EACCES;
}
int RemoveFile(const std::string& path) {
    return _wunlink(cns::text::Wide(path).c_str());
}
bool IsOtherThanRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(cns::text::Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
int ProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}
std::string RenameTarget(const std::string& file) {
    return file;
}
void KeepMode(int, const std::string&) {}
const char* const kFolderSeparators = "/\\";
int OpenInPlace(const std::string& path) {
    return OpenForWrite(path, 0);
}
#else
int OpenForWrite(const std::string& path, int flags) {
    return open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
}
// A FIFO without a reader would block the open for ever: it fails at once instead (ENXIO),
// and writes then block as usual.
int OpenInPlace(const std::string& path) {
    const int fd = OpenForWrite(path, O_NONBLOCK);
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}
int SyncFd(int fd) {
    return fsync(fd) == 0 ? 0 : errno;
}
int RenameOver(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
int RemoveFile(const std::string& path) {
    return unlink(path.c_str());
}
bool IsOtherThanRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}
int ProcessId() {
    return static_cast<int>(getpid());
}
// The file a rename must replace: through a symbolic link to the file it names, so that the
// link stays a link (a dangling one is replaced).
std::string RenameTarget(const std::string& file) {
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return file;
    }
    char* resolved = realpath(file.c_str(), nullptr);
    if (resolved == nullptr) {
        return file;
    }
    const std::string target(resolved);
    std::free(resolved);
    return target;
}
// A file replaced keeps its permissions.
void KeepMode(int fd, const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    }
}
const char* const kFolderSeparators = "/";
#endif

#if !defined(_WIN32)
// The temporary file being written, for the ending signals to remove: set only while it
// exists under that name.
const char* volatile g_temporary = nullptr;

extern "C" void RemoveTemporaryAndReraise(int signal) {
    if (g_temporary != nullptr) {
        unlink(g_temporary);
    }
    ReraiseByDefault(signal);
}

// The ending signals held back while the temporary file comes into being and its name is
// recorded, so that none falls between the two.
class HeldEndingSignals {
  public:
    HeldEndingSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kEndingSignals) {
            sigaddset(&held, signal);
        }
        sigprocmask(SIG_BLOCK, &held, &saved_);
    }
    ~HeldEndingSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    HeldEndingSignals(const HeldEndingSignals&) = delete;
    HeldEndingSignals& operator=(const HeldEndingSignals&) = delete;

  private:
    sigset_t saved_{};
};

// The temporary file removed by the ending signals for its lifetime.
class TemporaryGuard {
  public:
    TemporaryGuard() : handler_(RemoveTemporaryAndReraise) {}
    ~TemporaryGuard() { g_temporary = nullptr; }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    // Under HeldEndingSignals, once the file exists.
    void Created(const std::string& path) { g_temporary = path.c_str(); }
    // Once the file is gone under its name (renamed or removed).
    void Gone() { g_temporary = nullptr; }

  private:
    EndingSignalHandler handler_;
};
#else
// Windows has no signals to catch here: the console's Ctrl-C ends the process at once.
struct HeldEndingSignals {
    HeldEndingSignals() {}
};
struct TemporaryGuard {
    TemporaryGuard() {}
    void Created(const std::string&) {}
    void Gone() {}
};
#endif

// Writes data into a file that exists and is not a regular one, where it stands.
int WriteInPlace(const std::string& file, const std::string& data) {
    const int fd = OpenInPlace(file);
    if (fd < 0) {
        return OutputError(file, errno);
    }
    const int written = WriteAll(fd, data);
    const int closed = CloseFd(fd);
    if (written != 0 || closed != 0) {
        return OutputError(file, written != 0 ? written : closed);
    }
    return kExitOk;
}

}  // namespace

void GuardStandardDescriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: this one, since those below it are open by now.
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd && opened >= 0) {
                close(opened);
            }
            if (fd == 1) {
                g_stdoutClosed = true;
            }
        }
    }
#else
    _setmode(1, _O_BINARY);  // the certificate's bytes as they are, no CR added
#endif
}

int WriteStdout(const std::string& data) {
    if (g_stdoutClosed) {
        return OutputError("standard output", EBADF);
    }
    const int error = WriteAll(1, data);
    return error == 0 ? kExitOk : OutputError("standard output", error);
}

int WriteFile(const std::string& file, const std::string& data) {
    if (IsOtherThanRegularFile(file)) {
        return WriteInPlace(file, data);
    }
    const std::string target = RenameTarget(file);
    // A short name of our own in the file's folder, so that the rename stays on one file
    // system, and so that it fits wherever the file's own name does.
    const std::size_t slash = target.find_last_of(kFolderSeparators);
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string temporary;
    TemporaryGuard guard;
    int fd = -1;
    {
        const HeldEndingSignals held;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = folder + ".cnstool-" + std::to_string(ProcessId()) + "-" +
                        std::to_string(attempt) + ".tmp";
            fd = OpenForWrite(temporary, O_CREAT | O_EXCL);
            if (fd < 0 && errno != EEXIST) {
                return OutputError(file, errno);
            }
        }
        if (fd < 0) {
            return OutputError(file, EEXIST);
        }
        guard.Created(temporary);
    }
    KeepMode(fd, target);
    int error = WriteAll(fd, data);
    if (error == 0) {
        error = SyncFd(fd);
    }
    const int closed = CloseFd(fd);
    if (error == 0) {
        error = closed;
    }
    if (error == 0) {
        error = RenameOver(temporary, target);
    }
    if (error != 0) {
        RemoveFile(temporary);
    }
    guard.Gone();
    return error != 0 ? OutputError(file, error) : kExitOk;
}

int WriteData(const std::string& file, const std::string& data) {
    return file.empty() ? WriteStdout(data) : WriteFile(file, data);
}

bool StdoutIsTerminal() {
#if defined(_WIN32)
    return !g_stdoutClosed && _isatty(1) != 0;
#else
    return !g_stdoutClosed && isatty(1) != 0;
#endif
}

void Message(const std::string& message) {
    const std::string line = "cnstool: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
