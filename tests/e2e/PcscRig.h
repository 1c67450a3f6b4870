// What the end-to-end tests share: the simulated card as a process in a vpcd slot, bounded
// waits on the reader, connections, and another program on the same reader. Runs inside
// scripts/pcsc-sandbox.sh, which provides pcscd.
#pragma once

#include <PCSC/winscard.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardProcess.h"
#include "CNS.h"
#include "KESTROPcsc.h"

namespace cns::e2e {

using cns::test::CardProcess;
using cns::test::kReader0;
using cns::test::kReader1;
using cns::test::WaitForCard;

extern const char* const kSelectCert;  // SELECT by path of 3F00/1100/1101
extern const char* const kSelectPersonal;

// A connection to the reader (waiting up to 3 s for its card); null, with a test failure,
// when it cannot be opened.
std::unique_ptr<KESTRO::CSmartCardConnection> Open(const std::string& reader,
                                                   KESTRO::PcscOpenOptions options = {});

// A card in slot 0 and a library object on a PC/SC connection to it.
struct Session {
    explicit Session(std::vector<std::string> cardOptions = {});
    bool ready() const { return card.present() && connection != nullptr; }

    CardProcess card;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    CCNS cns;
};

// Another program on the same reader: a child process that runs `first`, reports its
// result, waits until released, runs `then` and exits. Both run raw PC/SC calls with a
// context of the child's own. Stopped by PID; every wait bounded.
class OtherProgram {
  public:
    OtherProgram(std::function<long()> first, std::function<void()> then);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // The result of `first`, or a PC/SC timeout code when none came within timeoutMs.
    long result(int timeoutMs = 5000);
    // Lets the child go on to `then`, and waits (bounded) for it to exit.
    void release();

  private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

// A raw PC/SC handle of the calling process's own on a reader, for playing another program.
struct RawHandle {
    RawHandle() = default;
    RawHandle(const RawHandle&) = delete;
    RawHandle& operator=(const RawHandle&) = delete;
    ~RawHandle();
    // Establishes a context and connects (T=0 or T=1). Returns 0 or the PC/SC code as KESTRO
    // gives it.
    long connect(const std::string& reader, DWORD shareMode);
    long disconnect(DWORD disposition);

    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    bool connected = false;
};

// A file in a temporary folder of its own; removed, folder and all, with the object.
struct TempFile {
    TempFile(const std::string& name, const std::string& contents);
    cns::test::TempFolder folder;
    std::string path;
};

}  // namespace cns::e2e
