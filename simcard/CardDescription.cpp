// The card description's text form, one directive a line:
//   protocol T=0 | T=1
//   pin REF VALUE [tries=N] [left=N]
//                               VALUE: digits or text, stored padded with FF to 8 bytes
//                               as the card library presents it; or hex:BYTES, stored as is;
//                               left: the tries the card starts with (0: blocked)
//   puk REF VALUE [tries=N] [left=N]
//                               the unblocking code of PIN REF (defined on an earlier line)
//   atr HEX                     the answer to reset (2 to 33 bytes), in place of the one
//                               the protocol makes
//   application HEX             the files below lie under an application of this
//                               identifier (1 to 16 bytes), PATH taken from it
//   file PATH [read-pin=REF] [end=6B00] [size=N] SOURCE
//        PATH: file identifiers from the MF, as 3F00/1100/1101
//        end=6B00: a READ BINARY at the file's end answers 6B00, not 6282 with no data
//        size=N: the file holds N bytes, the contents padded with zero bytes
//        SOURCE: @NAME (a file: an absolute path, or relative to the description's
//                folder; a regular file of at most kMaxFileSize bytes), hex:BYTES,
//                text:TEXT (the rest of the line), record:F1|F2|... (a personal-data
//                record built from its fields)
// A '#' at the start of a line or after a space or tab starts a comment; "\#" is a '#' that
// does not, "\\" a backslash.
#include "CardDescription.h"

#include <cstring>
#include <map>

#include "KESTRO.h"
#include "KESTROIso7816.h"
#include "PersonalRecord.h"
#include "RegularFile.h"
#include "StrictNumber.h"

