// Verifies the demo PIN and prints the holder's surname and whether the fiscal code is
// valid, over the in-process simulated card.
#include <CNS.h>
#include <DemoCard.h>
#include <Holder.h>
#include <SimCardChannel.h>

#include <cstdio>

int main() {
    auto connection =
        cns::sim::Connect(std::make_shared<cns::sim::SimulatedCard>(cns::sim::DemoCard()));
    CCNS card(connection.get());
    std::string pin = cns::sim::kDemoPin;
    if (card.VerifyPIN(cns::sim::kDemoPinReference, pin) != 0) {
        return 1;
    }
    std::vector<std::string> fields;
    try {
        if (card.ReadDatiPersonali(fields) != 0 || fields.size() < 4) {
            return 1;
        }
    } catch (...) {
        return 1;
    }
    std::string der;
    if (card.ReadCertificato(der) != 0) {
        return 1;
    }
    const std::vector<cns::holder::Check> checks = cns::holder::RunChecks(
        cns::holder::DecodeRecord(fields), cns::holder::CertificateStatusOf(0, der), 1797595200);
    std::printf("%s %s=%s\n", fields[3].c_str(), checks[3].name.c_str(),
                cns::holder::CheckResultName(checks[3].result));
    return 0;
}
