#include "CardSession.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "DemoCard.h"
#include "Layouts.h"
#include "SimCardChannel.h"

namespace cns {

namespace {

constexpr std::size_t kReadChunk = 128;  // CCNS::ReadBinary's chunk

// The offset a READ BINARY command reads from, or -1 for any other command.
long ReadOffset(const unsigned char* command, std::size_t length) {
    // The length is tested first, so that the instruction and offset bytes read here exist.
    if (length < KESTRO::kHeaderSize || command[1] != KESTRO::kInsReadBinary) {
        return -1;
    }
    // P1 is the high byte and P2 the low one: 01 80 gives 384.
    return static_cast<long>((command[2] << 8) | command[3]);
}

}  // namespace

// While a read of the personal-data record is under way, turns a card's 6B00 to a READ
// BINARY at a non-zero multiple of the chunk size into 6282 with no data (the end of the
// file, data valid), so that CCNS ends the read there with the bytes before it. Outside such
// a read, and for every other answer, it passes everything through.
class CardSession::RecordEndChannel : public KESTRO::CChannelFilter {
  public:
    using CChannelFilter::CChannelFilter;

    long transmit(const unsigned char* command, std::size_t commandLength, unsigned char* response,
                  std::size_t capacity, std::size_t* responseLength) override {
        const long rc =
            CChannelFilter::transmit(command, commandLength, response, capacity, responseLength);
        const long offset = ReadOffset(command, commandLength);
        // rc comes first because a channel may leave responseLength unset on failure. Example: a
        // 400-byte read of a 256-byte file gets 6B00 at offset 256 = 2 * 128, and that is changed.
        // At offset 0 nothing has been read yet, so 6B00 stays an error there.
        if (rc == 0 && reading && offset > 0 && offset % static_cast<long>(kReadChunk) == 0 &&
            *responseLength == KESTRO::kStatusWordSize &&
            ((response[0] << 8) | response[1]) == KESTRO::kSwWrongOffset) {
            response[0] = KESTRO::kSwEndOfFile >> 8;
            response[1] = KESTRO::kSwEndOfFile & 0xFF;
        }
        return rc;
    }

    bool reading = false;  // a read of the personal-data record is under way
};

// Marks a read of the personal-data record for its lifetime.
class CardSession::ReadingRecord {
  public:
    explicit ReadingRecord(RecordEndChannel& channel) : channel_(channel) {
        channel_.reading = true;
    }
    // Runs on every way out of the scope, exceptions included, so that later reads see 6B00
    // unchanged.
    ~ReadingRecord() { channel_.reading = false; }
    ReadingRecord(const ReadingRecord&) = delete;
    ReadingRecord& operator=(const ReadingRecord&) = delete;

