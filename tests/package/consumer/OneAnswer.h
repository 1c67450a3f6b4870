// A card channel of the application's own that answers every command with one status word.
#pragma once

#include <KESTRO.h>

#include <cstddef>

class OneAnswer : public KESTRO::CCardChannel {
  public:
    OneAnswer(unsigned char sw1, unsigned char sw2) : sw1_(sw1), sw2_(sw2) {}
    long transmit(const unsigned char*, std::size_t, unsigned char* response, std::size_t capacity,
                  std::size_t* responseLength) override {
        if (capacity < 2) {
            return KESTRO::kErrInsufficientBuffer;
        }
        response[0] = sw1_;
        response[1] = sw2_;
        *responseLength = 2;
        return 0;
    }

  private:
    unsigned char sw1_;
    unsigned char sw2_;
};
