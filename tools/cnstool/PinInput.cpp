#include "PinInput.h"

#include <cstdio>
#include <optional>

#include "SecureZero.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Turns terminal echo off for its lifetime.
class EchoOff {
  public:
    EchoOff() {
#if defined(_WIN32)
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        active_ = GetConsoleMode(input_, &saved_) != 0 &&
                  SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
#else
        active_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff() {
        if (active_) {
#if defined(_WIN32)
            SetConsoleMode(input_, saved_);
#else
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
            std::fputc('\n', stderr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
#if defined(_WIN32)
    HANDLE input_;
    DWORD saved_ = 0;
#else
    termios saved_{};
#endif
    bool active_ = false;
};

}  // namespace

bool StdinIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

void WipePin(std::string& pin) {
    if (!pin.empty()) {
        cns_secure::SecureZero(&pin[0], pin.size());
    }
    pin.clear();
}

bool ReadPin(const char* prompt, std::string& pin, std::size_t maxLength) {
    WipePin(pin);
    pin.reserve(maxLength + 1);
    const bool terminal = prompt != nullptr && StdinIsTerminal();
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    std::optional<EchoOff> quiet;
    if (terminal) {
        quiet.emplace();
    }
    int c = 0;
    bool tooLong = false;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (pin.size() == maxLength) {
            tooLong = true;
            continue;  // drain the line, keep nothing more
        }
        pin += static_cast<char>(c);
    }
    quiet.reset();
    if (!pin.empty() && pin.back() == '\r') {
        pin.pop_back();
    }
    if (tooLong || (c == EOF && pin.empty())) {
        WipePin(pin);
        return false;
    }
    return true;
}
