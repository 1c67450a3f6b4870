/*
 * Runs the diagnosis on an open card and renders the result as aligned text or as one JSON object.
 * Diagnose fills a cns::Diagnosis through the library, picks the renderer by o.format and hands
 * the finished string to WriteData, so nothing is written until the whole diagnosis exists. Both
 * renderers walk the structure in the same order: reader, ATR, layout probes, layout, certificate,
 * personal data. The result codes in it decide which of the values after them are shown, so a new
 * member needs a place in both renderers, under the same condition.
 */
#include "Diagnose.h"

#include <vector>

#include "Certificate.h"
#include "CNS.h"
#include "Commands.h"
#include "Diagnosis.h"
#include "ErrorMessages.h"
#include "ExitCodes.h"
#include "Json.h"
#include "KESTRO.h"
#include "Options.h"
#include "Output.h"

// The text is a promise about everything the two renderers put out, so a value added to either
// must keep to it. The extern declaration in Diagnose.h gives this constant external linkage;
// without it, a const at namespace scope would be local to this file.
const char* const kDiagnosisNotice =
    "This diagnosis holds no personal data (no field's value, no subject, no serial number, no "
    "fiscal code): attach it to a bug report as it is.";

namespace {

// The JSON form passes an empty separator to get one unbroken run of digits.
std::string Hex(const std::vector<unsigned char>& bytes, const char* separator = " ") {
    return KESTRO::FormatHex(bytes.data(), bytes.size(), separator);
}

std::string ProtocolList(const std::vector<int>& protocols, const char* separator) {
    std::string out;
    for (const int protocol : protocols) {
        out += (out.empty() ? "" : separator) + std::string("T=") + std::to_string(protocol);
    }
    return out;
}

// The JSON form uses these words as values too, so changing one changes what a program reading it
// sees.
const char* CheckByte(cns::AtrInfo::Check check) {
    switch (check) {
        case cns::AtrInfo::Check::Right:
            return "right";
        case cns::AtrInfo::Check::Wrong:
            return "wrong";
        case cns::AtrInfo::Check::None:
            break;
    }
    return "none";
}

// The historical bytes as text when they are all printable ASCII, else "".
std::string HistoricalText(const std::vector<unsigned char>& bytes) {
    // One byte outside 0x20 to 0x7E drops the whole text: 43 4E 53 gives CNS, 43 4E 00 gives the
    // empty string. No bytes at all also give the empty string, which is why DiagnosisText tests
    // for that case separately.
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c > 0x7E) {
            return std::string();
        }
    }
    return std::string(bytes.begin(), bytes.end());
}

// "1 byte", "2 bytes".
std::string Count(std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Size(std::size_t bytes) {
    return Count(bytes, "byte");
}

std::string Lengths(const std::vector<std::size_t>& lengths, const char* separator) {
    std::string out;
    for (const std::size_t length : lengths) {
        out += (out.empty() ? "" : separator) + std::to_string(length);
    }
    return out;
}

std::string Line(const char* label, const std::string& value) {
    std::string line = label;
    // Pads the label to 16 columns, or adds one space when it is already that long. "Reader:" has
    // 7 characters and gets 9 spaces; "  Field lengths:" has exactly 16, grows to 17, and its
    // value starts one column further right.
    line.resize(line.size() < 16 ? 16 : line.size() + 1, ' ');
    return line + value + "\n";
}

std::string ProbeText(const cns::LayoutProbe& probe) {
    std::string line =
        std::string("  ") + probe.layout + " " + probe.step + ": " + Hex(probe.command) + " -> ";
    // A probe that ended in an error has no status word or data to show, so the line stops at the
    // error's label.
    if (probe.rc != 0) {
        return line + "error " + KESTRO::ErrorLabel(probe.rc) + "\n";
    }
    line += KESTRO::StatusWordHex(probe.sw);
    return line + (probe.data.empty() ? "" : ", data " + Hex(probe.data)) + "\n";
}

}  // namespace

