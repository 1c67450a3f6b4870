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

// Connects in shared mode, T=0 or T=1 as the card offers, to the named reader or (no name)
// to the first reader that holds a card, waiting up to timeoutMs for a card to appear and
// then up to sharingWaitMs for another application's exclusive hold to end.
//   out: channel, set on success. out: readerName (may be null), the reader used.
//   Returns 0, kErrNoReadersAvailable, kErrUnknownReader, kErrInvalidValue (ambiguous
//   name), kErrTimeout / kErrNoSmartcard (no card in time), kErrSharingViolation (still
//   held exclusively after sharingWaitMs), or the PC/SC error.
KESTRO_API long OpenPcscChannel(const PcscOpenOptions& options,
                                std::unique_ptr<CCardChannel>& channel,
                                std::string* readerName = nullptr);

// As OpenPcscChannel, with the channel already in a connection.
KESTRO_API long OpenPcscConnection(const PcscOpenOptions& options,
                                   std::unique_ptr<CSmartCardConnection>& connection,
                                   std::string* readerName = nullptr);

}  // namespace KESTRO
