// Scripts that answer the library's command sequences the way a card with given files would.
#pragma once

#include <string>
#include <vector>

#include "ScriptedCard.h"

namespace cns_test {

// The READ BINARY answers for reading `length` bytes of a file with these contents: chunks
// of up to 128 bytes, 9000 for full chunks and 6282 for the short last one, 6B00 past the end.
std::vector<Step> ReadSteps(const std::string& contents, int length);

// The whole answer script of ReadCertificato / ReadDatiPersonaliRaw for a file.
std::vector<Step> CertificateScript(const std::string& file);
std::vector<Step> PersonalDataScript(const std::string& file);

}  // namespace cns_test
