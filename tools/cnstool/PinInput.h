// Reading a PIN so that it never shows and leaves no copy: read(2) straight into storage
// the tool wipes, echo off on a terminal, the terminal restored on every way out.
#pragma once

#include <cstddef>
#include <string>

// The one place a PIN lives. CCNS::VerifyPIN takes a std::string&, so the PIN is kept in a
// std::string whose storage is reserved once, before any PIN byte arrives, and is never
// grown: every later size change stays within that capacity, so no reallocation leaves a
// copy in freed memory, and the whole capacity is wiped on destruction. While one exists
// the process cannot be dumped (Linux: PR_SET_DUMPABLE 0) and cannot be traced by others.
class PinBuffer {
  public:
    // What one VERIFY carries (Lc is one byte).
    static constexpr std::size_t kMaxLength = 255;

    PinBuffer();
    ~PinBuffer();
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;

    // The PIN for CCNS::VerifyPIN; its size is the PIN's length. Do not grow it.
    std::string& text() { return text_; }
    // Overwrites the whole storage with zeros; the PIN is then empty.
    void Wipe();

  private:
    std::string text_;
    int dumpable_ = 1;
};

enum class PinSource {
    Terminal,  // prompted for on the controlling terminal (/dev/tty), echo off
    Stdin,     // one line of standard input (echo off when that is a terminal)
};

enum class PinStatus {
    Ok,
    NoTerminal,  // Terminal, and there is no terminal to ask on
    NoInput,     // end of input before any byte
    Empty,       // an empty line
    HasNul,      // a NUL byte in the line
    TooLong,     // no end of line within kMaxLength bytes (and a CR)
    ReadError,   // the system's error in errorNumber
};

// Reads one line into pin (its storage only), without the trailing "\n" or "\r\n"; on a
// terminal, after showing prompt (any secret's prompt: "PIN: ", "New PIN: ").
//   in: source; out: pin, the PIN with Ok, wiped otherwise; out: errorNumber with ReadError.
// On a terminal it sets the whole line discipline it needs (lines, CR read as NL, no echo)
// whenever it holds the terminal: at the start and each time it is continued in the
// foreground (fg after Ctrl-Z, or after a stop for using the terminal from the background),
// then discarding what was typed meanwhile and asking again. On every way out (the line
// read, end of input, an error, SIGINT, SIGTERM, SIGHUP, SIGQUIT) it restores the settings
// it found and discards unread input, so that no part of a PIN stays for the next program;
// a signal also wipes the buffer, then takes its normal course.
PinStatus ReadPin(PinSource source, PinBuffer& pin, int& errorNumber, const char* prompt = "PIN: ");

// Why a PIN was not read, for a usage message.
const char* PinStatusText(PinStatus status);