std::string DiagnosisText(const cns::Diagnosis& d) {
    std::string out = std::string(kDiagnosisNotice) + "\n";
    out += Line("Reader:", d.reader.empty() ? "none (a simulated card)" : Printable(d.reader));
    if (d.atr.empty()) {
        out += Line("ATR:", "not known");
    } else {
        out += Line("ATR:", Hex(d.atr));
        if (!d.atrInfo.wellFormed) {
            out += Line("  Form:", "not an ATR as ISO/IEC 7816-3 lays it out");
        } else {
            out += Line("  Protocols:", ProtocolList(d.atrInfo.protocols, ", "));
            const std::string text = HistoricalText(d.atrInfo.historical);
            out += Line("  Historical:", d.atrInfo.historical.empty()
                                             ? "none"
                                             : Hex(d.atrInfo.historical) +
                                                   (text.empty() ? "" : " (\"" + text + "\")"));
            out += Line("  Check byte:", CheckByte(d.atrInfo.check));
        }
        // Stands outside the test of the form, so it is shown for a malformed ATR too.
        out +=
            Line("  Contactless:",
                 d.atrInfo.contactless ? "yes (the form a PC/SC reader gives such a card)" : "no");
    }
    out += "Layout probes:\n";
    for (const cns::LayoutProbe& probe : d.probes) {
        out += ProbeText(probe);
    }
    out += Line("Layout:", d.layout.empty() ? "none found" : d.layout);
    // Three outcomes, tested in this order: the read failed, the bytes read are not a certificate,
    // or the certificate was parsed. Only the last has an issuer, dates, a key and a hash to show.
    // The size is given in all three; after a failure it counts what was read until then.
    if (d.certificateRc != 0) {
        out += Line("Certificate:", "refused: " + DescribeOperationError(d.certificateRc) + " (" +
                                        Size(d.certificateSize) + " read)");
    } else if (!d.certificateProblem.empty()) {
        out += Line("Certificate:",
                    Size(d.certificateSize) + ", not a certificate: " + d.certificateProblem);
    } else {
        out += Line("Certificate:", Size(d.certificateSize));
        out += Line("  Issuer:", d.issuer);
        out += Line("  Valid from:", cns::holder::IsoTime(d.notBefore));
        out += Line("  Valid until:", cns::holder::IsoTime(d.notAfter));
        out += Line("  Key:", d.key);
        out += Line("  SHA-256:", d.sha256);
    }
    if (d.recordRc != 0) {
        return out + Line("Personal data:", "refused: " + DescribeOperationError(d.recordRc) +
                                                " (" + Size(d.recordFileSize) + " read)");
    }
    out += Line("Personal data:", Size(d.recordFileSize));
    // A null pointer means that the record split; the sizes and lengths below are shown only then.
    if (const char* problem = cns::MalformedText(d.malformed)) {
        return out + Line("  Record:", std::string("does not split: ") + problem);
    }
    // The bytes of the file behind the record. Both sizes are unsigned, so this relies on
    // recordSize not exceeding recordFileSize. A 400-byte file with a 250-byte record of 9 fields
    // gives "250 bytes, 9 fields, then 150 bytes of zeros" when paddingZero is set; with nothing
    // left over, the last part is dropped.
    const std::size_t after = d.recordFileSize - d.recordSize;
    const std::size_t fields = d.fieldLengths.size();
    out +=
        Line("  Record:", Size(d.recordSize) + ", " + Count(fields, "field") +
                              (after == 0 ? std::string()
                                          : ", then " + Size(after) +
                                                (d.paddingZero ? " of zeros" : " not all zero")));
    return out + Line("  Field lengths:", fields == 0 ? "none" : Lengths(d.fieldLengths, " "));
}

