#include "SimulatedCard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace cns::sim {
namespace {

using namespace KESTRO;  // the ISO/IEC 7816-4 instructions and status words

struct Node {
    std::uint16_t id = 0;
    bool isDf = true;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::vector<unsigned char> contents;
    int readPin = -1;
    bool endIsOutside = false;  // a read at the end answers 6B00

    Node* child(std::uint16_t fid) const {
        for (const auto& c : children) {
            if (c->id == fid) {
                return c.get();
            }
        }
        return nullptr;
    }
};

// A PIN's or a PUK's value and retry counter.
struct Secret {
    std::vector<unsigned char> value;
    int maxTries = 0;
    int tries = 0;
};

struct Pin {
    Secret pin;
    Secret puk;  // no value: the PIN has no PUK
    bool verified = false;
};

// A parsed short-form command.
struct Apdu {
    unsigned char cla, ins, p1, p2;
    const unsigned char* data = nullptr;
    std::size_t lc = 0;
    bool hasLe = false;
    std::size_t le = 0;  // 1..256 when hasLe
};

bool Parse(const unsigned char* b, std::size_t n, Apdu& a) {
    if (n < 4) {
        return false;
    }
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (n == 4) {
        return true;
    }
    if (n == 5) {  // case 2
        a.hasLe = true;
        a.le = b[4] == 0 ? 256 : b[4];
        return true;
    }
    a.lc = b[4];
    if (a.lc == 0) {
        return false;  // extended length is not supported
    }
    if (n == 5 + a.lc) {  // case 3
        a.data = b + 5;
        return true;
    }
    if (n == 6 + a.lc) {  // case 4
        a.data = b + 5;
        a.hasLe = true;
        a.le = b[n - 1] == 0 ? 256 : b[n - 1];
        return true;
    }
    return false;
}

std::uint16_t Fid(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool SameBytes(const unsigned char* a, const std::vector<unsigned char>& b) {
    unsigned char diff = 0;  // no early exit: timing does not tell where a PIN differs
    for (std::size_t i = 0; i < b.size(); ++i) {
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    }
    return diff == 0;
}

// Compares a presented value (of the stored value's length) with the stored one: a wrong
// one uses a try, a right one gives all tries back. Returns the status word.
std::uint16_t Present(Secret& secret, const unsigned char* presented) {
    if (!SameBytes(presented, secret.value)) {
        --secret.tries;
        return secret.tries == 0 ? kSwPinBlocked
                                 : static_cast<std::uint16_t>(kSwTriesLeft | secret.tries);
    }
    secret.tries = secret.maxTries;
    return kSwOk;
}

}  // namespace

struct SimulatedCard::State {
    bool t0 = false;
    std::vector<unsigned char> atr;  // given in place of the protocol's own
    Node mf;
    Node app;  // the application's DF, when the card has one: every file lies under it
    std::vector<unsigned char> application;
    std::map<unsigned char, Pin> pins;
    Node* currentDf = nullptr;
    Node* currentEf = nullptr;
    std::vector<unsigned char> pending;  // T=0: data waiting for GET RESPONSE

