#include "PinInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Interrupt.h"
#include "SecureZero.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Room for the longest PIN, a CR and the LF.
constexpr std::size_t kCapacity = PinBuffer::kMaxLength + 2;

#if !defined(_WIN32)
// What a signal handler needs to undo: written before the handlers go in, read only by them.
struct PromptState {
    int fd = -1;        // the terminal read from
    int promptFd = -1;  // where the prompt goes: the controlling terminal when there is one
    termios saved{};
    termios quiet{};
    const char* prompt = "";
    std::size_t promptLength = 0;
    volatile sig_atomic_t prompted = 0;    // the prompt was shown: show it again after a stop
    volatile sig_atomic_t askedAgain = 0;  // it was shown again: the line starts afresh
    volatile char* pin = nullptr;
    std::size_t pinSize = 0;
};
PromptState g_prompt;

bool InForeground() {
    return tcgetpgrp(g_prompt.fd) == getpgrp();
}

// The terminal as it was found, and what was typed and not read discarded (TCSAFLUSH), so
// that no part of a PIN is left for the next program to read. Only in the foreground: a
// stopped or background job must not change the terminal under the shell (which sets its
// own when it takes the terminal back).
void RestoreTerminal() {
    if (InForeground()) {
        tcsetattr(g_prompt.fd, TCSAFLUSH, &g_prompt.saved);
    }
}

extern "C" void RestoreAndReraise(int signal) {
    // Only async-signal-safe calls: tcgetpgrp, getpgrp, tcsetattr, write, signal, raise.
    RestoreTerminal();
    const ssize_t ignored = write(g_prompt.promptFd, "\n", 1);
    (void)ignored;
    for (std::size_t i = 0; i < g_prompt.pinSize; ++i) {
        g_prompt.pin[i] = 0;
    }
    ReraiseByDefault(signal);
}

// Back in the foreground (fg after Ctrl-Z, or after a stop for reading or setting the
// terminal from the background: SIGTTIN, SIGTTOU): the shell hands the terminal back in a
// mode of its own (echo on, or raw: no line editing, no CR to NL), so the prompt's line
// discipline is set again whole, what was typed meanwhile discarded, and the prompt
// repeated. A job sent on with bg is not in the foreground and leaves the terminal alone.
extern "C" void QuietAgain(int) {
    if (!InForeground()) {
        return;
    }
    tcsetattr(g_prompt.fd, TCSAFLUSH, &g_prompt.quiet);
    if (g_prompt.prompted != 0) {
        g_prompt.askedAgain = 1;
        const ssize_t ignored = write(g_prompt.promptFd, g_prompt.prompt, g_prompt.promptLength);
        (void)ignored;
    }
}

// The line discipline a prompt needs, whatever mode the terminal was left in: lines (erase
// and kill work, Enter ends one), CR read as NL, interrupts from the keyboard, no echo.
termios QuietFrom(const termios& found) {
    termios quiet = found;
    quiet.c_lflag |= static_cast<tcflag_t>(ICANON | ISIG);
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    quiet.c_iflag |= static_cast<tcflag_t>(ICRNL);
    quiet.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    return quiet;
}

