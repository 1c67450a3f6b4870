// The PC/SC card channel: one source for pcsc-lite and WinSCard.
#include <utility>

#include "KESTRO.h"
#include "KESTROPcsc.h"
#include "PcscSupport.h"
#include "SharingWait.h"

namespace KESTRO {
namespace {

using pcsc::Code;
using pcsc::Context;
using pcsc::HasCard;
using pcsc::InitialStates;
using pcsc::QueryStates;

// A value that is none of the three resets: when in doubt, no verified PIN is left behind.
DWORD DispositionCode(Disposition disposition) {
    switch (disposition) {
        case Disposition::Leave:
            return SCARD_LEAVE_CARD;
        case Disposition::Unpower:
            return SCARD_UNPOWER_CARD;
        case Disposition::Reset:
            break;
    }
    return SCARD_RESET_CARD;
}

constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// Why no card came in the reader that wanted names (exact name or unique part; empty: any
// reader), said after the wait: the service error, kErrNoReadersAvailable,
// kErrUnknownReader, kErrInvalidValue, else kErrNoSmartcard (with timeoutMs 0: the card had
// to be there) or kErrTimeout.
long WhyNoCard(const std::string& wanted, unsigned long timeoutMs) {
    Context context;
    std::vector<std::string> names;
    long rc = pcsc::EstablishAndList(context, names);
    if (rc != 0) {
        return rc;
    }
    if (names.empty()) {
        return kErrNoReadersAvailable;
    }
    std::string match;
    if (!wanted.empty() && (rc = MatchReader(names, wanted, match)) != 0) {
        return rc;
    }
    return timeoutMs == 0 ? kErrNoSmartcard : kErrTimeout;
}

// The context, when the channel owns it (null: the caller keeps it), lives as long as the card
// handle made on it.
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
        if (rv == SCARD_E_PROTO_MISMATCH) {
            // This handle's protocol was negotiated at connect: pcsc-lite answers a mismatch
            // when another program's reset has cleared the reader's protocol before it
            // marks this handle reset. Nothing was sent; it is that reset.
            return kErrResetCard;
        }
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

long ListReaders(std::vector<ReaderInfo>& readers) {
    readers.clear();
    Context context;
    std::vector<std::string> names;
    long rc = pcsc::EstablishAndList(context, names);
    if (rc != 0 || names.empty()) {
        return rc;
    }
    const std::vector<pcsc::ReaderText> texts = pcsc::ToReaderTexts(names);
    std::vector<pcsc::ReaderState> states = InitialStates(texts);
    rc = QueryStates(context, states, 0);
    if (rc != 0 && rc != kErrTimeout) {
        return rc;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        readers.push_back(ReaderInfo{names[i], HasCard(states[i])});
    }
    return 0;
}

namespace {

// The reader that holds a card now, without waiting: the wanted name itself, its one match
// in the reader list, or (no name) the first reader whose card answered its reset. Returns 0,
// or nonzero when there is none now (or the service says no): the wait decides then.
long ReaderWithCard(const Context& context, const std::string& wanted, std::string& reader) {
    std::vector<std::string> names;
    long rc = pcsc::ReaderNames(context, names);
    if (rc != 0) {
        return rc;
    }
    if (!wanted.empty()) {
        return MatchReader(names, wanted, reader);
    }
    const std::vector<pcsc::ReaderText> texts = pcsc::ToReaderTexts(names);
    std::vector<pcsc::ReaderState> states = InitialStates(texts);
    rc = states.empty() ? kErrNoReadersAvailable : QueryStates(context, states, 0);
    if (rc != 0) {
        return rc;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (HasCard(states[i])) {
            reader = names[i];
            return 0;
        }
    }
    return kErrNoSmartcard;
}

long Connect(const Context& context, const std::string& reader, unsigned long sharingWaitMs,
             SCARDHANDLE& card, DWORD& protocol) {
    return SharingWait(sharingWaitMs).retry([&] {
        return Code(pcsc::ConnectByText(context.get(), pcsc::ToReaderText(reader).c_str(),
                                        SCARD_SHARE_SHARED, kProtocols, &card, &protocol));
    });
}

// The ATR of a connected card, as the reader keeps it; empty when it does not tell.
std::vector<unsigned char> CardAtr(SCARDHANDLE card) {
    DWORD readerLength = 0;  // no buffer: the reader's name is not wanted
    DWORD state = 0;
    DWORD protocol = 0;
    unsigned char atr[64];
    DWORD atrLength = sizeof atr;
    if (SCardStatus(card, nullptr, &readerLength, &state, &protocol, atr, &atrLength) !=
            SCARD_S_SUCCESS ||
        atrLength > sizeof atr) {
        return {};
    }
    return std::vector<unsigned char>(atr, atr + atrLength);
}

}  // namespace

long OpenPcscChannel(const PcscOpenOptions& options, std::unique_ptr<CCardChannel>& channel,
                     std::string* readerName, std::vector<unsigned char>* atr) {
    // The common case first, on one context: a card already in the reader. A name is tried
    // as the exact one before the reader list is read for a part of one.
    auto context = std::make_unique<Context>();
    long rc = context->establish();
    std::string reader = options.reader;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (rc == 0 && !reader.empty()) {
        rc = Connect(*context, reader, options.sharingWaitMs, card, protocol);
    }
    if (rc == kErrUnknownReader || reader.empty()) {
        reader.clear();
        rc = ReaderWithCard(*context, options.reader, reader);
        if (rc == 0) {
            rc = Connect(*context, reader, options.sharingWaitMs, card, protocol);
        }
    }
    if (rc != 0 && rc != kErrSharingViolation) {
        // No card there yet (or no reader, or no service): the wait, which outlives contexts
        // (the service may restart meanwhile), then the connect on a new one.
        context->release();
        rc = WaitForCard(options.reader, options.timeoutMs, reader);
        if (rc == kErrTimeout) {
            return WhyNoCard(options.reader, options.timeoutMs);
        }
        if (rc == 0) {
            rc = context->establish();
        }
        if (rc == 0) {
            rc = Connect(*context, reader, options.sharingWaitMs, card, protocol);
        }
    }
    if (rc != 0) {
        return rc;
    }
    if (atr != nullptr) {
        *atr = CardAtr(card);
    }
    channel =
        std::make_unique<PcscChannel>(std::move(context), card, protocol, options.disposition);
    if (readerName != nullptr) {
        *readerName = reader;
    }
    return 0;
}

namespace pcsc {

long ConnectChannel(const Context& context, const std::string& reader,
                    const PcscOpenOptions& options, std::unique_ptr<CCardChannel>& channel) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const long rc = Connect(context, reader, options.sharingWaitMs, card, protocol);
    if (rc != 0) {
        return rc;
    }
    channel = std::make_unique<PcscChannel>(nullptr, card, protocol, options.disposition);
    return 0;
}

}  // namespace pcsc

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
