// A card description: what a simulated card holds (protocol, PINs, files), and its text
// form, read from a file or a string and written to a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cns::sim {

struct PinRecord {
    unsigned char reference;           // 1..127; bit 8 of P2 is ignored
    std::vector<unsigned char> value;  // as the card compares it (padded, if the card pads)
    int maxTries = 3;
    int triesLeft = -1;  // when the card is made: -1 for maxTries, 0 for a blocked PIN
    // The unblocking code of this PIN (RESET RETRY COUNTER), stored as value is; empty: none.
    std::vector<unsigned char> puk;
    int pukMaxTries = 10;
    int pukTriesLeft = -1;  // -1 for pukMaxTries, 0 for a PUK blocked for good
};

struct FileRecord {
    std::vector<std::uint16_t> path;  // from the MF, e.g. 3F00 1100 1101
    std::vector<unsigned char> contents;
    int readPin = -1;  // a PIN reference that must be verified to read
    // A READ BINARY at the file's end answers 6B00 (offset outside the file), as some cards
    // do, instead of 6282 with no data.
    bool endIsOutside = false;
};

struct CardDescription {
    bool t0 = false;  // announce T=0 (GET RESPONSE, 6Cxx) instead of T=1
    // Not empty: the answer to reset, as given, in place of the one the protocol makes (a
    // contactless reader's 3B 80 80 01 01, say); the card still behaves as t0 says.
    std::vector<unsigned char> atr;
    // Not empty: the files lie under an application of this identifier (SELECT by DF name,
    // then by path from it), their paths taken from it; nothing lies under the MF.
    std::vector<unsigned char> application;
    std::vector<PinRecord> pins;
    std::vector<FileRecord> files;
};

bool operator==(const PinRecord& a, const PinRecord& b);
bool operator==(const FileRecord& a, const FileRecord& b);
bool operator==(const CardDescription& a, const CardDescription& b);

// The most bytes a file can hold and still be read: READ BINARY's offset reaches 7FFF (bit
// 8 of P1 names a short file identifier instead), and one read from there takes 256 bytes.
constexpr std::size_t kMaxFileSize = 0x7FFF + 256;

// Reads a card description file (format in README.md). Files it names are read relative
// to the description's folder; each one, and the description itself, must be a regular
// file of at most kMaxFileSize bytes (the description: kMaxDescriptionSize).
//   in: path; out: card (replaced, also on failure), error (why, with the line number).
//   Returns false on a bad description.
bool LoadCardDescription(const std::string& path, CardDescription& card, std::string& error);

// The same, from the description's text. name: what messages call the text ("NAME:LINE:
// ..."); folder ("" or ending in '/'): where @NAME files are read from.
bool ParseCardDescription(const std::string& text, const std::string& name,
                          const std::string& folder, CardDescription& card, std::string& error);

// The description's text: every value in hex, so that it loads back to the same card.
std::string FormatCardDescription(const CardDescription& card);

// The longest description file read (a description of the largest files in hex).
constexpr std::size_t kMaxDescriptionSize = 1 << 20;

}  // namespace cns::sim