    std::uint16_t select(const Apdu& a, unsigned char* out, std::size_t& outLength);
    std::uint16_t answer(const std::vector<unsigned char>& data, unsigned char* out,
                         std::size_t& outLength);
    std::uint16_t readBinary(const Apdu& a, unsigned char* out, std::size_t& outLength);
    Pin* pinOf(const Apdu& a, unsigned char highestP1, bool byPuk, std::uint16_t& sw);
    std::uint16_t verify(const Apdu& a);
    std::uint16_t changeReferenceData(const Apdu& a);
    std::uint16_t resetRetryCounter(const Apdu& a);
    std::uint16_t getResponse(const Apdu& a, unsigned char* out, std::size_t& outLength);
    void choose(Node* node) {
        if (node->isDf) {
            currentDf = node;
            currentEf = nullptr;
        } else {
            currentDf = node->parent;
            currentEf = node;
        }
    }
};

// Data a command answers with whole: T=0 holds it for GET RESPONSE (61xx).
std::uint16_t SimulatedCard::State::answer(const std::vector<unsigned char>& data,
                                           unsigned char* out, std::size_t& outLength) {
    if (t0) {
        pending = data;
        return static_cast<std::uint16_t>((kSw1MoreData << 8) | (data.size() & 0xFF));
    }
    std::memcpy(out, data.data(), data.size());
    outLength = data.size();
    return kSwOk;
}

std::uint16_t SimulatedCard::State::select(const Apdu& a, unsigned char* out,
                                           std::size_t& outLength) {
    if (a.p2 != 0x00 && a.p2 != 0x0C) {
        return kSwWrongP1P2;
    }
    if (a.p1 == kSelectByFileId) {
        if (a.lc == 0) {
            choose(&mf);
            return kSwOk;
        }
        if (a.lc != 2) {
            return kSwWrongLength;
        }
        const std::uint16_t fid = Fid(a.data);
        Node* found = fid == kMasterFileId ? &mf : currentDf->child(fid);
        if (found == nullptr && currentDf->parent != nullptr) {
            found = currentDf->parent->child(fid);  // a sibling DF
        }
        if (found == nullptr) {
            return kSwFileNotFound;
        }
        choose(found);
        return kSwOk;
    }
    if (a.p1 == kSelectByDfName) {
        if (application.empty() || a.lc != application.size() ||
            !std::equal(application.begin(), application.end(), a.data)) {
            return kSwFileNotFound;
        }
        choose(&app);
        if (a.p2 == 0x0C) {
            return kSwOk;  // no FCI asked for
        }
        // The FCI as those cards give it: the DF name, and the file identifier 3F00.
        std::vector<unsigned char> fci = {0x6F,
                                          0x00,
                                          0x83,
                                          0x02,
                                          kMasterFileId >> 8,
                                          kMasterFileId & 0xFF,
                                          0x84,
                                          static_cast<unsigned char>(application.size())};
        fci.insert(fci.end(), application.begin(), application.end());
        fci[1] = static_cast<unsigned char>(fci.size() - 2);
        return answer(fci, out, outLength);
    }
    if (a.p1 == kSelectByPathFromMf || a.p1 == kSelectByPathFromCurrentDf) {
        if (a.lc == 0 || a.lc % 2 != 0) {
            return kSwWrongLength;
        }
        std::size_t i = 0;
        Node* node = currentDf;
        if (a.p1 == kSelectByPathFromMf) {  // with or without the MF's own identifier
            node = &mf;
            i = Fid(a.data) == kMasterFileId ? 2 : 0;
        }
        for (; i < a.lc; i += 2) {
            node = node->isDf ? node->child(Fid(a.data + i)) : nullptr;
            if (node == nullptr) {
                return kSwFileNotFound;
            }
        }
        choose(node);
        return kSwOk;
    }
    return kSwWrongP1P2;
}

std::uint16_t SimulatedCard::State::readBinary(const Apdu& a, unsigned char* out,
                                               std::size_t& outLength) {
    if (a.data != nullptr) {
        return kSwWrongLength;
    }
    if ((a.p1 & 0x80) != 0) {
        return kSwWrongOffset;  // short EF identifiers are not supported
    }
    if (currentEf == nullptr) {
        return kSwNoCurrentEf;
    }
    if (currentEf->readPin >= 0) {
        auto pin = pins.find(static_cast<unsigned char>(currentEf->readPin));
        if (pin == pins.end() || !pin->second.verified) {
            return kSwSecurityNotSatisfied;
        }
    }
    const std::size_t offset = static_cast<std::size_t>((a.p1 << 8) | a.p2);
    const std::vector<unsigned char>& file = currentEf->contents;
    if (offset > file.size() || (offset == file.size() && currentEf->endIsOutside)) {
        return kSwWrongOffset;
    }
    const std::size_t wanted = a.hasLe ? a.le : 256;
    const std::size_t available = file.size() - offset;
    if (available < wanted && available > 0 && t0) {
        return static_cast<std::uint16_t>((kSw1WrongLe << 8) | available);  // T=0: ask for a resend
    }
    const std::size_t count = std::min(wanted, available);
    if (t0 && count > 0) {
        pending.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + count));
        return static_cast<std::uint16_t>((kSw1MoreData << 8) | (count & 0xFF));
    }
    if (count > 0) {  // an empty file has no data pointer to copy from
        std::memcpy(out, file.data() + offset, count);
    }
    outLength = count;
    return count < wanted ? kSwEndOfFile : kSwOk;
}

