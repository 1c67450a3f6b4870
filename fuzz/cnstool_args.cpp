// cnstool's argument parser, on argument vectors of any bytes (arguments split at zero
// bytes); the commands never run. Checks beyond not crashing: a vector the parser accepts
// names a command and holds only the options that command takes, never --reader with
// --simulated, numbers within their bounds; help and version come with text; and no usage
// message carries a control byte (C0 other than its line ends, DEL, C1) from an argument.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Options.h"
#include "PrintableText.h"

namespace {

FILE* gStderr = nullptr;  // the real one; the parser's messages go to a capture instead

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(gStderr, "cnstool argument parser broke its contract: %s\n", what);
        std::abort();
    }
}

// A C1 control is a lone byte 80..9F or the UTF-8 character C2 80..C2 9F; the bytes inside
// another well-formed UTF-8 character are none.
bool ShowsControlByte(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (const std::size_t length = cns::text::Utf8SequenceAt(text, i)) {
            if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                return true;
            }
            i += length - 1;
        } else if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"cnstool"};
    std::string arg;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (!arg.empty() && args.size() < 64) {
        args.push_back(arg);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    if (gStderr == nullptr) {
        gStderr = stderr;
    }
    char* captured = nullptr;
    std::size_t capturedSize = 0;
    FILE* capture = open_memstream(&captured, &capturedSize);
    Check(capture != nullptr, "no memory stream");
    stderr = capture;
    Options options;
    std::string text;
    const ParseStatus status =
        ParseArguments(static_cast<int>(args.size()), argv.data(), options, text);
    stderr = gStderr;
    std::fclose(capture);
    const std::string messages(captured, capturedSize);
    std::free(captured);

    Check(!ShowsControlByte(messages), "a control byte in a message");
    switch (status) {
        case ParseStatus::Run:
            Check(options.command != nullptr, "Run without a command");
            Check((options.given & ~options.command->options) == 0,
                  "an option the command takes not");
            Check(!(options.simulated && !options.reader.empty()), "--reader with --simulated");
            Check(options.waitMs <= 3600u * 1000u, "a wait beyond an hour");
            Check((options.given & kOptCount) == 0 ||
                      (options.count >= 1 && options.count <= 1000000000u),
                  "a count out of bounds");
            Check(messages.empty(), "a message on success");
            break;
        case ParseStatus::Help:
        case ParseStatus::Version:
            Check(!text.empty(), "help or version without text");
            break;
        case ParseStatus::Usage:
            Check(messages.rfind("cnstool: ", 0) == 0, "a usage error without its message");
            break;
    }
    return 0;
}
