// The README's library example as a program: verifies a PIN read from the terminal (or one
// line of standard input), then reads the certificate and the personal data of the first
// PC/SC reader's card. The lines between the "README:" markers are the README's code
// block; a test checks that the two agree.
//   read_card < pin.txt
#include <termios.h>
#include <unistd.h>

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

// One line of standard input, without echo on a terminal. A real application wipes every
// buffer that held the PIN; read(2) into the string keeps it out of stdio's buffers.
std::string ReadPinWithoutEcho() {
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("PIN: ", stderr);
    }
    std::string pin;
    pin.reserve(256);  // never reallocated below: no copy of the PIN left behind
    char c = 0;
    while (pin.size() < 255 && read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        pin += c;
    }
    c = 0;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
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
