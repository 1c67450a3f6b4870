// The README's library example as a program: verifies a PIN read from the terminal (or one
// line of standard input), then reads the certificate and the personal data of the first
// PC/SC reader's card. The lines between the "README:" markers are the README's code
// block; a test checks that the two agree.
//   read_card < pin.txt
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// README: begin
#include <CNS.h>
#include <KESTROPcsc.h>
// README: pause

namespace {

// Echo off on a terminal (a console on Windows) while it lives; nothing elsewhere.
class EchoOff {
  public:
#ifdef _WIN32
    EchoOff() : input_(GetStdHandle(STD_INPUT_HANDLE)), terminal_(GetConsoleMode(input_, &saved_)) {
        if (terminal_) {
            SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        }
    }
    ~EchoOff() {
        if (terminal_) {
            SetConsoleMode(input_, saved_);
        }
    }
#else
    EchoOff() : terminal_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (terminal_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    ~EchoOff() {
        if (terminal_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }
#endif
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool terminal() const {
        return terminal_;
    }

  private:
#ifdef _WIN32
    HANDLE input_;
    DWORD saved_ = 0;
#else
    termios saved_{};
#endif
    bool terminal_;
};

// One line of standard input, without echo on a terminal. A real application wipes every
// buffer that held the PIN; read() into the string keeps it out of stdio's buffers.
std::string ReadPinWithoutEcho() {
    EchoOff echoOff;
    if (echoOff.terminal()) {
        std::fputs("PIN: ", stderr);
    }
    std::string pin;
    pin.reserve(256);  // never reallocated below: no copy of the PIN left behind
    char c = 0;
    while (pin.size() < 255 && read(0, &c, 1) == 1 && c != '\n') {
        if (c != '\r') {
            pin += c;
        }
    }
    c = 0;
    if (echoOff.terminal()) {
        std::fputs("\n", stderr);
    }
    return pin;
}

long Run() {
    // The README's layout, as it stands there.
    // clang-format off
    // README: resume
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    KESTRO::PcscOpenOptions options;          // first reader holding a card
    options.timeoutMs = 5000;                 // wait up to 5 s for one
    options.sharingWaitMs = 2000;             // and up to 2 s while another program holds it
    options.disposition = KESTRO::Disposition::Reset;  // a PIN is presented: reset at close
    if (long rc = KESTRO::OpenPcscConnection(options, connection)) { return rc; }  // PC/SC error

    CCNS card(connection.get());              // borrows the connection
    bool wasReset = false;                    // another program reset the card meanwhile
    std::string pin = ReadPinWithoutEcho();   // never from the command line
    long rc = KESTRO::RunInTransaction(*connection, 2000, [&] {
        return card.VerifyPIN(0x01, pin);     // 0, or the card's status word (63Cx, 6983, ...)
    }, &wasReset);
    std::fill(pin.begin(), pin.end(), '\0');

    std::string certificate;                  // DER bytes
    rc = KESTRO::RunInTransaction(*connection, 2000, [&] {
        certificate.clear();                  // run again from the start after a reset
        return card.ReadCertificato(certificate);
    }, &wasReset);
    if (wasReset) { /* the PIN verified above is no longer verified */ }

    std::vector<std::string> fields;          // the personal-data record's fields
    try {
        rc = KESTRO::RunInTransaction(*connection, 2000, [&] {
            fields.clear();
            return card.ReadDatiPersonali(fields);
        }, &wasReset);
    } catch (int) {                           // -1: a length that is not hex
    } catch (const std::out_of_range&) {      // a record shorter than its lengths claim
    }
    // README: end
    // clang-format on
    std::printf("certificate: %zu bytes\n", certificate.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::printf("%zu: %s\n", i + 1, fields[i].c_str());
    }
    return rc == 0 && !certificate.empty() && !fields.empty() ? 0 : 1;
}

}  // namespace

int main() {
    return Run() == 0 ? 0 : 1;
}
