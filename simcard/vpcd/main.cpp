// cns-simcard: puts the simulated card into the vpcd virtual reader, so that pcscd shows a
// reader with the card in it. vpcd listens; this program connects and answers its frames
// (VpcdWire.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "CardDescription.h"
#include "DemoCard.h"
#include "PrintableText.h"
#include "SecureZero.h"
#include "SimulatedCard.h"
#include "StrictNumber.h"
#include "VpcdWire.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;     // bad arguments, or a card description that does not load
constexpr int kExitNoReader = 3;  // vpcd does not answer
constexpr int kExitOutput = 5;    // the help could not be written

constexpr std::uint64_t kMaxPauseMs = 600000;  // ten minutes

const char* kUsage =
    "usage: cns-simcard [--port N] [--card FILE] [--t0] [--log FILE] [--remove-after N]\n"
    "                   [--pause-at N:MS]\n"
    "  --port N          vpcd's port for the reader slot (default 35963)\n"
    "  --card FILE       a card description (default: the built-in demo card)\n"
    "  --t0              announce T=0: data comes with 61xx, short reads get 6Cxx\n"
    "  --log FILE        append every APDU in hex to FILE ('-' for standard error),\n"
    "                    VERIFY data masked\n"
    "  --remove-after N  pull the card out (close the connection) on the N-th APDU,\n"
    "                    before answering it\n"
    "  --pause-at N:MS   wait MS milliseconds before answering the N-th APDU\n"
    "Numbers are decimal, or hexadecimal after 0x.\n";

struct Options {
    std::uint64_t port = 35963;
    std::string cardPath, logPath;
    bool t0 = false;
    // Serve counts commands from 1, so 0 can never match; the same holds for pauseAt.
    std::uint64_t removeAfter = 0;  // 0: never
    std::uint64_t pauseAt = 0;      // 0: never
    std::uint64_t pauseMs = 0;
};

void Error(const std::string& message) {
    std::fprintf(stderr, "cns-simcard: %s\n", cns::text::Printable(message).c_str());
}

// A number option's value, from low to high.
bool ReadNumber(const char* option, const std::string& text, std::uint64_t low, std::uint64_t high,
                std::uint64_t& value) {
    // Takes only the upper bound; the lower one is checked below, once the text is known to be a
    // number.
    const cns::number::NumberStatus status = cns::number::ParseNumber(text, high, value);
    if (status != cns::number::NumberStatus::Ok) {
        Error(std::string(option) + " '" + text + "' " + cns::number::NumberStatusText(status));
        return false;
    }
    if (value < low) {
        Error(std::string(option) + " '" + text + "' is below " + std::to_string(low));
        return false;
    }
    return true;
}

// Reads the command line into options. Returns -1 to go on, or the exit code.
int ParseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checked once for all the options with a value, so that each argv[++i] below stays inside
        // the array.
        const bool takesValue = arg == "--port" || arg == "--card" || arg == "--log" ||
                                arg == "--remove-after" || arg == "--pause-at";
        if (takesValue && i + 1 >= argc) {
            Error(arg + " needs a value");
            return kExitUsage;
        }
        bool ok = true;
        if (arg == "--port") {
            ok = ReadNumber("--port", argv[++i], 1, 65535, o.port);
        } else if (arg == "--card") {
            o.cardPath = argv[++i];
        } else if (arg == "--log") {
            o.logPath = argv[++i];
        } else if (arg == "--remove-after") {
            ok = ReadNumber("--remove-after", argv[++i], 1, UINT32_MAX, o.removeAfter);
        } else if (arg == "--pause-at") {
            const std::string value = argv[++i];
            // Splits at the first colon: "3:500" gives pauseAt 3 and pauseMs 500.
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos) {
                Error("--pause-at '" + value + "' is not N:MS");
                return kExitUsage;
            }
            // The && stops at a bad N, so only one error is reported for the option.
            ok = ReadNumber("--pause-at", value.substr(0, colon), 1, UINT32_MAX, o.pauseAt) &&
                 ReadNumber("--pause-at", value.substr(colon + 1), 0, kMaxPauseMs, o.pauseMs);
        } else if (arg == "--t0") {
            o.t0 = true;
        } else if (arg == "--help" || arg == "-h") {
            // The flush brings out a write error here, while it can still become the exit code.
            if (std::fputs(kUsage, stdout) == EOF || std::fflush(stdout) != 0) {
                Error(std::string("output error: standard output: ") + std::strerror(errno));
                return kExitOutput;
            }
            return kExitOk;
        } else {
            Error("unknown option '" + arg + "'");
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
        if (!ok) {
            return kExitUsage;
        }
    }
    // Negative, as 0 is already the exit code after --help and would end the program.
    return -1;
}

bool LoadCard(const Options& o, cns::sim::CardDescription& description) {
    // The demo card stands when no --card is given.
    description = cns::sim::DemoCard();
    std::string error;
    if (!o.cardPath.empty() && !cns::sim::LoadCardDescription(o.cardPath, description, error)) {
        Error(error);
        return false;
    }
    // The option can only turn T=0 on: a description that already asks for it keeps it without
    // --t0.
    description.t0 = description.t0 || o.t0;
    return true;
}

