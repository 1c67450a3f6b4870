// A stand-in for KESTRO whose responses are set member by member, including values that
// the real connection never delivers (dataLength outside 0..256, success with any SW).
#pragma once

#include <string>
#include <vector>

#include "KESTRO.h"

namespace cns::fake {

struct Answer {
    long sendResult = 0;
    int success = 1;
    short sw = static_cast<short>(0x9000);
    short dataLength = 0;
    std::string data;  // copied into data[]; at most 256 bytes
};

// The answers for the next commands; a command beyond them fails with kErrCommError.
void Script(std::vector<Answer> answers);
// The commands sent since the last Script, as hex text: CLA INS P1 P2, then Le when the
// command has one (256 as 00).
std::vector<std::string> Sent();

}  // namespace cns::fake
