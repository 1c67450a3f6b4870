// Every operation against a connection that answers anything: any send error, any status
// word, success or not, any dataLength (out of range too), any data. Checks: no memory
// error, the caller's output grows only by what the card delivered (up to each READ
// BINARY's Le), and the result code follows the exchange-step rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "CNS.h"
#include "FakeKestro.h"
#include "Operations.h"

namespace {

using cns::test::Operation;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool InRange(short dataLength) {
    return dataLength >= 0 && dataLength <= 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const Operation operation = cns::test::kOperations[in.ConsumeIntegralInRange(0, 4)];
    cns::test::OperationInput input;
    input.length = in.ConsumeIntegral<int>();
    input.reference = static_cast<unsigned char>(input.length);
    input.pin = in.ConsumeRandomLengthString(300);
    std::vector<cns::fake::Answer> answers;
    while (in.remaining_bytes() > 0 && answers.size() < 400) {
        cns::fake::Answer a;
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                a.sendResult = in.ConsumeIntegral<std::int32_t>();
                break;
            case 1:
                a.success = 0;
                a.sw = in.ConsumeIntegral<short>();
                break;
            default:
                a.sw = in.ConsumeIntegral<short>();
                a.dataLength = in.ConsumeBool()
                                   ? in.ConsumeIntegral<short>()
                                   : static_cast<short>(in.ConsumeIntegralInRange(0, 256));
                a.data = in.ConsumeBytesAsString(
                    InRange(a.dataLength) ? static_cast<std::size_t>(a.dataLength) : 8);
                break;
        }
        answers.push_back(a);
    }
    cns::fake::Script(answers);

    KESTRO::CSmartCardConnection connection(nullptr);
    CCNS card(&connection);
    std::string out = "caller";
    std::vector<std::string> fields{"caller"};
    long rc = 0;
    bool threw = false;
    try {
        rc = cns::test::RunOperation(operation, card, input, out, fields);
    } catch (int e) {
        Check(operation == Operation::ReadDatiPersonali && e == -1);
        threw = true;
    } catch (const std::out_of_range&) {
        Check(operation == Operation::ReadDatiPersonali);
        threw = true;
    }

    // What was sent, and what each answer delivered.
    const std::vector<std::string> sent = cns::fake::Sent();
    if (operation == Operation::VerifyPIN && input.pin.size() > 255) {
        Check(sent.empty() && rc == CNS_SW_WRONG_LENGTH);
        return 0;
    }
    std::size_t delivered = 0;
    bool headerSkipped = operation != Operation::ReadCertificato;
    for (std::size_t i = 0; i < sent.size() && i < answers.size(); ++i) {
        const cns::fake::Answer& a = answers[i];
        const bool read = sent[i].compare(3, 2, "B0") == 0;
        if (read && a.sendResult == 0 && a.success != 0 && InRange(a.dataLength)) {
            if (headerSkipped) {  // no more than the command's Le (00 asks for 256)
                const std::size_t le = std::stoul(sent[i].substr(sent[i].size() - 2), nullptr, 16);
                delivered += std::min(static_cast<std::size_t>(a.dataLength), le == 0 ? 256 : le);
            }
            headerSkipped = true;  // ReadCertificato's header goes to a string of its own
        } else if (read) {
            headerSkipped = true;
        }
    }
    if (operation == Operation::ReadDatiPersonali) {
        std::size_t appended = 0;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            appended += fields[i].size();
        }
        Check(fields[0] == "caller" && appended <= delivered);
    } else {
        Check(out.compare(0, 6, "caller") == 0 && out.size() == 6 + delivered);
    }
    if (threw || sent.empty()) {
        Check(threw || (operation == Operation::ReadBinary && input.length <= 0));
        return 0;
    }
    // The last command decides the result.
    const std::size_t last = sent.size() - 1;
    if (last >= answers.size()) {
        Check(rc == KESTRO::kErrCommError);  // the stand-in ran out of answers
        return 0;
    }
    const cns::fake::Answer& a = answers[last];
    const bool failed = a.sendResult != 0 || a.success == 0;
    const long sw = a.sw != 0 ? static_cast<long>(a.sw) : CNS_E_NO_STATUS_WORD;
    const long code = a.sendResult != 0 ? a.sendResult : sw;
    if (failed) {
        Check(rc == code);
    } else if (!InRange(a.dataLength) && sent[last].compare(3, 2, "B0") == 0) {
        Check(rc == CNS_E_INVALID_RESPONSE);
    } else {
        Check(rc == 0 || (operation == Operation::ReadCertificato && rc == CNS_SW_END_OF_FILE));
    }
    return 0;
}
