#include "PcscRig.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace cns_e2e {

const char* const kReader0 = "Virtual PCD 00 00";
const char* const kReader1 = "Virtual PCD 00 01";
const char* const kSelectCert = "00 A4 08 00 06 3F 00 11 00 11 01";
const char* const kSelectPersonal = "00 A4 08 00 06 3F 00 11 00 11 02";

namespace {

int VpcdPort() {
    const char* port = std::getenv("CNS_VPCD_PORT");
    return port != nullptr ? std::atoi(port) : 35963;
}

long Code(LONG rv) {
    return rv == SCARD_S_SUCCESS ? 0 : KESTRO::PcscCode(static_cast<std::uint32_t>(rv));
}

// Waits for a process by PID, bounded; kills it when it does not exit in time.
void Reap(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads exactly size bytes from fd within timeoutMs; false otherwise.
bool ReadBounded(int fd, void* buffer, std::size_t size, int timeoutMs) {
    auto* at = static_cast<char*>(buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t n = read(fd, at, size);
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WaitForCard(const std::string& reader, bool present, int timeoutMs) {
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        return false;
    }
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        if (rv == SCARD_S_SUCCESS || rv == static_cast<LONG>(SCARD_E_TIMEOUT)) {
            reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reader not there yet
            state.dwCurrentState = SCARD_STATE_UNAWARE;
        }
    }
    SCardReleaseContext(context);
    return reached;
}

CardProcess::CardProcess(int slot, std::vector<std::string> extra)
    : slot_(slot),
      log_(::testing::TempDir() + "cns-e2e-" + std::to_string(getpid()) + "-" +
           std::to_string(slot) + ".log") {
    std::remove(log_.c_str());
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
        _exit(127);
    }
    present_ = WaitForCard(reader(), true);
}

CardProcess::~CardProcess() {
    stop();
    std::remove(log_.c_str());
}

void CardProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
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

std::unique_ptr<KESTRO::CSmartCardConnection> Open(const std::string& reader,
                                                   KESTRO::PcscOpenOptions options) {
    options.reader = reader;
    options.timeoutMs = 3000;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    EXPECT_EQ(KESTRO::OpenPcscConnection(options, connection), 0);
    return connection;
}

Session::Session(std::vector<std::string> cardOptions)
    : card(0, std::move(cardOptions)),
      connection(card.present() ? Open(kReader0) : nullptr),
      cns(connection.get()) {}

OtherProgram::OtherProgram(std::function<long()> first, std::function<void()> then) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(up[0]);
        close(down[1]);
        const long rc = first();
        if (write(up[1], &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc)) {
            _exit(1);
        }
        char go = 0;
        ReadBounded(down[0], &go, 1, 10000);  // released, or the parent is gone
        then();
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    fromChild_ = up[0];
    toChild_ = down[1];
}

OtherProgram::~OtherProgram() {
    release();
    if (fromChild_ >= 0) {
        close(fromChild_);
    }
}

long OtherProgram::result(int timeoutMs) {
    long rc = 0;
    return ReadBounded(fromChild_, &rc, sizeof rc, timeoutMs) ? rc : KESTRO::kErrTimeout;
}

void OtherProgram::release() {
    if (toChild_ >= 0) {
        const char go = 1;
        (void)!write(toChild_, &go, 1);
        close(toChild_);
        toChild_ = -1;
    }
    if (pid_ > 0) {
        Reap(pid_, 5000);
        pid_ = -1;
    }
}

RawHandle::~RawHandle() {
    disconnect(SCARD_LEAVE_CARD);
    if (context != 0) {
        SCardReleaseContext(context);
    }
}

long RawHandle::connect(const std::string& reader, DWORD shareMode) {
    long rc = Code(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
    if (rc != 0) {
        return rc;
    }
    DWORD protocol = 0;
    rc = Code(SCardConnect(context, reader.c_str(), shareMode,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol));
    connected = rc == 0;
    return rc;
}

long RawHandle::disconnect(DWORD disposition) {
    if (!connected) {
        return 0;
    }
    connected = false;
    return Code(SCardDisconnect(card, disposition));
}

TempFile::TempFile(const std::string& name, const std::string& contents)
    : path(::testing::TempDir() + "cns-e2e-" + std::to_string(getpid()) + "-" + name) {
    std::ofstream(path) << contents;
}

TempFile::~TempFile() {
    std::remove(path.c_str());
}

}  // namespace cns_e2e
