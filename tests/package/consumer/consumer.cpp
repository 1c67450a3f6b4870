// Verifies the demo PIN and prints the holder's surname, over the in-process simulated card.
#include <CNS.h>
#include <DemoCard.h>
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
    std::printf("%s\n", fields[3].c_str());
    return 0;
}
