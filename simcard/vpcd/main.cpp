// cns-simcard: puts the simulated card into the vpcd virtual reader, so that pcscd shows a
// reader with the card in it. vpcd listens; this program connects and answers its messages:
// a 2-byte big-endian length, then a control byte (00 power off, 01 power on, 02 reset,
// 04 ATR request) or a command APDU.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "DemoCard.h"
#include "SecureZero.h"
#include "SimulatedCard.h"

namespace {

const char* kUsage =
    "usage: cns-simcard [--port N] [--card FILE] [--t0] [--log FILE] [--remove-after N]\n"
    "  --port N          vpcd's port for the reader slot (default 35963)\n"
    "  --card FILE       a card description (default: the built-in demo card)\n"
    "  --t0              announce T=0: data comes with 61xx, short reads get 6Cxx\n"
    "  --log FILE        append every APDU in hex to FILE ('-' for standard error),\n"
    "                    VERIFY data masked\n"
    "  --remove-after N  pull the card out (close the connection) on the N-th APDU,\n"
    "                    before answering it\n"
    "  --pause-at N:MS   wait MS milliseconds before answering the N-th APDU\n";

bool ReadFully(int fd, unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        // vpcd sends length and payload in separate writes: without a quick ACK, Linux's
        // delayed ACK costs about 40 ms per APDU.
        int one = 1;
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

// A reply to vpcd: a response APDU or an ATR (at most 33 bytes), after its 2-byte length.
bool WriteMessage(int fd, const unsigned char* payload, std::size_t size) {
    unsigned char message[2 + KESTRO::kMaxResponseBytes];
    if (size > KESTRO::kMaxResponseBytes) {
        return false;
    }
    message[0] = static_cast<unsigned char>(size >> 8);
    message[1] = static_cast<unsigned char>(size & 0xFF);
    std::memcpy(message + 2, payload, size);
    const std::size_t total = size + 2;
    return send(fd, message, total, MSG_NOSIGNAL) == static_cast<ssize_t>(total);
}

void Log(FILE* log, const char* prefix, const std::string& text) {
    if (log != nullptr) {
        std::fprintf(log, "%s %s\n", prefix, text.c_str());
        std::fflush(log);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 35963;
    std::string cardPath, logPath;
    bool t0 = false;
    long removeAfter = -1;
    long pauseAt = -1, pauseMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--card" && hasValue) {
            cardPath = argv[++i];
        } else if (arg == "--log" && hasValue) {
            logPath = argv[++i];
        } else if (arg == "--remove-after" && hasValue) {
            removeAfter = std::atol(argv[++i]);
        } else if (arg == "--pause-at" && hasValue) {
            const std::string value = argv[++i];
            const std::size_t colon = value.find(':');
            pauseAt = std::atol(value.c_str());
            pauseMs = colon == std::string::npos ? 0 : std::atol(value.c_str() + colon + 1);
        } else if (arg == "--t0") {
            t0 = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (port <= 0 || port > 65535) {
        std::fputs("cns-simcard: bad port\n", stderr);
        return 2;
    }
    cns_sim::CardDescription description = cns_sim::DemoCard();
    if (!cardPath.empty()) {
        std::string error;
        if (!cns_sim::LoadCardDescription(cardPath, description, error)) {
            std::fprintf(stderr, "cns-simcard: %s\n", error.c_str());
            return 2;
        }
    }
    description.t0 = description.t0 || t0;
    cns_sim::SimulatedCard card(description);

    FILE* log = nullptr;
    if (logPath == "-") {
        log = stderr;
    } else if (!logPath.empty()) {
        log = std::fopen(logPath.c_str(), "a");
        if (log == nullptr) {
            std::fprintf(stderr, "cns-simcard: cannot open %s\n", logPath.c_str());
            return 2;
        }
    }

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "cns-simcard: cannot connect to vpcd on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 3;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    unsigned char command[0x10000];
    unsigned char response[KESTRO::kMaxResponseBytes];
    long apdus = 0;
    for (;;) {
        unsigned char header[2];
        if (!ReadFully(fd, header, sizeof header)) {
            break;
        }
        const std::size_t size = static_cast<std::size_t>((header[0] << 8) | header[1]);
        if (!ReadFully(fd, command, size)) {
            break;
        }
        if (size == 1) {
            switch (command[0]) {
                case 0x00:  // power off
                case 0x01:  // power on
                case 0x02:  // reset
                    card.reset();
                    break;
                case 0x04: {
                    const std::vector<unsigned char> atr = card.atr();
                    if (!WriteMessage(fd, atr.data(), atr.size())) {
                        return 0;
                    }
                    break;
                }
                default:
                    break;
            }
            continue;
        }
        if (++apdus == removeAfter) {
            Log(log, "!", "card removed");
            break;
        }
        Log(log, ">", KESTRO::FormatCommand(command, size));
        if (apdus == pauseAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        const std::size_t length = card.process(command, size, response, sizeof response);
        cns_secure::SecureZero(command, size);  // may have held a PIN
        Log(log, "<", KESTRO::FormatResponse(response, length));
        if (!WriteMessage(fd, response, length)) {
            break;
        }
    }
    close(fd);
    return 0;
}
