// The simulated card as a process of its own in a vpcd reader slot, for the end-to-end
// tests, the PC/SC benchmark and (through cns-card-launcher) the tool's tests: started, one
// bounded wait for pcscd to show the card, stopped by PID. Needs the private pcscd of
// scripts/pcsc-sandbox.sh (CNS_VPCD_PORT gives its first vpcd port).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempFolder.h"

namespace cns::test {

extern const char* const kReader0;  // "Virtual PCD 00 00"
extern const char* const kReader1;  // "Virtual PCD 00 01"

// Waits, bounded, until the reader shows a card (or shows none). False on timeout.
bool WaitForCard(const std::string& reader, bool present, int timeoutMs = 5000);

// Waits, bounded, for a process to exit; kills it (SIGKILL) when it does not in time.
void WaitForExit(pid_t pid, int timeoutMs = 5000);
// Ends a process: SIGTERM, then WaitForExit.
void StopProcess(pid_t pid, int timeoutMs = 5000);

class CardProcess {
  public:
    // slot: 0 or 1; extra: more cns-simcard options (--card FILE, --t0, ...). Every APDU
    // goes to a log in a folder of the object's own.
    explicit CardProcess(int slot, std::vector<std::string> extra = {});
    ~CardProcess();
    CardProcess(const CardProcess&) = delete;
    CardProcess& operator=(const CardProcess&) = delete;

    // Stops the card and waits, bounded, until the reader shows it gone.
    void stop();
    // Whether the reader showed the card within the bounded wait of the constructor.
    bool present() const { return present_; }
    std::string reader() const;

    // The commands the card saw, in order (VERIFY data masked), and its whole log.
    std::vector<std::string> commands() const;
    std::string log() const;

  private:
    int slot_;
    TempFolder folder_;
    std::string log_;
    pid_t pid_ = -1;
    bool present_ = false;
};

}  // namespace cns::test