std::string DiagnosisJson(const cns::Diagnosis& d) {
    JsonObject out;
    out.text("notice", kDiagnosisNotice);
    // json takes a value that is already JSON, so null goes in unquoted; text would turn it into
    // the string "null".
    out.json("reader", d.reader.empty() ? "null" : JsonString(d.reader));
    if (d.atr.empty()) {
        out.json("atr", "null");
    } else {
        JsonObject atr;
        atr.text("hex", Hex(d.atr, ""))
            .json("well_formed", d.atrInfo.wellFormed ? "true" : "false");
        // These three keys exist only when well_formed is true, so a program must look at that
        // first.
        if (d.atrInfo.wellFormed) {
            std::vector<std::string> protocols;
            for (const int protocol : d.atrInfo.protocols) {
                protocols.push_back("T=" + std::to_string(protocol));
            }
            atr.json("protocols", JsonArray(protocols))
                .text("historical", Hex(d.atrInfo.historical, ""))
                .text("check_byte", CheckByte(d.atrInfo.check));
        }
        atr.json("contactless", d.atrInfo.contactless ? "true" : "false");
        out.json("atr", atr.str());
    }
    // The objects are joined by hand because JsonArray would quote and escape each one as a
    // string.
    std::string probes;
    for (const cns::LayoutProbe& probe : d.probes) {
        JsonObject item;
        item.text("layout", probe.layout)
            .text("step", probe.step)
            .text("command", Hex(probe.command, ""));
        if (probe.rc != 0) {
            item.text("error", KESTRO::ErrorLabel(probe.rc));
        } else {
            item.text("status_word", KESTRO::StatusWordHex(probe.sw))
                .text("data", Hex(probe.data, ""));
        }
        probes += (probes.empty() ? "" : ", ") + item.str();
    }
    out.json("probes", "[" + probes + "]");
    out.json("layout", d.layout.empty() ? "null" : JsonString(d.layout));
    JsonObject certificate;
    // status_word is null after a successful read. Only then does problem appear, and the parsed
    // values follow only when problem is null.
    certificate.json("status_word", d.certificateRc == 0
                                        ? "null"
                                        : JsonString(KESTRO::StatusWordHex(d.certificateRc)));
    certificate.json("size", std::to_string(d.certificateSize));
    if (d.certificateRc == 0) {
        certificate.json("problem",
                         d.certificateProblem.empty() ? "null" : JsonString(d.certificateProblem));
        if (d.certificateProblem.empty()) {
            certificate.text("issuer", d.issuer)
                .text("valid_from", cns::holder::IsoTime(d.notBefore))
                .text("valid_until", cns::holder::IsoTime(d.notAfter))
                .text("key", d.key)
                .text("sha256", d.sha256);
        }
    }
    out.json("certificate", certificate.str());
    JsonObject record;
    record.json("status_word",
                d.recordRc == 0 ? "null" : JsonString(KESTRO::StatusWordHex(d.recordRc)));
    record.json("size", std::to_string(d.recordFileSize));
    if (d.recordRc == 0) {
        // Tested for null before it reaches JsonString, since a std::string cannot be built from a
        // null pointer. The five keys below are present only when malformed is null.
        const char* problem = cns::MalformedText(d.malformed);
        record.json("malformed", problem == nullptr ? "null" : JsonString(problem));
        if (problem == nullptr) {
            record.json("record_size", std::to_string(d.recordSize))
                .json("fields", std::to_string(d.fieldLengths.size()))
                .json("field_lengths", "[" + Lengths(d.fieldLengths, ", ") + "]")
                .json("padding", std::to_string(d.recordFileSize - d.recordSize))
                .json("padding_zero", d.paddingZero ? "true" : "false");
        }
    }
    out.json("personal_data", record.str());
    return out.str() + "\n";
}

// The caller must pass a session: the pointer is dereferenced without a test.
int Diagnose(const Options& o, cns::CardSession* session) {
    cns::Diagnosis diagnosis;
    // The qualified name picks the library's function, not this one. A nonzero rc means that no
    // diagnosis is written; a failure kept in certificateRc or recordRc is reported inside the
    // diagnosis instead, and the exit code is then WriteData's.
    const long rc = cns::Diagnose(*session, diagnosis);
    if (rc != 0) {
        Message("cannot diagnose the card: " + DescribeOperationError(rc));
        return ExitCodeForOperation(rc);
    }
    return WriteData(o.outputFile, o.format == Format::Json ? DiagnosisJson(diagnosis)
                                                            : DiagnosisText(diagnosis));
}