  private:
    // Held by reference: the channel has to outlive this guard.
    RecordEndChannel& channel_;
};

CardSession::CardSession(std::unique_ptr<KESTRO::CCardChannel> channel, unsigned long sharingWaitMs,
                         const TraceLine& trace)
    : recordEnd_(nullptr),
      layout_(nullptr),
      connection_(),
      cns_(nullptr),
      sharingWaitMs_(sharingWaitMs) {
    // The tracer goes in first and so sits nearest the card: it sees the card's own 6B00, not the
    // 6282 that the record-end filter puts in its place.
    if (trace) {
        channel = std::make_unique<KESTRO::CTracingChannel>(std::move(channel), trace);
    }
    auto layout = std::make_unique<LayoutChannel>(std::move(channel), trace);
    // The plain pointer is taken before the move, which leaves the unique_ptr null. The object
    // lives on inside the stack, so layout_ and recordEnd_ must not be used after the connection
    // is gone.
    layout_ = layout.get();
    auto recordEnd = std::make_unique<RecordEndChannel>(std::move(layout));
    recordEnd_ = recordEnd.get();
    connection_ = std::make_unique<KESTRO::CSmartCardConnection>(std::move(recordEnd));
    cns_ = CCNS(connection_.get());
}

CardSession::~CardSession() = default;

std::unique_ptr<CardSession> CardSession::Over(std::unique_ptr<KESTRO::CCardChannel> channel,
                                               unsigned long sharingWaitMs,
                                               const TraceLine& trace) {
    return std::unique_ptr<CardSession>(new CardSession(std::move(channel), sharingWaitMs, trace));
}

long CardSession::OpenPcsc(const KESTRO::PcscOpenOptions& options,
                           std::unique_ptr<CardSession>& session, const TraceLine& trace,
                           std::string* readerName) {
    std::unique_ptr<KESTRO::CCardChannel> channel;
    std::string reader;
    std::vector<unsigned char> atr;
    // On failure session and readerName keep what they had.
    const long rc = KESTRO::OpenPcscChannel(options, channel, &reader, &atr);
    if (rc == 0) {
        session = Over(std::move(channel), options.sharingWaitMs, trace);
        // Copied here, because the string may be moved into readerName below.
        session->reader_ = reader;
        session->atr_ = std::move(atr);
        if (readerName != nullptr) {
            *readerName = std::move(reader);
        }
    }
    return rc;
}

long CardSession::OpenMonitored(KESTRO::CCardMonitor& monitor, const KESTRO::CardEvent& event,
                                const KESTRO::PcscOpenOptions& options,
                                std::unique_ptr<CardSession>& session, const TraceLine& trace) {
    std::unique_ptr<KESTRO::CCardChannel> channel;
    const long rc = monitor.open(event, options, channel);
    if (rc == 0) {
        session = Over(std::move(channel), options.sharingWaitMs, trace);
        session->reader_ = event.reader;
        session->atr_ = event.atr;
    }
    return rc;
}

bool CardSession::OpenSimulated(const std::string* descriptionPath,
                                std::unique_ptr<CardSession>& session, std::string& error,
                                const TraceLine& trace) {
    sim::CardDescription description = sim::DemoCard();
    // Without a path the demo card is used. A description that fails to load returns before
    // session is touched.
    if (descriptionPath != nullptr &&
        !sim::LoadCardDescription(*descriptionPath, description, error)) {
        return false;
    }
    session = OpenSimulated(std::move(description), trace);
    return true;
}

std::unique_ptr<CardSession> CardSession::OpenSimulated(sim::CardDescription description,
                                                        const TraceLine& trace) {
    auto card = std::make_shared<sim::SimulatedCard>(std::move(description));
    // Read before the card is moved into its channel, after which this pointer is null.
    std::vector<unsigned char> atr = card->atr();
    auto session = Over(std::make_unique<sim::SimCardChannel>(std::move(card)), 0, trace);
    session->atr_ = std::move(atr);
    return session;
}

long CardSession::Run(const std::function<long()>& operation, bool* reset) {
    if (together_) {
        const long rc = operation();
        resetMet_ = resetMet_ || rc == KESTRO::kErrResetCard;
        if (reset != nullptr) {
            *reset = false;  // RunTogether's transaction tells
        }
        return rc;
    }
    bool wasReset = false;
    const long rc = KESTRO::RunInTransaction(*connection_, sharingWaitMs_, operation, &wasReset);
    wasReset_ = wasReset_ || wasReset;
    if (reset != nullptr) {
        *reset = wasReset;
    }
    return rc;
}

long CardSession::RunTogether(const std::function<void()>& operations) {
    if (!operations) {
        return KESTRO::kErrInvalidParameter;  // as Run without an operation
    }
    if (together_) {
        // Within another group they join it: their resets are its to redo, and the group
        // goes on in its transaction after them.
        operations();
        return 0;
    }
    return Run([&] {
        struct Together {
            explicit Together(CardSession& session) : session_(session) {
                session_.together_ = true;
                session_.resetMet_ = false;
            }
            ~Together() { session_.together_ = false; }
            Together(const Together&) = delete;
            Together& operator=(const Together&) = delete;
            CardSession& session_;
        } together(*this);
        operations();
        return resetMet_ ? KESTRO::kErrResetCard : 0L;
    });
}

std::string CardSession::LayoutName() const {
    return layout_->name();
}

const std::vector<LayoutProbe>& CardSession::LayoutProbes() const {
    return layout_->probes();
}

bool CardSession::TakeWasReset() {
    const bool was = wasReset_;
    wasReset_ = false;
    return was;
}

long CardSession::VerifyPin(unsigned char reference, std::string& pin) {
    // Set before the PIN is sent, so that it holds however the command ends. It stays set after
    // this call: closing the channel then resets the card, and a verified PIN does not outlast the
    // session.
    connection_->channel()->setDisposition(KESTRO::Disposition::Reset);
    return Run([&] { return cns_.VerifyPIN(reference, pin); });
}

long CardSession::QueryPin(unsigned char reference, PinStatus& status) {
    return Run([&] { return cns::QueryPin(*connection_, reference, status); });
}

long CardSession::ChangePin(unsigned char reference, const std::string& oldPin,
                            const std::string& newPin) {
    connection_->channel()->setDisposition(KESTRO::Disposition::Reset);
    return Run([&] { return cns::ChangePin(*connection_, reference, oldPin, newPin); });
}

long CardSession::UnblockPin(unsigned char reference, const std::string& puk,
                             const std::string* newPin) {
    connection_->channel()->setDisposition(KESTRO::Disposition::Reset);
    return Run([&] { return cns::UnblockPin(*connection_, reference, puk, newPin); });
}

long CardSession::ReadCertificate(std::string& der) {
    return Run([&] {
        // Cleared inside the operation, so that each run of it starts with an empty output.
        der.clear();
        return cns_.ReadCertificato(der);
    });
}

long CardSession::ReadRecordRaw(std::string& raw) {
    const ReadingRecord reading(*recordEnd_);
    return Run([&] {
        raw.clear();
        return cns_.ReadDatiPersonaliRaw(raw);
    });
}

RecordRead CardSession::ReadRecord() {
    RecordRead read;
    // Declared outside the try block, so the flag covers the whole transaction.
    const ReadingRecord reading(*recordEnd_);
    try {
        read.rc = Run([&] {
            // ReadDatiPersonali appends its fields, so a second run of the operation would
            // otherwise add to those of the first.
            read.fields.clear();
            return cns_.ReadDatiPersonali(read.fields);
        });
    } catch (int) {  // DecodeHexLength's -1
        // The throw skips the assignment to read.rc, so malformed is what tells of this failure.
        read.malformed = Malformed::LengthNotHex;
    } catch (const std::out_of_range&) {
        read.malformed = Malformed::ShorterThanLengths;
    }
    // Fields are appended as they are decoded: a bad third length would leave the first two
    // behind. A failed read returns none.
    if (!read.ok()) {
        read.fields.clear();
    }
    return read;
}

HolderChecks CardSession::Check(const holder::HolderRecord& record,
                                const holder::TrustStore* trust) {
    HolderChecks checked;
    checked.certificateRc = ReadCertificate(checked.certificate);
    // A status word means that the card answered, and the checks go on with a certificate status
    // made from it. Another error, such as a lost service, ends here with rc set and no checks
    // run.
    if (checked.certificateRc != 0 && !KESTRO::IsStatusWord(checked.certificateRc)) {
        checked.rc = checked.certificateRc;
        return checked;
    }
    checked.certificateStatus =
        holder::CertificateStatusOf(checked.certificateRc, checked.certificate);
    checked.checks = holder::RunChecks(record, checked.certificateStatus,
                                       static_cast<std::int64_t>(std::time(nullptr)), trust);
    return checked;
}

}  // namespace cns
