// The PC/SC card channel: one source for pcsc-lite and WinSCard.
#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#else
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#endif

#include <chrono>
#include <cstdint>
#include <utility>

#include "KESTRO.h"
#include "KESTROPcsc.h"
#include "SharingWait.h"

namespace KESTRO {
namespace {

// PC/SC's LONG is 64 bits wide on 64-bit Linux and 32 on Windows; KESTRO's codes are the
// same 32-bit values on both.
long Code(LONG rv) {
    return rv == SCARD_S_SUCCESS ? 0 : PcscCode(static_cast<std::uint32_t>(rv));
}

class Context {
  public:
    Context() = default;
    ~Context() {
        if (valid_) {
            SCardReleaseContext(handle_);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    long establish() {
        const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_);
        valid_ = rv == SCARD_S_SUCCESS;
        return Code(rv);
    }
    SCARDCONTEXT get() const { return handle_; }

  private:
    SCARDCONTEXT handle_ = 0;
    bool valid_ = false;
};

long ReaderNames(const Context& context, std::vector<std::string>& names) {
    names.clear();
    DWORD size = 0;
    LONG rv = SCardListReaders(context.get(), nullptr, nullptr, &size);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
        return 0;
    }
    if (rv != SCARD_S_SUCCESS) {
        return Code(rv);
    }
    std::string buffer(size, '\0');
    rv = SCardListReaders(context.get(), nullptr, &buffer[0], &size);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) {
        return 0;
    }
    if (rv != SCARD_S_SUCCESS) {
        return Code(rv);
    }
    // A multi-string: names separated by zero bytes, ended by an empty one.
    for (std::size_t start = 0; start < buffer.size() && buffer[start] != '\0';) {
        const std::size_t end = buffer.find('\0', start);
        names.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

std::vector<SCARD_READERSTATE> InitialStates(const std::vector<std::string>& names) {
    std::vector<SCARD_READERSTATE> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i] = SCARD_READERSTATE{};
        states[i].szReader = names[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    return states;
}

long QueryStates(const Context& context, std::vector<SCARD_READERSTATE>& states, DWORD timeoutMs) {
    return Code(SCardGetStatusChange(context.get(), timeoutMs, states.data(),
                                     static_cast<DWORD>(states.size())));
}

bool HasCard(const SCARD_READERSTATE& state) {
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
           (state.dwEventState & SCARD_STATE_MUTE) == 0;
}

// Waits until one of the readers holds a card; returns its index through found.
long WaitForCard(const Context& context, const std::vector<std::string>& names,
                 unsigned long timeoutMs, std::size_t& found) {
    std::vector<SCARD_READERSTATE> states = InitialStates(names);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    DWORD wait = 0;  // the first query only reads the current states
    for (;;) {
        const long rc = QueryStates(context, states, wait);
        if (rc != 0 && rc != kErrTimeout) {
            return rc;
        }
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (HasCard(states[i])) {
                found = i;
                return 0;
            }
            states[i].dwCurrentState =
                states[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return timeoutMs == 0 ? kErrNoSmartcard : kErrTimeout;
        }
        wait = static_cast<DWORD>(left.count());
    }
}

DWORD DispositionCode(Disposition disposition) {
    switch (disposition) {
        case Disposition::Reset:
            return SCARD_RESET_CARD;
        case Disposition::Unpower:
            return SCARD_UNPOWER_CARD;
        case Disposition::Leave:
            break;
    }
    return SCARD_LEAVE_CARD;
}

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

class PcscChannel : public CCardChannel {
  public:
    PcscChannel(std::unique_ptr<Context> context, SCARDHANDLE card, DWORD protocol,
                Disposition disposition)
        : context_(std::move(context)),
          card_(card),
          protocol_(protocol),
          disposition_(DispositionCode(disposition)) {}
    ~PcscChannel() override { SCardDisconnect(card_, disposition_); }
    PcscChannel(const PcscChannel&) = delete;
    PcscChannel& operator=(const PcscChannel&) = delete;

    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override {
        const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        DWORD received = static_cast<DWORD>(capacity);
        const LONG rv = SCardTransmit(card_, pci, command, static_cast<DWORD>(commandLength),
                                      nullptr, response, &received);
        if (rv != SCARD_S_SUCCESS) {
            return Code(rv);
        }
        *responseLength = static_cast<std::size_t>(received);
        return 0;
    }

    long beginTransaction() override { return Code(SCardBeginTransaction(card_)); }
    long endTransaction() override { return Code(SCardEndTransaction(card_, SCARD_LEAVE_CARD)); }

    // The card may come back with the other protocol it offers (after a reset by someone
    // else, the ATR is read again): transmit follows protocol_.
    long reconnect() override {
        DWORD protocol = 0;
        const long rc = Code(
            SCardReconnect(card_, SCARD_SHARE_SHARED, kProtocols, SCARD_LEAVE_CARD, &protocol));
        if (rc == 0) {
            protocol_ = protocol;
        }
        return rc;
    }

    void setDisposition(Disposition disposition) override {
        disposition_ = DispositionCode(disposition);
    }

  private:
    std::unique_ptr<Context> context_;
    SCARDHANDLE card_;
    DWORD protocol_;
    DWORD disposition_;
};

}  // namespace

long MatchReader(const std::vector<std::string>& names, const std::string& wanted,
                 std::string& chosen) {
    for (const std::string& name : names) {
        if (name == wanted) {
            chosen = name;
            return 0;
        }
    }
    const std::string* match = nullptr;
    for (const std::string& name : names) {
        if (name.find(wanted) != std::string::npos) {
            if (match != nullptr) {
                return kErrInvalidValue;
            }
            match = &name;
        }
    }
    if (match == nullptr) {
        return kErrUnknownReader;
    }
    chosen = *match;
    return 0;
}

long ListReaders(std::vector<ReaderInfo>& readers) {
    readers.clear();
    Context context;
    long rc = context.establish();
    if (rc != 0) {
        return rc;
    }
    std::vector<std::string> names;
    rc = ReaderNames(context, names);
    if (rc != 0 || names.empty()) {
        return rc;
    }
    std::vector<SCARD_READERSTATE> states = InitialStates(names);
    rc = QueryStates(context, states, 0);
    if (rc != 0 && rc != kErrTimeout) {
        return rc;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        readers.push_back(ReaderInfo{names[i], HasCard(states[i])});
    }
    return 0;
}

long OpenPcscChannel(const PcscOpenOptions& options, std::unique_ptr<CCardChannel>& channel,
                     std::string* readerName) {
    auto context = std::make_unique<Context>();
    long rc = context->establish();
    if (rc != 0) {
        return rc;
    }
    std::vector<std::string> names;
    rc = ReaderNames(*context, names);
    if (rc != 0) {
        return rc;
    }
    if (names.empty()) {
        return kErrNoReadersAvailable;
    }
    if (!options.reader.empty()) {
        std::string chosen;
        rc = MatchReader(names, options.reader, chosen);
        if (rc != 0) {
            return rc;
        }
        names.assign(1, chosen);
    }
    std::size_t index = 0;
    rc = WaitForCard(*context, names, options.timeoutMs, index);
    if (rc != 0) {
        return rc;
    }
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    rc = SharingWait(options.sharingWaitMs).retry([&] {
        return Code(SCardConnect(context->get(), names[index].c_str(), SCARD_SHARE_SHARED,
                                 kProtocols, &card, &protocol));
    });
    if (rc != 0) {
        return rc;
    }
    channel =
        std::make_unique<PcscChannel>(std::move(context), card, protocol, options.disposition);
    if (readerName != nullptr) {
        *readerName = names[index];
    }
    return 0;
}

long OpenPcscConnection(const PcscOpenOptions& options,
                        std::unique_ptr<CSmartCardConnection>& connection,
                        std::string* readerName) {
    std::unique_ptr<CCardChannel> channel;
    const long rc = OpenPcscChannel(options, channel, readerName);
    if (rc == 0) {
        connection = std::make_unique<CSmartCardConnection>(std::move(channel));
    }
    return rc;
}

}  // namespace KESTRO
