// Opening KESTRO connections to real readers over PC/SC (pcsc-lite on Linux, WinSCard on
// Windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KESTRO.h"

namespace KESTRO {

struct ReaderInfo {
    std::string name;
    bool cardPresent;
};

// Lists the PC/SC readers and whether each holds a card.
//   out: readers, replaced. Returns 0 (also with no readers), or the PC/SC error.
KESTRO_API long ListReaders(std::vector<ReaderInfo>& readers);

// Picks a reader by name: the exact name, else the one name that contains wanted.
//   out: chosen. Returns 0, kErrUnknownReader (no name matches) or kErrInvalidValue (several
//   names contain wanted and none equals it).
KESTRO_API long MatchReader(const std::vector<std::string>& names, const std::string& wanted,
                            std::string& chosen);

struct PcscOpenOptions {
    std::string reader;           // exact name or unique substring; empty: any reader
    unsigned long timeoutMs = 0;  // how long to wait for a card; 0: it must be there
    // How long to keep retrying (every kSharingRetryMs) while another application holds
    // the card exclusively; 0: fail at once with kErrSharingViolation.
    unsigned long sharingWaitMs = 0;
    // What closing the channel does to the card (CCardChannel::setDisposition changes it).
    Disposition disposition = Disposition::Leave;
};

// Waits up to timeoutMs (0: only looks) for a card in the named reader (exact name or a part
// of it that fits one reader only) or, with no name, in any reader: a card already there
// counts. It goes on waiting while no such reader exists yet and while the PC/SC service is
// away (see CCardMonitor).
//   out: chosen, the full name of the reader that holds the card.
//   Returns 0; kErrTimeout when no card came in time, whatever was missing; kErrInvalidValue
//   (the name fits several readers and equals none); kErrCancelled (CancelWaits); or another
//   PC/SC error.
KESTRO_API long WaitForCard(const std::string& reader, unsigned long timeoutMs,
                            std::string& chosen);

// From any thread: every WaitForCard under way in this process, OpenPcscChannel's wait for a
// card included, returns kErrCancelled at once; a wait that starts afterwards waits as
// usual. Returns once each has seen it (after 1 s each at the latest).
KESTRO_API void CancelWaits();

// Connects in shared mode, T=0 or T=1 as the card offers, to the named reader or (no name)
// to the first reader that holds a card, waiting up to timeoutMs for a card to appear (as
// WaitForCard: also for the reader and the service) and then up to sharingWaitMs for
// another application's exclusive hold to end.
//   out: channel, set on success. out: readerName (may be null), the reader used; atr (may
//   be null), the card's answer to reset as the reader tells it (empty when it does not).
//   Returns 0; when no card came in time, what was missing at the end: the service error
//   (kErrNoService), kErrNoReadersAvailable, kErrUnknownReader, else kErrTimeout
//   (kErrNoSmartcard when timeoutMs is 0); kErrInvalidValue (ambiguous
//   name), kErrCancelled (CancelWaits while waiting for a card), kErrSharingViolation (still
//   held exclusively after sharingWaitMs), or the PC/SC error. pcsc-lite's SCardConnect
//   also waits, unbounded, while another program holds a transaction on the card.
KESTRO_API long OpenPcscChannel(const PcscOpenOptions& options,
                                std::unique_ptr<CCardChannel>& channel,
                                std::string* readerName = nullptr,
                                std::vector<unsigned char>* atr = nullptr);

// As OpenPcscChannel, with the channel already in a connection.
KESTRO_API long OpenPcscConnection(const PcscOpenOptions& options,
                                   std::unique_ptr<CSmartCardConnection>& connection,
                                   std::string* readerName = nullptr);

enum class CardEventKind {
    Inserted,
    Removed,
    ServiceLost,  // the PC/SC service went away (or could not be reached at the start)
    ServiceBack,  // and is reached again
};

struct CardEvent {
    CardEventKind kind = CardEventKind::Inserted;
    std::string reader;              // the reader's full name; empty for the service's events
    std::vector<unsigned char> atr;  // Inserted: the card's answer to reset; else empty
    long error = 0;                  // ServiceLost: the PC/SC code that said so
};

// Watches the PC/SC readers (all of them, or the one a name picks) for cards inserted and
// removed, while readers come and go and the PC/SC service stops and starts again.
//
// The first wait reports every card already present as Inserted. A reader that goes away
// with its card reports Removed. When the service goes away (pcscd stopped or restarted;
// on Windows, the last reader unplugged) every card seen reports Removed, since its
// connections are gone with the service, then ServiceLost (once for each loss, however
// short: also a restart between two waits, and a service not there at the first wait);
// the monitor then tries again to reach the service, after 100 ms, doubling up to 2 s
// between tries, and reports ServiceBack when it is back, then the cards it finds as
// Inserted. A card that is swapped between two waits reports Removed,
// then Inserted. A card that does not answer its reset (mute) is not reported.
//
// One thread waits; any thread may cancel. Destroy the monitor only when no wait runs.
class KESTRO_API CCardMonitor {
  public:
    // in: reader, the exact name or a part of it that fits one reader only; empty: every
    // reader. The name is matched again whenever the readers change, so it may name a
    // reader that is not there yet.
    explicit CCardMonitor(std::string reader = std::string());
    ~CCardMonitor();
    CCardMonitor(const CCardMonitor&) = delete;
    CCardMonitor& operator=(const CCardMonitor&) = delete;

    // Waits up to timeoutMs (0: only looks; at most 2^31 - 1 ms, about 24 days, a call) for
    // the next event; events that came together are returned one per call, in reader order.
    //   out: event, set when 0 is returned.
    //   Returns 0; kErrTimeout (no event in time); kErrCancelled (cancel was called);
    //   kErrNoService or another service error when the service could not be reached until
    //   the time ran out (the next wait goes on trying); kErrInvalidValue (the name fits
    //   several readers and equals none); or another PC/SC error.
    long wait(unsigned long timeoutMs, CardEvent& event);

    // From any thread: the wait under way returns kErrCancelled at once; if none is under
    // way, the next one does. Returns after the waiting thread has seen it, or after 1 s
    // at the latest.
    void cancel();

    // The names of every reader seen at the last look (empty while the service is away).
    std::vector<std::string> readers() const;

    // Connects to the card of an Inserted event the last wait returned, as OpenPcscChannel
    // does, on the monitor's own PC/SC context: no context of its own (establishing one costs
    // the service two round trips) and no status look (event.atr is the card's ATR). When
    // that context is lost (the service went away or restarted since the event), on a new
    // context of the channel's own. Call it from the waiting thread, between waits; close the
    // channel before the next wait and before the monitor goes.
    //   in:  event; options.sharingWaitMs and options.disposition (reader and timeoutMs are
    //        the event's: not used).
    //   out: channel, set on success.
    //   Returns 0; kErrInvalidValue (not an Inserted event); or the connect's error, as
    //   OpenPcscChannel's (kErrNoService: no service now).
    long open(const CardEvent& event, const PcscOpenOptions& options,
              std::unique_ptr<CCardChannel>& channel);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace KESTRO
