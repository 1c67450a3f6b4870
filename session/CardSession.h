// The card session: what an application does with one card, above the card library. It owns
// the connection, the CCNS on it and the wait for a card that another program holds, runs
// each operation in a transaction (redone once after another program's reset, which it
// remembers), and gives the card's data as the faces (the C interface, cnstool) show it.
//
// A session serves one thread at a time; its result codes are those of CCNS and KESTRO:
// 0, a PC/SC error, a card's status word, a CNS_E_* code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardDescription.h"
#include "CNS.h"
#include "Holder.h"
#include "KESTRO.h"
#include "KESTROChannels.h"
#include "KESTROPcsc.h"
#include "Layouts.h"
#include "PinOperations.h"
#include "Trust.h"

namespace cns {

// The card library's own codes in words, the one text every face shows for each:
// CNS_E_NO_STATUS_WORD "0000: the card refused the command without a valid status word",
// CNS_E_INVALID_RESPONSE, CNS_E_INVALID_CONNECTION; nullptr for any other code. The last two
// share their values with PC/SC codes: give only a code that a card operation returned.
const char* LibraryCodeText(long code);

// Receives each line of an APDU trace (KESTRO::CTracingChannel's lines; VERIFY's data masked).
using TraceLine = KESTRO::TraceCallback;

// Why a personal-data record read whole could not be split into its fields.
enum class Malformed {
    None,
    LengthNotHex,        // a length is not a pair of hexadecimal digits
    ShorterThanLengths,  // the record is shorter than its lengths claim
};

// What a Malformed value means, "a length is not a pair of hexadecimal digits"; nullptr for
// None.
const char* MalformedText(Malformed malformed);

// The personal-data record read and split.
struct RecordRead {
    long rc = 0;                            // the read's result code
    Malformed malformed = Malformed::None;  // rc 0: whether the record split
    std::vector<std::string> fields;  // rc 0, not malformed: the fields as the card holds them
    bool ok() const { return rc == 0 && malformed == Malformed::None; }
};

// The holder checks of a record, with the certificate read for them.
struct HolderChecks {
    long rc = 0;              // 0, or the certificate read's error that is not a refusal
    long certificateRc = 0;   // the certificate read's result code (a status word: refused)
    std::string certificate;  // its DER bytes when certificateRc is 0
    holder::CertificateStatus certificateStatus;  // rc 0: as the checks decoded it
    std::vector<holder::Check> checks;            // rc 0: the checks, in RunChecks's order
};

class CardSession {
  public:
    // Opens a card in a PC/SC reader, as KESTRO::OpenPcscChannel does (its options, its
    // waits and its results); options.sharingWaitMs also bounds each operation's wait for a
    // card that another program holds.
    //   in:  trace, when set, receives every APDU.
    //   out: session, set on success (with the reader's name and the card's ATR, see
    //   ReaderName and Atr); readerName (may be null), the reader used.
    //   Returns 0 or OpenPcscChannel's error (kErrInvalidValue: the name fits several readers).
    static long OpenPcsc(const KESTRO::PcscOpenOptions& options,
                         std::unique_ptr<CardSession>& session, const TraceLine& trace = {},
                         std::string* readerName = nullptr);

    // Opens the card of a monitor's Inserted event, on the monitor's PC/SC context
    // (KESTRO::CCardMonitor::open: its rules, its results); the reader's name and the ATR are
    // the event's. Close the session before the monitor's next wait.
    static long OpenMonitored(KESTRO::CCardMonitor& monitor, const KESTRO::CardEvent& event,
                              const KESTRO::PcscOpenOptions& options,
                              std::unique_ptr<CardSession>& session, const TraceLine& trace = {});

    // Opens a simulated card in this process: the built-in demo card (descriptionPath null)
    // or the card a description file describes.
    //   out: session, set on success; error, why the description was refused.
    //   Returns false when the file is missing or is not a valid description.
    static bool OpenSimulated(const std::string* descriptionPath,
                              std::unique_ptr<CardSession>& session, std::string& error,
                              const TraceLine& trace = {});

    // Opens a simulated card holding description, in this process. Cannot fail.
    static std::unique_ptr<CardSession> OpenSimulated(sim::CardDescription description,
                                                      const TraceLine& trace = {});

    // A session on a channel opened otherwise (a test's card, a channel wrapper stack).
    //   in: sharingWaitMs, each operation's wait for a card that another program holds.
    static std::unique_ptr<CardSession> Over(std::unique_ptr<KESTRO::CCardChannel> channel,
                                             unsigned long sharingWaitMs = 0,
                                             const TraceLine& trace = {});