namespace cns::sim {

// Compares the fields as stored: triesLeft -1 and triesLeft 3 are unequal even when maxTries is 3,
// although both describe a PIN with three tries left.
bool operator==(const PinRecord& a, const PinRecord& b) {
    return a.reference == b.reference && a.value == b.value && a.maxTries == b.maxTries &&
           a.triesLeft == b.triesLeft && a.puk == b.puk && a.pukMaxTries == b.pukMaxTries &&
           a.pukTriesLeft == b.pukTriesLeft;
}

bool operator==(const FileRecord& a, const FileRecord& b) {
    return a.path == b.path && a.contents == b.contents && a.readPin == b.readPin &&
           a.endIsOutside == b.endIsOutside;
}

// The order of pins and files counts: the same files listed in another order make an unequal
// description.
bool operator==(const CardDescription& a, const CardDescription& b) {
    return a.t0 == b.t0 && a.atr == b.atr && a.application == b.application && a.pins == b.pins &&
           a.files == b.files;
}

namespace {

constexpr int kMaxTries = 15;           // what 63Cx can count
constexpr std::size_t kMaxQuoted = 40;  // of a line's text, in an error message

// Some of the text, to quote in a message.
std::string Quote(const std::string& text) {
    if (text.size() <= kMaxQuoted) {
        return "'" + text + "'";
    }
    return "'" + text.substr(0, kMaxQuoted) + "...'";
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line's content: the comment cut off, escapes resolved, blanks trimmed at both ends.
std::string Content(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the comment sign, and both characters are consumed at once, so the '#' of
        // "\#" is not seen by the next branch. A backslash before any other character stays in the
        // text as it is.
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '#' || line[i + 1] == '\\')) {
            out += line[++i];
        } else if (c == '#' && (i == 0 || IsBlank(line[i - 1]))) {
            // The character before '#' is looked up in the raw line, not in out. "text:a#b # note"
            // therefore keeps "a#b" and drops the note.
            break;
        } else {
            out += c;
        }
    }
    // Trimming comes after the cut, so the blank that stood before a comment goes too. It also
    // means that a text: source cannot end in blanks.
    const std::size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

// Takes the next blank-separated word off the front of text.
std::string NextWord(std::string& text) {
    const std::size_t end = text.find_first_of(" \t");
    std::string word = text.substr(0, end);
    const std::size_t next = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
    text = next == std::string::npos ? std::string() : text.substr(next);
    return word;
}

// A text shorter than the prefix compares unequal, so callers need no length check before they cut
// the prefix off with substr.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The result has to be free of blanks: a PIN's value is read back as a single word, and a blank
// would turn the rest of it into an unknown option.
std::string Hex(const std::vector<unsigned char>& bytes) {
    return KESTRO::FormatHex(bytes.data(), bytes.size(), "");
}

// low must not be negative, as the cast to unsigned would make it huge and refuse every number.
// value is written on success alone, so a refused option leaves the caller's default in place.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    std::uint64_t number = 0;
    if (cns::number::ParseNumber(text, static_cast<std::uint64_t>(high), number) !=
            cns::number::NumberStatus::Ok ||
        number < static_cast<std::uint64_t>(low)) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// 3F00/1100/1101: four hex digits a file identifier, the MF first (or left out).
bool ParsePath(const std::string& text, std::vector<std::uint16_t>& path) {
    path.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        // For the last part slash is npos; the count is then larger than what remains, and substr
        // stops at the end of the text.
        const std::string part = text.substr(start, slash - start);
        // Also refuses empty parts, so an empty path, a doubled slash and a slash at the end all
        // fail here.
        if (part.size() != 4) {
            return false;
        }
        unsigned fid = 0;
        for (char c : part) {
            const int v = KESTRO::HexDigitValue(c);
            if (v < 0) {
                return false;
            }
            // Four digits fill 16 bits exactly, so the cast below loses nothing: "1101" goes 1,
            // 11, 110, 1101 in hex.
            fid = fid * 16 + static_cast<unsigned>(v);
        }
        path.push_back(static_cast<std::uint16_t>(fid));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // At least one identifier was read by now, so path[0] exists. "1100/1101" becomes
    // 3F00/1100/1101; with one form for both spellings, the duplicate checks can compare paths
    // directly.
    if (path[0] != KESTRO::kMasterFileId) {
        path.insert(path.begin(), KESTRO::kMasterFileId);
    }
    return true;
}

// The reverse of ParsePath. Both bytes of an identifier are written, high byte first, so 0012
// keeps its leading zeros and the four digits that ParsePath insists on.
std::string PathText(const std::vector<std::uint16_t>& path) {
    std::string out;
    for (std::uint16_t fid : path) {
        if (!out.empty()) {
            out += '/';
        }
        out += Hex({static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid & 0xFF)});
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    // Starts with one empty part, so the result is never empty. Neighbouring separators give an
    // empty field: "A||B" splits into "A", "" and "B", which lets a record leave a field out
    // without shifting those after it.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// What the lines so far have defined, to refuse what contradicts it.
struct Defined {
    std::map<unsigned char, int> pins;                  // reference -> line
    std::map<unsigned char, int> puks;                  // the PIN's reference -> line
    std::map<std::vector<std::uint16_t>, int> files;    // EF path -> line
    // Lets CheckPath refuse a file whose path already serves as a folder. The opposite case, a
    // file below another file, is looked up in files.
    std::map<std::vector<std::uint16_t>, int> folders;  // DF path -> line of a file below
};

// A PIN's or a PUK's value and options: VALUE [tries=N] [left=N]. what: "pin" or "puk".
bool ParseSecret(std::string rest, const char* what, std::vector<unsigned char>& value,
                 int& maxTries, int& left, std::string& error) {
    // The value is a single word: a text with a blank in it would leave its second half to be read
    // as an option and refused.
    const std::string text = NextWord(rest);
    const std::string kind = what;
    if (StartsWith(text, "hex:")) {
        if (!KESTRO::ParseHex(text.substr(4), value) || value.empty()) {
            error = kind + ": bad hex value";
            return false;
        }
    } else {
        // "12345" is stored as 31 32 33 34 35 FF FF FF. A text of 8 bytes or more keeps its
        // length, while a hex value is not padded at all, so hex:3132 stays two bytes.
        value.assign(text.begin(), text.end());
        if (value.size() < 8) {
            value.resize(8, 0xFF);
        }
    }
    if (value.size() > KESTRO::kMaxCommandData) {
        error = kind + ": longer than the 255 bytes a command carries";
        return false;
    }
    // The options may come in either order, and a repeated one replaces the earlier. Without them
    // the caller's defaults remain.
    while (!rest.empty()) {
        const std::string option = NextWord(rest);
        bool ok = false;
        if (StartsWith(option, "tries=")) {
            ok = ParseInt(option.substr(6), 1, kMaxTries, maxTries);
        } else if (StartsWith(option, "left=")) {
            ok = ParseInt(option.substr(5), 0, kMaxTries, left);
        }
        if (!ok) {
            error = kind + ": unknown option " + Quote(option) + " (tries=1..15, left=0..15)";
            return false;
        }
    }
    // Compared after the loop because left= may stand before tries=: "left=5 tries=10" is
    // accepted. "left=5" alone is refused for a PIN, whose default is 3 tries, but accepted for a
    // PUK, whose default is 10. The default left of -1 passes with any tries.
    if (left > maxTries) {
        error = kind + ": left=" + std::to_string(left) +
                " is more than tries=" + std::to_string(maxTries);
        return false;
    }
    return true;
}

bool ParsePin(std::string rest, int line, CardDescription& card, Defined& defined,
              std::string& error) {
    const std::string ref = NextWord(rest);
    PinRecord pin;
    int number = 0;
    // The test for an empty rest catches a missing VALUE here, so ParseSecret is called with at
    // least one word.
    if (!ParseInt(ref, 1, 127, number) || rest.empty()) {
        error = "pin: expected 'pin REF VALUE [tries=N] [left=N]' with REF 1..127";
        return false;
    }
    pin.reference = static_cast<unsigned char>(number);
    // References must be unique: ParsePuk finds its PIN by reference alone and could not tell two
    // apart.
    const auto first = defined.pins.find(pin.reference);
    if (first != defined.pins.end()) {
        error = "pin: PIN " + ref + " is already defined on line " + std::to_string(first->second);
        return false;
    }
    if (!ParseSecret(rest, "pin", pin.value, pin.maxTries, pin.triesLeft, error)) {
        return false;
    }
    defined.pins[pin.reference] = line;
    card.pins.push_back(std::move(pin));
    return true;
}

// A PIN's unblocking code, on a line after the PIN's own.
bool ParsePuk(std::string rest, int line, CardDescription& card, Defined& defined,
              std::string& error) {
    const std::string ref = NextWord(rest);
    int number = 0;
    if (!ParseInt(ref, 1, 127, number) || rest.empty()) {
        error = "puk: expected 'puk REF VALUE [tries=N] [left=N]' with REF 1..127";
        return false;
    }
    // Points into card.pins, so nothing may be added to that vector while the pointer is in use;
    // this function only changes the record it points to.
    PinRecord* pin = nullptr;
    for (PinRecord& candidate : card.pins) {
        if (candidate.reference == number) {
            pin = &candidate;
        }
    }
    if (pin == nullptr) {
        error = "puk: PIN " + ref + " is not defined on an earlier line";
        return false;
    }
    const auto first = defined.puks.find(pin->reference);
    if (first != defined.puks.end()) {
        error = "puk: PIN " + ref + " has its PUK on line " + std::to_string(first->second);
        return false;
    }
    // A scratch record, so that a refused line leaves the PIN as it was. Its three PUK fields are
    // copied over below; the PIN's own value and tries stay untouched.
    PinRecord parsed;  // the PUK's defaults
    if (!ParseSecret(rest, "puk", parsed.puk, parsed.pukMaxTries, parsed.pukTriesLeft, error)) {
        return false;
    }
    pin->puk = std::move(parsed.puk);
    pin->pukMaxTries = parsed.pukMaxTries;
    pin->pukTriesLeft = parsed.pukTriesLeft;
    defined.puks[pin->reference] = line;
    return true;
}

// Refuses a path that names the MF, a file twice, or a file and a folder alike.
bool CheckPath(const std::vector<std::uint16_t>& path, const Defined& defined, std::string& error) {
    // ParsePath puts the MF first in every path, so a path of one identifier can only be the MF
    // itself.
    if (path.size() == 1) {
        error = "file: 3F00 is the MF, a folder; name a file below it";
        return false;
    }
    // Starts at 1 because the MF belongs at index 0; 3F00/1100/3F00 is refused here.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == KESTRO::kMasterFileId) {
            error = "file: 3F00 names the MF, only at the start of a path";
            return false;
        }
    }
    const auto same = defined.files.find(path);
    if (same != defined.files.end()) {
        error = "file: " + PathText(path) + " is already defined on line " +
                std::to_string(same->second);
        return false;
    }
    const auto folder = defined.folders.find(path);
    if (folder != defined.folders.end()) {
        error = "file: " + PathText(path) + " is a folder (DF) holding the file of line " +
                std::to_string(folder->second) + "; it cannot be a file too";
        return false;
    }
    // Looks up each folder above the file as a file. For 3F00/1100/1101 that is 3F00/1100 alone:
    // length 1 would be the MF, which cannot be defined as a file, and the full path was checked
    // above.
    for (std::size_t length = 2; length < path.size(); ++length) {
        const std::vector<std::uint16_t> above(path.begin(),
                                               path.begin() + static_cast<std::ptrdiff_t>(length));
        const auto file = defined.files.find(above);
        if (file != defined.files.end()) {
            error = "file: " + PathText(above) + " is a file (line " +
                    std::to_string(file->second) + "); it cannot hold files";
            return false;
        }
    }
    return true;
}