// The PIN that P2 names (bit 8 ignored), when the secret the command presents (the PIN, or
// byPuk its PUK) can be tried; else nullptr with the answer in sw: 6A86 for a P1 above
// highestP1, 6A88 for no such PIN or no PUK, 6983 for a blocked secret.
Pin* SimulatedCard::State::pinOf(const Apdu& a, unsigned char highestP1, bool byPuk,
                                 std::uint16_t& sw) {
    if (a.p1 > highestP1) {
        sw = kSwWrongP1P2;
        return nullptr;
    }
    auto found = pins.find(static_cast<unsigned char>(a.p2 & 0x7F));
    if (found == pins.end() || (byPuk && found->second.puk.value.empty())) {
        sw = kSwReferenceNotFound;
        return nullptr;
    }
    if ((byPuk ? found->second.puk : found->second.pin).tries == 0) {
        sw = kSwPinBlocked;
        return nullptr;
    }
    return &found->second;
}

std::uint16_t SimulatedCard::State::verify(const Apdu& a) {
    std::uint16_t sw = kSwOk;
    Pin* pin = pinOf(a, 0x00, false, sw);
    if (pin == nullptr) {
        return sw;
    }
    if (a.data == nullptr) {  // no data: asks for the state of the PIN
        return pin->verified ? kSwOk : static_cast<std::uint16_t>(kSwTriesLeft | pin->pin.tries);
    }
    if (a.lc != pin->pin.value.size()) {
        return kSwWrongLength;
    }
    sw = Present(pin->pin, a.data);
    pin->verified = sw == kSwOk;
    return sw;
}

// P1 00: the old PIN then the new one, each as long as the stored PIN. A right old PIN
// verifies the PIN, as VERIFY does.
std::uint16_t SimulatedCard::State::changeReferenceData(const Apdu& a) {
    std::uint16_t sw = kSwOk;
    Pin* pin = pinOf(a, 0x00, false, sw);
    if (pin == nullptr) {
        return sw;
    }
    const std::size_t size = pin->pin.value.size();
    if (a.lc != 2 * size) {
        return kSwWrongLength;
    }
    sw = Present(pin->pin, a.data);
    pin->verified = sw == kSwOk;
    if (sw == kSwOk) {
        pin->pin.value.assign(a.data + size, a.data + 2 * size);
    }
    return sw;
}

// P1 00: the PUK then the new PIN; P1 01: the PUK alone, the PIN kept. A right PUK gives
// the PIN all its tries back and leaves it not verified.
std::uint16_t SimulatedCard::State::resetRetryCounter(const Apdu& a) {
    std::uint16_t sw = kSwOk;
    Pin* pin = pinOf(a, 0x01, true, sw);
    if (pin == nullptr) {
        return sw;
    }
    const std::size_t size = pin->puk.value.size();
    if (a.lc != size + (a.p1 == 0x00 ? pin->pin.value.size() : 0)) {
        return kSwWrongLength;
    }
    sw = Present(pin->puk, a.data);
    if (sw == kSwOk) {
        pin->pin.tries = pin->pin.maxTries;
        pin->verified = false;
        if (a.p1 == 0x00) {
            pin->pin.value.assign(a.data + size, a.data + a.lc);
        }
    }
    return sw;
}

std::uint16_t SimulatedCard::State::getResponse(const Apdu& a, unsigned char* out,
                                                std::size_t& outLength) {
    if (pending.empty()) {
        return kSwConditionsNotSatisfied;
    }
    if (a.p1 != 0 || a.p2 != 0) {
        pending.clear();
        return kSwWrongP1P2;
    }
    const std::size_t count = std::min(a.hasLe ? a.le : 256, pending.size());
    std::memcpy(out, pending.data(), count);
    outLength = count;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
    if (!pending.empty()) {
        return static_cast<std::uint16_t>((kSw1MoreData << 8) | (pending.size() & 0xFF));
    }
    return kSwOk;
}

