// cns-bridge: a local HTTP service through which web pages of allowed origins read the card.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Bridge.h"
#include "Interrupt.h"
#include "StrictNumber.h"

namespace {

const char* const kUsage =
    "usage: cns-bridge [--port N] [--allow ORIGIN[=KEYS]]... [--config FILE] [--reader NAME]\n"
    "                  [--simulated[=FILE]]\n";

// Status 2 marks a bad command line, apart from the 1 that main returns when the card or the port
// cannot be opened.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "cns-bridge: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// The value of "--name VALUE" or "--name=VALUE" at argv[i] (i moved past it).
bool Value(int argc, char** argv, int& i, const char* name, std::string& value) {
    const std::size_t length = std::strlen(name);
    // This matches a prefix only, so the character after it decides: "--portable" passes for
    // "--port" here, but its next character is 'a' and the result is false. i is unchanged on
    // false, so main can try one name after another on the same argument.
    if (std::strncmp(argv[i], name, length) != 0) {
        return false;
    }
    if (argv[i][length] == '=') {
        value = argv[i] + length + 1;
        return true;
    }
    // A name that comes last with no value gives false, and main then refuses it as an unknown
    // argument.
    if (argv[i][length] == '\0' && i + 1 < argc) {
        value = argv[++i];
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);  // a client gone is its connection's error only
#endif
    BridgeOptions options;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string value;
        if (argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--simulated") {
            options.simulated = true;
        } else if (argument.compare(0, 12, "--simulated=") == 0) {
            options.simulated = true;
            options.cardFile = argument.substr(12);
        } else if (Value(argc, argv, i, "--port", value)) {
            std::uint64_t port = 0;
            if (cns::number::ParseNumber(value, 65535, port) != cns::number::NumberStatus::Ok) {
                return Refuse("--port takes 0 to 65535");
            }
            options.port = static_cast<int>(port);
        } else if (Value(argc, argv, i, "--allow", value)) {
            const std::size_t equals = value.find('=');
            if (!AddOrigin(options.allowlist, value.substr(0, equals),
                           equals == std::string::npos ? "" : value.substr(equals + 1), error)) {
                return Refuse("--allow: " + error);
            }
        } else if (Value(argc, argv, i, "--config", value)) {
            if (!ReadConfig(options.allowlist, value, error)) {
                return Refuse(error);
            }
        } else if (Value(argc, argv, i, "--reader", value)) {
            options.reader = value;
        } else {
            return Refuse("unknown argument: " + argument);
        }
    }
    Bridge bridge(std::move(options));
    // Bind runs only after Open succeeds. Either failure leaves port at 0 with error set, so one
    // test covers both.
    const int port = bridge.Open(error) ? bridge.Bind(error) : 0;
    if (port == 0) {
        std::fprintf(stderr, "cns-bridge: %s\n", error.c_str());
        return 1;
    }
    // Made after Open, which must precede any thread that may call Stop. The lambda holds a
    // reference to bridge, so the watch is declared after it and is destroyed first.
    InterruptWatch interrupts([&bridge] { bridge.Stop(); });
    // Prints the port Bind returned, not the one asked for, since --port accepts 0.
    std::printf("listening on http://127.0.0.1:%d\n", port);
    // Output to a pipe is buffered, and Serve blocks, so without the flush a program waiting for
    // this line might not see it.
    std::fflush(stdout);
    bridge.Serve();
    return 0;
}