bool ParseFile(std::string rest, int line, const std::string& folder, CardDescription& card,
               Defined& defined, std::string& error) {
    FileRecord file;
    const std::string path = NextWord(rest);
    if (!ParsePath(path, file.path)) {
        error = "file: bad path " + Quote(path) + " (expected e.g. 3F00/1100/1101)";
        return false;
    }
    if (!CheckPath(file.path, defined, error)) {
        return false;
    }
    // The options are tried once each in a fixed order: read-pin, end, size. One out of order is
    // not recognised by the later tests, reaches the SOURCE branches and is refused there.
    if (StartsWith(rest, "read-pin=")) {
        const std::string option = NextWord(rest);
        if (!ParseInt(option.substr(9), 1, 127, file.readPin)) {
            error = "file: bad read-pin " + Quote(option) + " (read-pin=1..127)";
            return false;
        }
    }
    if (StartsWith(rest, "end=")) {
        const std::string option = NextWord(rest);
        if (option != "end=6B00") {
            error = "file: bad end " + Quote(option) + " (end=6B00)";
            return false;
        }
        file.endIsOutside = true;
    }
    // -1 stands for no size given, since 0 is a valid size, for a file with no bytes.
    int size = -1;
    if (StartsWith(rest, "size=")) {
        const std::string option = NextWord(rest);
        if (!ParseInt(option.substr(5), 0, static_cast<int>(kMaxFileSize), size)) {
            error = "file: bad size " + Quote(option) + " (size=0.." +
                    std::to_string(kMaxFileSize) + ")";
            return false;
        }
    }
    std::string bytes;
    // From here on rest is taken whole rather than word by word, so a file name or a text may
    // contain blanks. This is also why SOURCE has to come last on the line.
    if (StartsWith(rest, "@")) {
        const std::string name = rest.substr(1);
        // A plain join is enough, because folder is either empty or ends in its separator.
        const std::string where = !name.empty() && name[0] == '/' ? name : folder + name;
        if (name.empty() || !ReadRegularFile(where, kMaxFileSize, bytes, error)) {
            error = "file: " + (name.empty() ? "@ needs a file name" : error);
            return false;
        }
    } else if (StartsWith(rest, "hex:")) {
        if (!KESTRO::ParseHex(rest.substr(4), file.contents)) {
            error = "file: bad hex contents";
            return false;
        }
        // Hex goes through bytes like the other sources, so that the size limit and the padding
        // below apply to all of them in one place; file.contents is filled again from bytes at the
        // end.
        bytes.assign(file.contents.begin(), file.contents.end());
    } else if (StartsWith(rest, "text:")) {
        bytes = rest.substr(5);
    } else if (StartsWith(rest, "record:")) {
        bytes = MakePersonalRecord(Split(rest.substr(7), '|'));
    } else {
        error = "file: expected @NAME, hex:, text: or record: contents";
        return false;
    }
    // ReadRegularFile was given this limit for @NAME already; the check here covers the hex, text
    // and record sources.
    if (bytes.size() > kMaxFileSize) {
        error = "file: " + std::to_string(bytes.size()) + " bytes, more than the " +
                std::to_string(kMaxFileSize) + " a card file can hold";
        return false;
    }
    if (size >= 0) {
        if (bytes.size() > static_cast<std::size_t>(size)) {
            error = "file: " + std::to_string(bytes.size()) +
                    " bytes, more than its size=" + std::to_string(size);
            return false;
        }
        // Can only grow the contents, as longer ones were refused just above: "size=4 hex:0102"
        // gives 01 02 00 00, while "size=1 hex:0102" is an error.
        bytes.resize(static_cast<std::size_t>(size), '\0');
    }
    file.contents.assign(bytes.begin(), bytes.end());
    // The path is recorded before file is moved into the card; after the move it could no longer
    // be relied on.
    defined.files[file.path] = line;
    // Notes the folders between the MF and the file: 3F00/1100/1101 adds 3F00/1100. emplace leaves
    // an existing entry alone, so a message names the first line that used the folder.
    for (std::size_t length = 2; length < file.path.size(); ++length) {
        defined.folders.emplace(
            std::vector<std::uint16_t>(file.path.begin(),
                                       file.path.begin() + static_cast<std::ptrdiff_t>(length)),
            line);
    }
    card.files.push_back(std::move(file));
    return true;
}

