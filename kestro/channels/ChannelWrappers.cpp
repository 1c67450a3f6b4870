/*
 * Passes card commands down a stack of channels, each layer adding its work around the one below.
 * A call enters at the outermost wrapper, whose transmit goes through CChannelFilter::transmit to
 * the owned inner channel, and the answer and status code come back the same way. Stacking order
 * therefore decides what a layer sees: a recorder outside a fault channel keeps the replaced
 * answer, one inside it the real answer. The tracing and recording layers read the response and
 * its length only after a status code of 0.
 */
#include <cstring>
#include <utility>

#include "KESTROChannels.h"
#include "SecureZero.h"

namespace KESTRO {
namespace {

// The empty check matters because data() of an empty vector may be null.
void Wipe(std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) {
        cns::secure::SecureZero(bytes.data(), bytes.size());
    }
}

}  // namespace

CChannelFilter::CChannelFilter(std::unique_ptr<CCardChannel> inner) : inner_(std::move(inner)) {}

CChannelFilter::~CChannelFilter() = default;

long CChannelFilter::transmit(const unsigned char* command, std::size_t commandLength,
                              unsigned char* response, std::size_t capacity,
                              std::size_t* responseLength) {
    if (!inner_) {
        return kErrInvalidHandle;
    }
    return inner_->transmit(command, commandLength, response, capacity, responseLength);
}

long CChannelFilter::beginTransaction() {
    return inner_ ? inner_->beginTransaction() : kErrInvalidHandle;
}

long CChannelFilter::endTransaction() {
    return inner_ ? inner_->endTransaction() : kErrInvalidHandle;
}

long CChannelFilter::reconnect() {
    return inner_ ? inner_->reconnect() : kErrInvalidHandle;
}

// Has no status code to return, so without an inner channel the setting is dropped silently, where
// the calls above give kErrInvalidHandle.
void CChannelFilter::setDisposition(Disposition disposition) {
    if (inner_) {
        inner_->setDisposition(disposition);
    }
}

CTracingChannel::CTracingChannel(std::unique_ptr<CCardChannel> inner, TraceCallback callback)
    : CChannelFilter(std::move(inner)), callback_(std::move(callback)) {}

long CTracingChannel::transmit(const unsigned char* command, std::size_t commandLength,
                               unsigned char* response, std::size_t capacity,
                               std::size_t* responseLength) {
    if (callback_) {
        callback_("> " + FormatCommand(command, commandLength));
    }
    const long rc =
        CChannelFilter::transmit(command, commandLength, response, capacity, responseLength);
    if (callback_) {
        callback_(rc == 0 ? "< " + FormatResponse(response, *responseLength)
                          : "< error " + ErrorLabel(rc));
    }
    return rc;
}

CRecordingChannel::CRecordingChannel(std::unique_ptr<CCardChannel> inner, bool recording)
    : CChannelFilter(std::move(inner)), recording_(recording) {}

// Freeing a vector does not overwrite its bytes, so the record is wiped before the members are
// destroyed.
CRecordingChannel::~CRecordingChannel() {
    clear();
}

long CRecordingChannel::transmit(const unsigned char* command, std::size_t commandLength,
                                 unsigned char* response, std::size_t capacity,
                                 std::size_t* responseLength) {
    ++count_;
    const long rc =
        CChannelFilter::transmit(command, commandLength, response, capacity, responseLength);
    if (recording_) {
        RecordedExchange exchange{
            std::vector<unsigned char>(command, command + commandLength), rc, {}};
        if (rc == 0) {
            exchange.response.assign(response, response + *responseLength);
        }
        // Moving hands the buffers over instead of copying them, so no second copy of the command
        // is left where clear cannot reach it.
        exchanges_.push_back(std::move(exchange));
    }
    return rc;
}

// The copies belong to the caller; a later clear does not wipe them.
std::vector<std::vector<unsigned char>> CRecordingChannel::commands() const {
    std::vector<std::vector<unsigned char>> commands;
    for (const RecordedExchange& exchange : exchanges_) {
        commands.push_back(exchange.command);
    }
    return commands;
}

std::vector<std::string> CRecordingChannel::commandsHex() const {
    std::vector<std::string> commands;
    for (const RecordedExchange& exchange : exchanges_) {
        commands.push_back(FormatHex(exchange.command.data(), exchange.command.size()));
    }
    return commands;
}

void CRecordingChannel::clear() {
    for (RecordedExchange& exchange : exchanges_) {
        Wipe(exchange.command);
        Wipe(exchange.response);
    }
    exchanges_.clear();
}

CFaultChannel::CFaultChannel(std::unique_ptr<CCardChannel> inner, ChannelFault fault)
    : CChannelFilter(std::move(inner)), fault_(std::move(fault)) {}

long CFaultChannel::transmit(const unsigned char* command, std::size_t commandLength,
                             unsigned char* response, std::size_t capacity,
                             std::size_t* responseLength) {
    // Taken before the increment, so it counts from 0: with fault_.index 2, two calls pass
    // unchanged and the third, which moves count_ from 2 to 3, gets the fault.
    const std::size_t index = count_++;
    const long rc =
        CChannelFilter::transmit(command, commandLength, response, capacity, responseLength);
    if (index != fault_.index) {
        return rc;
    }
    // A non-zero error wins over fault_.response, which is then ignored.
    if (fault_.error != 0) {
        return fault_.error;
    }
    if (fault_.response.size() > capacity) {
        return kErrInsufficientBuffer;
    }
    // A default fault, with error 0 and no response bytes, reports success with length 0; memcpy
    // is skipped because its source may then be null.
    if (!fault_.response.empty()) {
        std::memcpy(response, fault_.response.data(), fault_.response.size());
    }
    *responseLength = fault_.response.size();
    return 0;
}

}  // namespace KESTRO
