/*
 * Supplies KESTRO's connection and response functions itself, so calling code runs against
 * scripted answers with no card. Script loads the answers and clears the log, and each send logs
 * its command and takes the next answer. All of this is global state, so it is shared by every
 * connection.
 */
#include "FakeKestro.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::vector<cns::fake::Answer> gAnswers;
std::size_t gNext = 0;
std::vector<std::string> gSent;
int gSuccess = 0;  // what success() reports for the last response filled

}  // namespace

namespace cns::fake {

void Script(std::vector<Answer> answers) {
    gAnswers = std::move(answers);
    gNext = 0;
    gSent.clear();
}

std::vector<std::string> Sent() {
    return gSent;
}

}  // namespace cns::fake

namespace KESTRO {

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
    const unsigned char header[] = {command.cla, command.ins, command.p1, command.p2,
                                    static_cast<unsigned char>(command.le & 0xFF)};
    // Logged before the script is consulted, so Sent also lists commands that fail. An le of 0
    // leaves the fifth byte out.
    gSent.push_back(FormatHex(header, command.le != 0 ? 5 : 4));
    if (gNext >= gAnswers.size()) {
        return kErrCommError;
    }
    const cns::fake::Answer& a = gAnswers[gNext++];
    // A scripted failure uses up its answer but leaves the response and the success flag as they
    // were.
    if (a.sendResult != 0) {
        return a.sendResult;
    }
    gSuccess = a.success;
    response->sw[0] = static_cast<unsigned char>((a.sw >> 8) & 0xFF);
    response->sw[1] = static_cast<unsigned char>(a.sw & 0xFF);
    // Stored as given, whatever the size of data, so the two can disagree; the copy below stops at
    // 256 bytes.
    response->dataLength = a.dataLength;
    std::memcpy(response->data, a.data.data(), std::min<std::size_t>(a.data.size(), 256));
    return 0;
}

// The flag is shared, so an older response reports the success of the newest one.
int CResponseAPDU::success() const {
    return gSuccess;
}

// 90 00 comes back as a negative short, so compare it with a value cast to short.
short CResponseAPDU::SW1SW2() const {
    return static_cast<short>((sw[0] << 8) | sw[1]);
}

}  // namespace KESTRO