bool ParseLine(const std::string& content, int line, const std::string& folder,
               CardDescription& card, Defined& defined, std::string& error) {
    std::string rest = content;
    const std::string directive = NextWord(rest);
    if (directive == "protocol") {
        // The whole rest is compared, so anything after T=0 or T=1 is refused. A later protocol
        // line replaces an earlier one.
        if (rest != "T=0" && rest != "T=1") {
            error = "protocol: expected T=0 or T=1";
            return false;
        }
        card.t0 = rest == "T=0";
        return true;
    }
    if (directive == "atr") {
        // Parsed straight into the card, so a refused value may stay behind in it;
        // ParseCardDescription clears the card on any error.
        if (!KESTRO::ParseHex(rest, card.atr) || card.atr.size() < 2 || card.atr.size() > 33) {
            error = "atr: expected the answer to reset, 2 to 33 bytes in hex";
            return false;
        }
        return true;
    }
    // May stand before or after the file lines: it does not change the stored paths, which begin
    // with 3F00 in either case.
    if (directive == "application") {
        if (!KESTRO::ParseHex(rest, card.application) || card.application.empty() ||
            card.application.size() > 16) {
            error = "application: expected its identifier, 1 to 16 bytes in hex";
            return false;
        }
        return true;
    }
    if (directive == "pin") {
        return ParsePin(rest, line, card, defined, error);
    }
    if (directive == "puk") {
        return ParsePuk(rest, line, card, defined, error);
    }
    if (directive == "file") {
        return ParseFile(rest, line, folder, card, defined, error);
    }
    error = "unknown directive " + Quote(directive);
    return false;
}

