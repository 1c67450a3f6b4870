// The card library alone, included as the library's interface names it: a card that has
// no certificate file (6A82 to every command).
#include <CNS.h>
#include <KESTRO.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {
class NoFile : public KESTRO::CCardChannel {
  public:
    long transmit(const unsigned char*, std::size_t, unsigned char* response, std::size_t capacity,
                  std::size_t* responseLength) override {
        if (capacity < 2) {
            return KESTRO::kErrInsufficientBuffer;
        }
        response[0] = 0x6A;
        response[1] = 0x82;
        *responseLength = 2;
        return 0;
    }
};
}  // namespace

int main() {
    KESTRO::CSmartCardConnection connection(std::make_unique<NoFile>());
    CCNS card(&connection);
    std::string der;
    long rc = card.ReadCertificato(der);
    std::printf("cns %lX\n", static_cast<unsigned long>(rc));
    return rc == 0x6A82 ? 0 : 1;
}
