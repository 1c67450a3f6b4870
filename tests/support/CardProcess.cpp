/*
 * Runs the card program as a child process and judges its state from outside, through what the
 * PC/SC reader reports. The constructor forks and waits for the card to appear; stop() signals the
 * child, reaps it and waits for the reader to empty. The child's log file is the only way its
 * commands come back to the caller.
 */
#include "CardProcess.h"

#include <PCSC/winscard.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace cns::test {

const char* const kReader0 = "Virtual PCD 00 00";
const char* const kReader1 = "Virtual PCD 00 01";

namespace {

// The port of slot 0; the constructor adds the slot number, so slot 1 defaults to 35964.
int VpcdPort() {
    const char* port = std::getenv("CNS_VPCD_PORT");
    return port != nullptr ? std::atoi(port) : 35963;
}

}  // namespace

bool WaitForCard(const std::string& reader, bool present, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    SCARDCONTEXT context;
    // pcscd may still be starting (or busy): its context is part of the same bounded wait.
    while (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) !=
           SCARD_S_SUCCESS) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // UNAWARE makes the first status call return the current state at once instead of waiting for
    // a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        // Waits at most 200 ms at a time so that the deadline is checked regularly; the last call
        // may overrun it by about that much.
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        if (rv == SCARD_S_SUCCESS || rv == static_cast<LONG>(SCARD_E_TIMEOUT)) {
            reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
            // Handing back the state just seen makes the next call block until something differs;
            // otherwise the loop would spin.
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reader not there yet
            state.dwCurrentState = SCARD_STATE_UNAWARE;
        }
    }
    SCardReleaseContext(context);
    return reached;
}

// The pid must be a child of this process. waitpid gives 0 while it runs; its pid or an error ends
// the loop.
void WaitForExit(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon, and it reaps the child so
            // that no zombie stays.
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void StopProcess(pid_t pid, int timeoutMs) {
    kill(pid, SIGTERM);
    WaitForExit(pid, timeoutMs);
}

// log_ is built from folder_, so folder_ must stay declared before it.
CardProcess::CardProcess(int slot, std::vector<std::string> extra)
    : slot_(slot), log_(folder_.file("card.log")) {
    std::vector<std::string> args = {CNS_SIMCARD_PATH, "--port", std::to_string(VpcdPort() + slot),
                                     "--log", log_};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which then sees no card and leaves present_ false.
        _exit(127);
    }
    present_ = pid_ > 0 && WaitForCard(reader(), true);
}

CardProcess::~CardProcess() {
    stop();
}

void CardProcess::stop() {
    // The guard matters because kill with pid -1 signals every process it may reach. Resetting
    // pid_ below makes the destructor's second call do nothing.
    if (pid_ > 0) {
        StopProcess(pid_);
        pid_ = -1;
        WaitForCard(reader(), false);
    }
}

std::string CardProcess::reader() const {
    return slot_ == 0 ? kReader0 : kReader1;
}

std::vector<std::string> CardProcess::commands() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
        // Keeps only lines that begin with "> " and drops those two characters.
        if (line.rfind("> ", 0) == 0) {
            out.push_back(line.substr(2));
        }
    }
    return out;
}

std::string CardProcess::log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace cns::test
