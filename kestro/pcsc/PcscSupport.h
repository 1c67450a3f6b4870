// Internal to KESTRO's PC/SC backend: the context, the code conversion and the reader list,
// shared by the channel and the card monitor.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <winscard.h>
#else
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "KESTRO.h"
#include "WideText.h"

namespace KESTRO {
namespace pcsc {

// A service that is gone refuses new connections. pcsc-lite's client tells a connection
// that the service closed under a call by other codes: SCARD_W_SECURITY_VIOLATION for any
// call (a pcscd that is being stopped does that, as does one that refuses the client), and
// SCARD_F_COMM_ERROR for SCardEstablishContext. Those become SCARD_E_NO_SERVICE when the
// service is gone, so that callers meet one code for it, whenever it went; a service that
// answers, or that still hangs up after the bound, leaves rc as it is. The wait lasts only
// while the probe meets a service that is still going away.
inline long NoServiceIfGone(long rc) {
    constexpr int kProbes = 50;
    constexpr std::chrono::milliseconds kProbePause{20};
    for (int probe = 0; probe < kProbes; ++probe) {
        SCARDCONTEXT context = 0;
        const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (rv == SCARD_S_SUCCESS) {
            SCardReleaseContext(context);
            return rc;
        }
        if (rv == static_cast<LONG>(SCARD_E_NO_SERVICE)) {
            return kErrNoService;
        }
        if (rv != static_cast<LONG>(SCARD_W_SECURITY_VIOLATION) &&
            rv != static_cast<LONG>(SCARD_F_COMM_ERROR)) {
            return rc;
        }
        std::this_thread::sleep_for(kProbePause);
    }
    return rc;
}

// PC/SC's LONG is 64 bits wide on 64-bit Linux and 32 on Windows; KESTRO's codes are the
// same 32-bit values on both.
inline long Code(LONG rv) {
    if (rv == SCARD_S_SUCCESS) {
        return 0;
    }
    if (rv == static_cast<LONG>(SCARD_W_SECURITY_VIOLATION)) {
        return NoServiceIfGone(kErrSecurityViolation);
    }
    return PcscCode(static_cast<std::uint32_t>(rv));
}

// An established PC/SC context, released on destruction.
class Context {
  public:
    Context() = default;
    ~Context() { release(); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    long establish() {
        release();
        const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_);
        valid_ = rv == SCARD_S_SUCCESS;
        return rv == static_cast<LONG>(SCARD_F_COMM_ERROR) ? NoServiceIfGone(kErrCommError)
                                                           : Code(rv);
    }
    void release() {
        if (valid_) {
            SCardReleaseContext(handle_);
            valid_ = false;
        }
    }
    bool valid() const { return valid_; }
    SCARDCONTEXT get() const { return handle_; }

  private:
    SCARDCONTEXT handle_ = 0;
    bool valid_ = false;
};

// Reader names are UTF-8 in KESTRO. Windows' PC/SC takes and gives them through its wide
// functions (the narrow ones use the ANSI code page); pcsc-lite's are UTF-8 already.
#if defined(_WIN32)
using ReaderText = std::wstring;
using ReaderState = SCARD_READERSTATEW;
const auto ListReaderTexts = &SCardListReadersW;
const auto ConnectByText = &SCardConnectW;
const auto GetStatusChange = &SCardGetStatusChangeW;
inline ReaderText ToReaderText(const std::string& name) {
    return cns::text::Wide(name);
}
inline std::string FromReaderText(const ReaderText& text) {
    return cns::text::Utf8(text);
}
#define KESTRO_READER_TEXT(literal) L##literal
#else
using ReaderText = std::string;
using ReaderState = SCARD_READERSTATE;
const auto ListReaderTexts = &SCardListReaders;
const auto ConnectByText = &SCardConnect;
const auto GetStatusChange = &SCardGetStatusChange;
inline const std::string& ToReaderText(const std::string& name) {
    return name;
}
inline const std::string& FromReaderText(const ReaderText& text) {
    return text;
}
#define KESTRO_READER_TEXT(literal) literal
#endif

// The names of the readers.
//   out: names, replaced. Returns 0 (also with no readers) or the PC/SC error.
long ReaderNames(const Context& context, std::vector<std::string>& names);

// Establishes the context, then reads the names of the readers.
//   out: names, replaced. Returns 0 (also with no readers) or the PC/SC error.
long EstablishAndList(Context& context, std::vector<std::string>& names);

inline std::vector<ReaderText> ToReaderTexts(const std::vector<std::string>& names) {
    std::vector<ReaderText> texts;
    for (const std::string& name : names) {
        texts.push_back(ToReaderText(name));
    }
    return texts;
}

// One reader state per name, asking for the current state. The names must outlive the result.
inline std::vector<ReaderState> InitialStates(const std::vector<ReaderText>& names) {
    std::vector<ReaderState> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i] = ReaderState{};
        states[i].szReader = names[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    return states;
}

inline long QueryStates(const Context& context, std::vector<ReaderState>& states, DWORD timeoutMs) {
    return Code(GetStatusChange(context.get(), timeoutMs, states.data(),
                                static_cast<DWORD>(states.size())));
}

// A card is there and answered its reset.
inline bool HasCard(const ReaderState& state) {
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
           (state.dwEventState & SCARD_STATE_MUTE) == 0;
}

// Connects to reader on a context the caller keeps (the monitor's) for longer than the
// channel, as OpenPcscChannel does once it knows the reader (waiting up to
// options.sharingWaitMs for another program's exclusive hold to end).
//   out: channel, set on success. Returns 0 or the connect's error.
long ConnectChannel(const Context& context, const std::string& reader,
                    const PcscOpenOptions& options, std::unique_ptr<CCardChannel>& channel);

}  // namespace pcsc
}  // namespace KESTRO
