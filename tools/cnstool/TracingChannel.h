// A channel that writes every command and response APDU in hex to a stream on its way
// through, VERIFY's data masked (KESTRO::FormatCommand).
#pragma once

#include <cstdio>
#include <memory>

#include "KESTRO.h"

// Forwards each call to the channel it owns and returns that channel's result unchanged;
// transactions pass through untraced. The command is written before it is forwarded, so its line
// comes first even when the exchange fails. The stream is not owned: it is never closed here and
// must outlive this object.
class TracingChannel : public KESTRO::CCardChannel {
  public:
    TracingChannel(std::unique_ptr<KESTRO::CCardChannel> inner, FILE* out)
        : inner_(std::move(inner)), out_(out) {}

    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override {
        std::fprintf(out_, "> %s\n", KESTRO::FormatCommand(command, commandLength).c_str());
        const long rc =
            inner_->transmit(command, commandLength, response, capacity, responseLength);
        // With an error, neither the response buffer nor *responseLength is read.
        if (rc == 0) {
            std::fprintf(out_, "< %s\n", KESTRO::FormatResponse(response, *responseLength).c_str());
        } else {
            std::fprintf(out_, "< error %s\n",
                         KESTRO::ErrorName(rc) != nullptr ? KESTRO::ErrorName(rc) : "");
        }
        return rc;
    }
    long beginTransaction() override { return inner_->beginTransaction(); }
    long endTransaction() override { return inner_->endTransaction(); }

  private:
    std::unique_ptr<KESTRO::CCardChannel> inner_;
    FILE* out_;
};
