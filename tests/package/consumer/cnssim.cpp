// The simulated card alone: the demo card accepts its PIN.
#include <cns/DemoCard.h>
#include <cns/SimCardChannel.h>
#include <DemoCard.h>  // the bare names of programs written before <cns/...>

#include <cstdio>
#include <cstring>

int main() {
    auto connection =
        cns::sim::Connect(std::make_shared<cns::sim::SimulatedCard>(cns::sim::DemoCard()));
    unsigned char pin[8];
    std::memset(pin, 0xFF, sizeof pin);
    std::memcpy(pin, cns::sim::kDemoPin, std::strlen(cns::sim::kDemoPin));
    KESTRO::CResponseAPDU response;
    long rc = connection->send(KESTRO::CCommandAPDU(0x00, 0x20, 0x00, 0x81, 8, pin), &response);
    std::printf("cnssim %ld %04X\n", rc, static_cast<unsigned>(response.SW1SW2() & 0xFFFF));
    return rc == 0 ? 0 : 1;
}
