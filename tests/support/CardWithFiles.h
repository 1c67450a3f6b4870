// The card the operation tests run on: the simulated card holding the files a test gives,
// the demo PIN (reference 1, "12345"), and optionally one answer replaced on the way back.
// The fixture knows only the files' bytes; what a card answers is the simulated card's
// business, so no second card model lives in the tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CnsFiles.h"
#include "KESTRO.h"
#include "KESTROChannels.h"
#include "ScriptedCard.h"

namespace cns::test {

// The EFs the library reads, under 3F00/1100.
constexpr std::uint16_t kCertificateFile = cns::files::kCertificateEf;
constexpr std::uint16_t kPersonalFile = cns::files::kPersonalDataEf;

struct CardFile {
    std::uint16_t id;  // EF 3F00/1100/<id>
    std::string contents;
};

// A connection to the simulated card: connection -> recorder -> fault -> card.
struct CardWithFiles {
    // files: the card's EFs. selected: the EF selected before the connection is handed over
    // (for ReadBinary, which reads the current file), 0 for none; that SELECT is neither
    // recorded nor counted by the fault. fault: the answer to replace, if any.
    explicit CardWithFiles(std::vector<CardFile> files, std::uint16_t selected = 0,
                           std::optional<Step> fault = {}, std::size_t faultAt = 0);
    KESTRO::CRecordingChannel* recorder;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
};

}  // namespace cns::test