// Keeps the separator, so a name can be appended directly: "cards/demo.txt" gives "cards/". A path
// without a folder gives "", and names are then opened as written.
std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool ParseCardDescription(const std::string& text, const std::string& name,
                          const std::string& folder, CardDescription& card, std::string& error) {
    card = CardDescription{};
    Defined defined;
    std::size_t start = 0;
    // The <= admits one more, empty line after a final newline, and lets an empty text run through
    // once. Such a text is valid and yields the default card. The loop ends because start is set
    // to one past the line's end, beyond the size after the last line.
    for (int line = 1; start <= text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string raw = text.substr(start, end - start);
        // Accepts lines ending in CR LF. A '\r' does not count as a blank, so it would otherwise
        // stick to the last word and make "T=1" unknown.
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        start = end + 1;
        const std::string content = Content(raw);
        // Blank and comment lines are skipped but still counted, so that messages give the line
        // number an editor shows.
        if (!content.empty() && !ParseLine(content, line, folder, card, defined, error)) {
            // The directive's own message gets its place in front, as in "demo.txt:3: pin: bad hex
            // value". The first error ends the parse, and the card is emptied so that the caller
            // does not get half of one.
            error = name + ":" + std::to_string(line) + ": " + error;
            card = CardDescription{};
            return false;
        }
    }
    return true;
}