// The log: none, standard error ("-"), or a file appended to.
bool OpenLog(const std::string& path, std::FILE*& log) {
    log = nullptr;
    if (path == "-") {
        log = stderr;
    } else if (!path.empty()) {
        log = std::fopen(path.c_str(), "a");
        if (log == nullptr) {
            Error("cannot open " + path + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

// One line of the log. A log that cannot be written is said once and given up: the card
// goes on answering.
void Log(std::FILE*& log, const char* prefix, const std::string& text) {
    if (log == nullptr) {
        return;
    }
    // Flushing each line shows a failed write at once and keeps the log current while the program
    // waits for the next frame.
    if (std::fprintf(log, "%s %s\n", prefix, text.c_str()) < 0 || std::fflush(log) != 0) {
        Error(std::string("cannot write the log, logging stops: ") + std::strerror(errno));
        // log is a reference to the caller's pointer, so later calls with it return at the top and
        // the error is not repeated.
        log = nullptr;
    }
}

// A connection to vpcd on the loopback, or -1 (reported).
int ConnectToVpcd(std::uint64_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast loses nothing, as ParseArguments admits only 1 to 65535.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // fd is tested first, so connect is not called without a socket and errno still tells why
    // socket failed.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Error("cannot connect to vpcd on 127.0.0.1:" + std::to_string(port) + ": " +
              std::strerror(errno));
        // Closed only after the message is built, because close may change errno.
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    int one = 1;
    // Sends small replies at once instead of letting Nagle's algorithm hold them back for an
    // earlier ACK.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because recv may deliver only part of what was asked for. A size of 0 succeeds without
// reading. False covers both a closed connection and an error, which Serve treats alike.
bool ReadFully(int fd, unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        // vpcd sends length and payload in separate writes: without a quick ACK, Linux's
        // delayed ACK costs about 40 ms per APDU.
        int one = 1;
        // Linux does not keep this option set for good, so it is set again before each recv.
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One send on a blocking socket; a short count is taken as a failure and ends the session.
// MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE.
bool SendFully(int fd, const unsigned char* bytes, std::size_t size) {
    return send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// Answers vpcd's frames until it closes the connection or the card is pulled out.
void Serve(int fd, cns::sim::SimulatedCard& card, const Options& o, std::FILE* log) {
    // As large as a 2-byte length can express, so no length from the header can overrun it.
    unsigned char payload[cns::sim::kVpcdMaxPayload];
    unsigned char reply[cns::sim::kVpcdMaxReply];
    std::uint64_t commands = 0;
    for (;;) {
        unsigned char header[cns::sim::kVpcdLengthSize];
        if (!ReadFully(fd, header, sizeof header)) {
            return;
        }
        // Big-endian: header bytes 01 02 announce 258 payload bytes.
        const std::size_t size = static_cast<std::size_t>((header[0] << 8) | header[1]);
        if (!ReadFully(fd, payload, size)) {
            return;
        }
        // Classified here as well as in AnswerVpcdFrame, because counting, logging, removal and
        // the pause come before the card answers. An empty payload counts as a command, and the
        // card answers it with a wrong-length status.
        const bool command = cns::sim::KindOfFrame(payload, size) == cns::sim::VpcdFrame::Command;
        if (command) {
            // Only commands are counted; resets and ATR requests do not shift N. With
            // --remove-after 3, two commands are answered and the third never reaches the card, so
            // it cannot use up a PIN try.
            if (++commands == o.removeAfter) {
                Log(log, "!", "card removed");
                return;
            }
            // Must come before the payload is wiped below, and before the pause, so the log shows
            // the command while its answer is held back.
            Log(log, ">", KESTRO::FormatCommand(payload, size));
            if (commands == o.pauseAt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
            }
        }
        std::size_t replyLength = 0;
        cns::sim::AnswerVpcdFrame(card, payload, size, reply, sizeof reply, replyLength);
        // Wiped only after the card has used it, and before the reply is logged or sent, so a
        // failed send does not skip it.
        cns::secure::SecureZero(payload, size);  // may have held a PIN
        if (command) {
            // The subtraction cannot wrap: reply has the full capacity, so a command's reply holds
            // its length and at least two status bytes.
            Log(log, "<",
                KESTRO::FormatResponse(reply + cns::sim::kVpcdLengthSize,
                                       replyLength - cns::sim::kVpcdLengthSize));
        }
        // Power and reset frames leave replyLength at 0, and nothing is sent for them.
        if (replyLength > 0 && !SendFully(fd, reply, replyLength)) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a log on a closed pipe is a write error, not the end
    Options options;
    const int exitCode = ParseArguments(argc, argv, options);
    // 0 counts here too: after --help the program ends without loading a card or connecting.
    if (exitCode >= 0) {
        return exitCode;
    }
    cns::sim::CardDescription description;
    std::FILE* log = nullptr;
    // Both come before the connection, so a bad description or log path ends the program before
    // vpcd sees a card.
    if (!LoadCard(options, description) || !OpenLog(options.logPath, log)) {
        return kExitUsage;
    }
    cns::sim::SimulatedCard card(description);
    const int fd = ConnectToVpcd(options.port);
    if (fd < 0) {
        return kExitNoReader;
    }
    // Returns when vpcd closes, when the connection fails or when the card is removed; all three
    // end with kExitOk. Closing fd is what pulls the card out of the reader.
    Serve(fd, card, options, log);
    close(fd);
    return kExitOk;
}
