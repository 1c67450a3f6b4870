#include "PinInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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
constexpr std::size_t kMaxAnswer = 64;  // of a question on the terminal

#if !defined(_WIN32)
// What a signal handler needs to undo: written before the handlers go in, read only by them.
struct PromptState {
    int fd = -1;
    termios saved{};
    termios quiet{};
    volatile char* pin = nullptr;
    std::size_t pinSize = 0;
    const char* prompt = "";
    std::size_t promptSize = 0;
};
PromptState g_prompt;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreAndReraise(int signal) {
    // Only async-signal-safe calls: tcsetattr, write, signal, raise.
    tcsetattr(g_prompt.fd, TCSANOW, &g_prompt.saved);
    const ssize_t ignored = write(g_prompt.fd, "\n", 1);
    (void)ignored;
    for (std::size_t i = 0; i < g_prompt.pinSize; ++i) {
        g_prompt.pin[i] = 0;
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered as the handler returns, with the default action
}

// Back from a stop (Ctrl-Z, then fg): the shell turned echo on for itself and hands the
// terminal back that way, so echo goes off again before the prompt is repeated. Only in the
// foreground: a job sent on with bg must not silence the shell's terminal.
extern "C" void QuietAgain(int) {
    if (tcgetpgrp(g_prompt.fd) != getpgrp()) {
        return;
    }
    tcsetattr(g_prompt.fd, TCSANOW, &g_prompt.quiet);
    const ssize_t ignored = write(g_prompt.fd, g_prompt.prompt, g_prompt.promptSize);
    (void)ignored;
}

// Echo off on a terminal for its lifetime, with the terminal restored by the prompt signals.
class QuietTerminal {
  public:
    QuietTerminal(int fd, std::string& pin, const char* prompt) {
        if (tcgetattr(fd, &g_prompt.saved) != 0) {
            return;
        }
        g_prompt.fd = fd;
        g_prompt.pin = &pin[0];
        g_prompt.pinSize = pin.size();
        g_prompt.prompt = prompt;
        g_prompt.promptSize = std::strlen(prompt);
        struct sigaction action {};
        action.sa_handler = RestoreAndReraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < sizeof kPromptSignals / sizeof kPromptSignals[0]; ++i) {
            sigaddset(&action.sa_mask, kPromptSignals[i]);
        }
        for (std::size_t i = 0; i < sizeof kPromptSignals / sizeof kPromptSignals[0]; ++i) {
            sigaction(kPromptSignals[i], &action, &previous_[i]);
        }
        g_prompt.quiet = g_prompt.saved;
        g_prompt.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        struct sigaction resume {};
        resume.sa_handler = QuietAgain;
        sigemptyset(&resume.sa_mask);
        sigaddset(&resume.sa_mask, SIGTTOU);
        sigaction(SIGCONT, &resume, &previousContinue_);
        active_ = tcsetattr(fd, TCSAFLUSH, &g_prompt.quiet) == 0;
    }
    ~QuietTerminal() {
        if (g_prompt.fd < 0) {
            return;
        }
        // First, so that a late continue cannot turn echo off again after the restore.
        sigaction(SIGCONT, &previousContinue_, nullptr);
        tcsetattr(g_prompt.fd, TCSANOW, &g_prompt.saved);
        if (active_) {
            const ssize_t ignored = write(g_prompt.fd, "\n", 1);  // the Enter not echoed
            (void)ignored;
        }
        for (std::size_t i = 0; i < sizeof kPromptSignals / sizeof kPromptSignals[0]; ++i) {
            sigaction(kPromptSignals[i], &previous_[i], nullptr);
        }
        g_prompt = PromptState();
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

  private:
    struct sigaction previous_[sizeof kPromptSignals / sizeof kPromptSignals[0]]{};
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

long ReadByte(int fd, char* byte) {
    long n = 0;
    do {
        n = static_cast<long>(read(fd, byte, 1));
    } while (n < 0 && errno == EINTR);
    return n;
}
#else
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
        const long n = ReadByte(fd, &pin[length]);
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
        SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    status = ReadLine(0, text, errorNumber);
    if (console) {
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
        QuietTerminal quiet(fd, text, prompt);
        const int promptFd = tty.fd() >= 0 ? tty.fd() : fd;
        const ssize_t ignored = write(promptFd, prompt, std::strlen(prompt));  // once echo is off
        (void)ignored;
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

bool AskOnTerminal(const std::string& question, std::string& answer) {
    answer.clear();
    char c = 0;
#if defined(_WIN32)
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) {
        return false;
    }
    std::fputs(question.c_str(), stderr);
    const int fd = 0;
#else
    Tty tty;
    if (tty.fd() < 0) {
        return false;
    }
    const int fd = tty.fd();
    const ssize_t ignored = write(fd, question.data(), question.size());
    (void)ignored;
#endif
    while (answer.size() < kMaxAnswer && ReadByte(fd, &c) == 1 && c != '\n') {
        answer += c;
    }
    if (!answer.empty() && answer.back() == '\r') {
        answer.pop_back();
    }
    return true;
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
