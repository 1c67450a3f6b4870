// Verifies the demo PIN and prints the holder's surname and whether the fiscal code is
// valid, over the in-process simulated card.
#include <CNS.h>
#include <DemoCard.h>
#include <Holder.h>
#include <SimCardChannel.h>

#include <cstdio>

int main() {
    auto connection =
        cns_sim::Connect(std::make_shared<cns_sim::SimulatedCard>(cns_sim::DemoCard()));
    CCNS card(connection.get());
    std::string pin = cns_sim::kDemoPin;
    if (card.VerifyPIN(cns_sim::kDemoPinReference, pin) != 0) {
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
    const std::vector<cns_holder::Check> checks = cns_holder::RunChecks(
        cns_holder::DecodeRecord(fields), cns_holder::CertificateStatusOf(0, der), 1797595200);
    std::printf("%s %s=%s\n", fields[3].c_str(), checks[3].name.c_str(),
                cns_holder::CheckResultName(checks[3].result));
    return 0;
}