SimulatedCard::SimulatedCard(CardDescription description) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.t0 = description.t0;
    s.atr = std::move(description.atr);
    s.mf.id = kMasterFileId;
    s.app.id = kMasterFileId;  // as such a card's FCI reports it
    s.app.parent = &s.mf;
    s.application = std::move(description.application);
    Node* root = s.application.empty() ? &s.mf : &s.app;
    for (FileRecord& file : description.files) {
        Node* node = root;
        std::size_t i = !file.path.empty() && file.path[0] == kMasterFileId ? 1 : 0;
        for (; i < file.path.size(); ++i) {
            Node* next = node->child(file.path[i]);
            if (next == nullptr) {
                node->children.push_back(std::make_unique<Node>());
                next = node->children.back().get();
                next->id = file.path[i];
                next->parent = node;
            }
            node = next;
        }
        if (node != root) {
            node->isDf = false;
            node->contents = std::move(file.contents);
            node->readPin = file.readPin;
            node->endIsOutside = file.endIsOutside;
        }
    }
    for (PinRecord& record : description.pins) {
        Pin& pin = s.pins[static_cast<unsigned char>(record.reference & 0x7F)];
        pin.pin = {std::move(record.value), record.maxTries,
                   record.triesLeft < 0 ? record.maxTries : record.triesLeft};
        pin.puk = {std::move(record.puk), record.pukMaxTries,
                   record.pukTriesLeft < 0 ? record.pukMaxTries : record.pukTriesLeft};
    }
    reset();
}

SimulatedCard::~SimulatedCard() = default;

std::vector<unsigned char> SimulatedCard::atr() const {
    // Historical bytes "CNS-SIM"; TD1 = 01 announces T=1, no TD1 leaves T=0.
    static const unsigned char kHistory[] = {'C', 'N', 'S', '-', 'S', 'I', 'M'};
    if (!state_->atr.empty()) {
        return state_->atr;
    }
    std::vector<unsigned char> atr;
    if (state_->t0) {
        atr = {0x3B, static_cast<unsigned char>(0x00 | sizeof kHistory)};
    } else {
        atr = {0x3B, static_cast<unsigned char>(0x80 | sizeof kHistory), 0x01};
    }
    atr.insert(atr.end(), std::begin(kHistory), std::end(kHistory));
    if (!state_->t0) {
        unsigned char tck = 0;  // T=1 ATRs carry a check byte over T0..the last historical byte
        for (std::size_t i = 1; i < atr.size(); ++i) {
            tck = static_cast<unsigned char>(tck ^ atr[i]);
        }
        atr.push_back(tck);
    }
    return atr;
}

bool SimulatedCard::isT0() const {
    return state_->t0;
}

void SimulatedCard::reset() {
    state_->currentDf = &state_->mf;
    state_->currentEf = nullptr;
    state_->pending.clear();
    for (auto& pin : state_->pins) {
        pin.second.verified = false;
    }
}

int SimulatedCard::triesLeft(unsigned char reference) const {
    auto found = state_->pins.find(static_cast<unsigned char>(reference & 0x7F));
    return found == state_->pins.end() ? -1 : found->second.pin.tries;
}

int SimulatedCard::pukTriesLeft(unsigned char reference) const {
    auto found = state_->pins.find(static_cast<unsigned char>(reference & 0x7F));
    return found == state_->pins.end() || found->second.puk.value.empty() ? -1
                                                                          : found->second.puk.tries;
}

std::size_t SimulatedCard::process(const unsigned char* command, std::size_t length,
                                   unsigned char* response, std::size_t capacity) {
    if (capacity < KESTRO::kMaxResponseBytes) {
        return 0;
    }
    State& s = *state_;
    std::size_t dataLength = 0;
    std::uint16_t sw = kSwWrongLength;
    Apdu a{};
    if (Parse(command, length, a)) {
        if (a.ins != kInsGetResponse) {
            s.pending.clear();
        }
        if (a.cla != 0x00) {
            sw = kSwClaNotSupported;
        } else if (a.ins == kInsSelect) {
            sw = s.select(a, response, dataLength);
        } else if (a.ins == kInsReadBinary) {
            sw = s.readBinary(a, response, dataLength);
        } else if (a.ins == kInsVerify) {
            sw = s.verify(a);
        } else if (a.ins == kInsChangeReferenceData) {
            sw = s.changeReferenceData(a);
        } else if (a.ins == kInsResetRetryCounter) {
            sw = s.resetRetryCounter(a);
        } else if (a.ins == kInsGetResponse) {
            sw = s.getResponse(a, response, dataLength);
        } else {
            sw = kSwInsNotSupported;
        }
    }
    response[dataLength] = static_cast<unsigned char>(sw >> 8);
    response[dataLength + 1] = static_cast<unsigned char>(sw & 0xFF);
    return dataLength + 2;
}

}  // namespace cns::sim