    // Closes the card as its disposition says: reset when a PIN was presented through it.
    ~CardSession();
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    // The card library on this session's connection, for operations of one's own in Run.
    CCNS& card() { return cns_; }

    // Runs one operation so that no other program comes between its commands: in a
    // transaction, waiting (up to the open's sharing wait) for a card another program holds,
    // redone once from the start after another program reset the card (operation must
    // clear what it fills). Returns as KESTRO::RunInTransaction.
    //   out: reset (may be null), whether this run met another program's reset.
    long Run(const std::function<long()>& operation, bool* reset = nullptr);

    // Runs operations, which call this session's own (ReadRecord, Check, ...), in one
    // transaction: the card is taken once for all of them (watch reads a card's record and
    // certificate so). A reset met by any of them runs them all again, once, as Run does an
    // operation: operations must start from their own empty outputs.
    //   Returns as Run: 0 once they ran, or the error that kept them from running (none
    //   given: kErrInvalidParameter) or of ending the transaction. What each of them gave is
    //   the caller's, in its closure.
    //   Called within another RunTogether, they run as part of that one, and it returns 0.
    long RunTogether(const std::function<void()>& operations);

    // Whether another program reset the card (so that a PIN verified before is no longer
    // verified) since the open or the last call. Reading clears it.
    bool TakeWasReset();

    // The layout of the card's files that the reads found ("classic", "application"; see
    // Layouts.h), kept until the card is reset or reconnected; "" before a read found it.
    std::string LayoutName() const;

    // Every command that finding the layout sent since the open or the last reset, with the
    // card's answers (see Layouts.h).
    const std::vector<LayoutProbe>& LayoutProbes() const;

    // The PC/SC reader's name and the card's answer to reset as the reader told them at the
    // open; both empty for a session over a channel opened otherwise. A simulated card has
    // no reader, and its own ATR.
    const std::string& ReaderName() const { return reader_; }
    const std::vector<unsigned char>& Atr() const { return atr_; }

    // Presents a PIN (CCNS::VerifyPIN). From the first try on, closing the session resets
    // the card, so that no PIN stays verified for other programs.
    //   Returns 0 or VerifyPIN's result code.
    long VerifyPin(unsigned char reference, std::string& pin);

    // Asks for a PIN's state with VERIFY without data, which spends no try.
    //   out: status, whatever the card answered. Returns 0 or the connection's error.
    long QueryPin(unsigned char reference, PinStatus& status);

    // Changes a PIN (CHANGE REFERENCE DATA); a right old PIN verifies it, so from here on
    // closing the session resets the card. Returns as cns::ChangePin.
    long ChangePin(unsigned char reference, const std::string& oldPin, const std::string& newPin);

    // Unblocks a PIN with its PUK (RESET RETRY COUNTER), setting newPin unless it is null;
    // closing the session resets the card from here on. Returns as cns::UnblockPin.
    long UnblockPin(unsigned char reference, const std::string& puk, const std::string* newPin);

    // Reads the certificate's bytes.
    //   out: der, replaced. Returns 0 or ReadCertificato's result code.
    long ReadCertificate(std::string& der);

    // Reads the personal-data record's bytes as stored (at most 400). A card that answers
    // 6B00 (offset outside the file) to the READ BINARY after a non-empty multiple of 128
    // bytes has shown the file's end there: that is success, with those bytes (CCNS itself
    // returns 6B00).
    //   out: raw, replaced; on failure, the bytes read before it.
    //   Returns 0 or ReadDatiPersonaliRaw's result code.
    long ReadRecordRaw(std::string& raw);

    // Reads the record as ReadRecordRaw, and splits it into its fields.
    RecordRead ReadRecord();

    // Reads the certificate and runs the holder checks on the record with today's date, the
    // chain against trust (not applicable when null). A refused certificate read (a status
    // word) makes its checks not applicable; any other failure of it is returned in rc, with
    // no checks.
    HolderChecks Check(const holder::HolderRecord& record,
                       const holder::TrustStore* trust = nullptr);

  private:
    class RecordEndChannel;
    CardSession(std::unique_ptr<KESTRO::CCardChannel> channel, unsigned long sharingWaitMs,
                const TraceLine& trace);

    class ReadingRecord;
    RecordEndChannel* recordEnd_;  // owned by connection_
    LayoutChannel* layout_;        // owned by connection_
    std::unique_ptr<KESTRO::CSmartCardConnection> connection_;
    CCNS cns_;
    unsigned long sharingWaitMs_;
    bool wasReset_ = false;
    bool together_ = false;  // within RunTogether: Run runs at once, in its transaction
    bool resetMet_ = false;  // within RunTogether: an operation met a reset
    std::string reader_;
    std::vector<unsigned char> atr_;
};

}  // namespace cns
