// cnstool diagnose: what a card shows of its batch (reader, ATR, layout probes, file sizes,
// the record's shape, the certificate's issuer and key), for a bug report, and nothing of its
// holder.
#pragma once

#include <string>

struct Options;
namespace cns {
class CardSession;
struct Diagnosis;
}  // namespace cns

// The first line of every diagnosis, text or JSON.
extern const char* const kDiagnosisNotice;

// The diagnosis for a person, and as one JSON object on one line.
std::string DiagnosisText(const cns::Diagnosis& diagnosis);
std::string DiagnosisJson(const cns::Diagnosis& diagnosis);

// The command's function in the table.
int Diagnose(const Options& options, cns::CardSession* session);