// The prompt's line discipline on a terminal for its lifetime (set again whenever the
// prompt regains the terminal), the terminal restored and its unread input discarded on
// every way out: the end of the scope, and the ending signals.
class QuietTerminal {
  public:
    QuietTerminal(int fd, int promptFd, std::string& pin, const char* prompt) {
        if (tcgetattr(fd, &g_prompt.saved) != 0) {
            return;
        }
        g_prompt.fd = fd;
        g_prompt.promptFd = promptFd;
        g_prompt.quiet = QuietFrom(g_prompt.saved);
        g_prompt.prompt = prompt;
        g_prompt.promptLength = std::strlen(prompt);
        g_prompt.pin = &pin[0];
        g_prompt.pinSize = pin.size();
        ending_ = std::make_unique<EndingSignalHandler>(RestoreAndReraise);
        struct sigaction resume {};
        resume.sa_handler = QuietAgain;
        sigemptyset(&resume.sa_mask);
        sigaddset(&resume.sa_mask, SIGTTOU);
        sigaction(SIGCONT, &resume, &previousContinue_);
        // From the background this stops the tool (SIGTTOU) until fg, whose SIGCONT sets
        // the discipline: either way it holds once this returns.
        active_ = tcsetattr(fd, TCSAFLUSH, &g_prompt.quiet) == 0 || errno == EINTR;
    }
    ~QuietTerminal() {
        if (g_prompt.fd < 0) {
            return;
        }
        // First, so that a late continue cannot set the prompt's discipline after the restore.
        sigaction(SIGCONT, &previousContinue_, nullptr);
        tcsetattr(g_prompt.fd, TCSAFLUSH, &g_prompt.saved);
        if (active_) {
            const ssize_t ignored = write(g_prompt.promptFd, "\n", 1);  // the Enter not echoed
            (void)ignored;
        }
        ending_.reset();
        g_prompt = PromptState();
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    // Shows the prompt, once the discipline holds.
    void Prompt() {
        const ssize_t ignored = write(g_prompt.promptFd, g_prompt.prompt, g_prompt.promptLength);
        (void)ignored;
        g_prompt.prompted = 1;
    }

  private:
    std::unique_ptr<EndingSignalHandler> ending_;
    struct sigaction previousContinue_ {};
    bool active_ = false;
};

// The controlling terminal, closed at the end of its scope.
class Tty {
  public:
    Tty() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Tty() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Whether the prompt was shown again since the last call: what was read of the line before
// belongs to no PIN.
bool AskedAgain() {
    const bool again = g_prompt.askedAgain != 0;
    g_prompt.askedAgain = 0;
    return again;
}

long ReadByte(int fd, char* byte) {
    return static_cast<long>(read(fd, byte, 1));
}
#else
bool AskedAgain() {
    return false;
}

long ReadByte(int fd, char* byte) {
    return _read(fd, byte, 1);
}
#endif

// Reads one line into pin's storage, one byte at a time so that nothing past the line is
// taken from the input and no other buffer sees a byte of it.
PinStatus ReadLine(int fd, std::string& pin, int& errorNumber) {
    std::size_t length = 0;
    bool endOfLine = false;
    while (length < kCapacity) {
        if (AskedAgain()) {
            length = 0;  // what was read so far was typed before the prompt came again
        }
        const long n = ReadByte(fd, &pin[length]);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            errorNumber = errno;
            return PinStatus::ReadError;
        }
        if (n == 0) {
            break;
        }
        if (pin[length] == '\n') {
            pin[length] = 0;
            endOfLine = true;
            break;
        }
        ++length;
    }
    if (!endOfLine && length == kCapacity) {
        return PinStatus::TooLong;
    }
    if (!endOfLine && length == 0) {
        return PinStatus::NoInput;
    }
    if (length > 0 && pin[length - 1] == '\r') {
        pin[--length] = 0;
    }
    if (length > PinBuffer::kMaxLength) {
        return PinStatus::TooLong;
    }
    if (length == 0) {
        return PinStatus::Empty;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (pin[i] == '\0') {
            return PinStatus::HasNul;
        }
    }
    pin.resize(length);  // shrinking: the storage stays where it is
    return PinStatus::Ok;
}

}  // namespace

PinBuffer::PinBuffer() {
#if !defined(_WIN32)
    dumpable_ = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    text_.reserve(kCapacity);
}

PinBuffer::~PinBuffer() {
    Wipe();
#if !defined(_WIN32)
    if (dumpable_ > 0) {
        prctl(PR_SET_DUMPABLE, dumpable_, 0, 0, 0);
    }
#endif
}

void PinBuffer::Wipe() {
    // Back to the whole reserved storage (no reallocation: it is within the capacity), so
    // that every byte a PIN ever touched is overwritten.
    text_.resize(text_.capacity());
    cns::secure::SecureZero(&text_[0], text_.size());
    text_.clear();
}

PinStatus ReadPin(PinSource source, PinBuffer& pin, int& errorNumber, const char* prompt) {
    pin.Wipe();
    std::string& text = pin.text();
    text.resize(kCapacity);
    PinStatus status = PinStatus::NoTerminal;
#if defined(_WIN32)
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool console = GetConsoleMode(input, &saved) != 0;
    if (source == PinSource::Terminal && !console) {
        pin.Wipe();
        return PinStatus::NoTerminal;
    }
    if (console) {
        std::fputs(prompt, stderr);
        // Lines, Ctrl-C as an interrupt, no echo, whatever mode the console was left in.
        SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) &
                                  ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    status = ReadLine(0, text, errorNumber);
    if (console) {
        FlushConsoleInputBuffer(input);  // nothing typed ahead is left for the next program
        SetConsoleMode(input, saved);
        std::fputs("\n", stderr);
    }
#else
    Tty tty;
    int fd = 0;
    if (source == PinSource::Terminal) {
        if (tty.fd() < 0) {
            pin.Wipe();
            return PinStatus::NoTerminal;
        }
        fd = tty.fd();
    }
    if (isatty(fd) != 0) {
        // The prompt goes to the terminal itself, so that 2>log still shows it.
        QuietTerminal quiet(fd, tty.fd() >= 0 ? tty.fd() : fd, text, prompt);
        quiet.Prompt();
        status = ReadLine(fd, text, errorNumber);
    } else {
        status = ReadLine(fd, text, errorNumber);
    }
#endif
    if (status != PinStatus::Ok) {
        pin.Wipe();
    }
    return status;
}

const char* PinStatusText(PinStatus status) {
    switch (status) {
        case PinStatus::Ok:
            return "PIN read";
        case PinStatus::NoTerminal:
            return "no terminal to ask for the PIN on; use --pin-stdin to read it from standard "
                   "input";
        case PinStatus::NoInput:
            return "no PIN given: standard input is empty";
        case PinStatus::Empty:
            return "the PIN is empty; nothing was sent to the card";
        case PinStatus::HasNul:
            return "the PIN holds a NUL byte; nothing was sent to the card";
        case PinStatus::TooLong:
            return "the PIN is longer than 255 bytes or not one line; nothing was sent to the card";
        case PinStatus::ReadError:
            return "the PIN could not be read";
    }
    return "no PIN read";
}
