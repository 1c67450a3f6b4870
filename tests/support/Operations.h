// The library's five operations as one list, for the fault table, the end-to-end tests, the
// benchmarks and the fuzzers: each is run by name, with its inputs, appending what it read.
// Header only, so that it serves the library built as a module and its sources built in.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "CNS.h"

namespace cns::test {

enum class Operation {
    VerifyPIN,
    ReadBinary,
    ReadCertificato,
    ReadDatiPersonaliRaw,
    ReadDatiPersonali
};

constexpr Operation kOperations[] = {Operation::VerifyPIN, Operation::ReadBinary,
                                     Operation::ReadCertificato, Operation::ReadDatiPersonaliRaw,
                                     Operation::ReadDatiPersonali};

// What the operations take: VerifyPIN's reference and PIN (the demo card's by default),
// ReadBinary's length.
struct OperationInput {
    unsigned char reference = 1;
    std::string pin = "12345";
    int length = 400;
};

inline const char* OperationName(Operation operation) {
    switch (operation) {
        case Operation::VerifyPIN:
            return "VerifyPIN";
        case Operation::ReadBinary:
            return "ReadBinary";
        case Operation::ReadCertificato:
            return "ReadCertificato";
        case Operation::ReadDatiPersonaliRaw:
            return "ReadDatiPersonaliRaw";
        case Operation::ReadDatiPersonali:
            break;
    }
    return "ReadDatiPersonali";
}

// Runs one operation on card. in: input; out: what a read appends to out, or
// ReadDatiPersonali to fields. Returns the operation's result code; ReadDatiPersonali's
// exceptions pass through. VerifyPIN is handed a copy of the PIN, zeroed afterwards.
inline long RunOperation(Operation operation, CCNS& card, const OperationInput& input,
                         std::string& out, std::vector<std::string>& fields) {
    switch (operation) {
        case Operation::VerifyPIN: {
            std::string pin = input.pin;
            const long rc = card.VerifyPIN(input.reference, pin);
            std::fill(pin.begin(), pin.end(), '\0');
            return rc;
        }
        case Operation::ReadBinary:
            return card.ReadBinary(input.length, out);
        case Operation::ReadCertificato:
            return card.ReadCertificato(out);
        case Operation::ReadDatiPersonaliRaw:
            return card.ReadDatiPersonaliRaw(out);
        case Operation::ReadDatiPersonali:
            break;
    }
    return card.ReadDatiPersonali(fields);
}

}  // namespace cns::test