bool LoadCardDescription(const std::string& path, CardDescription& card, std::string& error) {
    card = CardDescription{};
    std::string text;
    if (!ReadRegularFile(path, kMaxDescriptionSize, text, error)) {
        error = "card description: " + error;
        return false;
    }
    // The path serves twice: whole, as the name in messages, and cut to its folder, as the base
    // for @NAME files.
    return ParseCardDescription(text, path, Folder(path), card, error);
}

namespace {

// left is written only when it was set. Writing the default -1 as the number it stands for would
// load back as that number, and operator== would then see a different card. A blocked secret, with
// 0 left, is written as left=0.
std::string SecretOptions(int maxTries, int left) {
    return " tries=" + std::to_string(maxTries) +
           (left >= 0 ? " left=" + std::to_string(left) : "");
}

}  // namespace

std::string FormatCardDescription(const CardDescription& card) {
    std::string out = card.t0 ? "protocol T=0\n" : "protocol T=1\n";
    if (!card.atr.empty()) {
        out += "atr " + Hex(card.atr) + "\n";
    }
    if (!card.application.empty()) {
        out += "application " + Hex(card.application) + "\n";
    }
    for (const PinRecord& pin : card.pins) {
        out += "pin " + std::to_string(pin.reference) + " hex:" + Hex(pin.value) +
               SecretOptions(pin.maxTries, pin.triesLeft) + "\n";
        // Written directly after its PIN, because ParsePuk accepts a PUK only when its PIN is
        // defined on an earlier line.
        if (!pin.puk.empty()) {
            out += "puk " + std::to_string(pin.reference) + " hex:" + Hex(pin.puk) +
                   SecretOptions(pin.pukMaxTries, pin.pukTriesLeft) + "\n";
        }
    }
    for (const FileRecord& file : card.files) {
        out += "file " + PathText(file.path);
        // read-pin goes before end, the order in which ParseFile looks for them. No size is
        // written, as the contents already include any padding.
        if (file.readPin >= 0) {
            out += " read-pin=" + std::to_string(file.readPin);
        }
        if (file.endIsOutside) {
            out += " end=6B00";
        }
        out += " hex:" + Hex(file.contents) + "\n";
    }
    return out;
}

}  // namespace cns::sim
