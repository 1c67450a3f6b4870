// The connection and the T=0 transport rules, kept here so that no channel and no card
// code repeats them.
#include <cstring>
#include <utility>

#include "KESTRO.h"
#include "SecureZero.h"

namespace KESTRO {
namespace {

// A card that keeps answering 61xx without data would loop forever; 256 data bytes need at
// most 256 GET RESPONSE commands even one byte at a time.
constexpr int kMaxGetResponses = static_cast<int>(kMaxResponseData);

// True when the command's last byte is its Le (case 2 or case 4 short form).
bool HasLe(const unsigned char* command, std::size_t length) {
    return length == kHeaderSize + 1 ||
           (length > kHeaderSize + 1 && length == kHeaderSize + 2 + command[kHeaderSize]);
}

// One exchange on the channel: the answer split into data and status word.
long Exchange(CCardChannel& channel, const unsigned char* command, std::size_t length,
              unsigned char* rx, std::size_t* dataLength, unsigned char* sw) {
    std::size_t received = 0;
    const long rc = channel.transmit(command, length, rx, kMaxResponseBytes, &received);
    if (rc != 0) {
        return rc;
    }
    if (received < kStatusWordSize) {
        return kErrCommError;  // no status word: the card did not answer
    }
    if (received > kMaxResponseBytes) {
        return kErrInsufficientBuffer;  // a channel that broke its contract
    }
    *dataLength = received - kStatusWordSize;
    sw[0] = rx[*dataLength];
    sw[1] = rx[*dataLength + 1];
    return 0;
}

long Transport(CCardChannel& channel, unsigned char* command, std::size_t length,
               CResponseAPDU& response) {
    unsigned char rx[kMaxResponseBytes];
    unsigned char data[kMaxResponseData];
    unsigned char sw[kStatusWordSize];
    std::size_t rxData = 0;

    long rc = Exchange(channel, command, length, rx, &rxData, sw);
    if (rc == 0 && sw[0] == kSw1WrongLe && HasLe(command, length)) {
        command[length - 1] = sw[1];
        rc = Exchange(channel, command, length, rx, &rxData, sw);
    }
    std::size_t total = 0;
    for (int fetches = 0; rc == 0; ++fetches) {
        if (rxData > kMaxResponseData - total) {
            return kErrInsufficientBuffer;
        }
        std::memcpy(data + total, rx, rxData);
        total += rxData;
        if (sw[0] != kSw1MoreData) {
            break;
        }
        if (fetches == kMaxGetResponses) {
            return kErrCommError;
        }
        unsigned char getResponse[] = {0x00, kInsGetResponse, 0x00, 0x00, sw[1]};
        rc = Exchange(channel, getResponse, sizeof getResponse, rx, &rxData, sw);
    }
    if (rc != 0) {
        return rc;
    }
    std::memcpy(response.data, data, total);
    response.dataLength = static_cast<short>(total);
    response.sw[0] = sw[0];
    response.sw[1] = sw[1];
    return 0;
}

}  // namespace

CCardChannel::~CCardChannel() = default;

long CCardChannel::beginTransaction() {
    return 0;
}

long CCardChannel::endTransaction() {
    return 0;
}

long CCardChannel::reconnect() {
    return 0;
}

void CCardChannel::setDisposition(Disposition) {}

CSmartCardConnection::CSmartCardConnection(std::unique_ptr<CCardChannel> channel)
    : channel_(std::move(channel)) {}

CSmartCardConnection::~CSmartCardConnection() = default;

long CSmartCardConnection::send(const CCommandAPDU& command, CResponseAPDU* response) {
    if (response == nullptr) {
        return kErrInvalidParameter;
    }
    if (!channel_) {
        return kErrInvalidHandle;
    }
    unsigned char wire[kMaxCommandBytes];
    std::size_t length = 0;
    const long rc = EncodeCommand(command, wire, sizeof wire, &length);
    if (rc != 0) {
        return rc;  // nothing was written
    }
    // The wire bytes may hold a PIN: wiped on every way out.
    cns::secure::ScopedZero wipe(wire, length);
    return Transport(*channel_, wire, length, *response);
}

}  // namespace KESTRO
