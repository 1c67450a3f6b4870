/*
 * Gives the end-to-end tests their fixtures: a card with an open connection and a CCNS on top, a
 * second process that competes for the card, a bare PC/SC handle and a temporary file. PC/SC
 * results are turned into the library's codes, with 0 for success, so tests compare one kind of
 * value. The second process runs its first step, reports the result through a pipe, then waits for
 * a release before its second step. Waits on that pipe are bounded, so a stuck peer gives a
 * failure instead of a hang.
 */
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

namespace cns::e2e {

const char* const kSelectCert = "00 A4 08 00 06 3F 00 11 00 11 01";
const char* const kSelectPersonal = "00 A4 08 00 06 3F 00 11 00 11 02";

namespace {

// The cast keeps the low 32 bits, so the code is the same whatever the width of LONG.
long Code(LONG rv) {
    return rv == SCARD_S_SUCCESS ? 0 : KESTRO::PcscCode(static_cast<std::uint32_t>(rv));
}

// Reads exactly size bytes from fd within timeoutMs; false otherwise.
bool ReadBounded(int fd, void* buffer, std::size_t size, int timeoutMs) {
    auto* at = static_cast<char*>(buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The time left is tested first because poll takes a negative timeout as no limit. It is
        // recomputed on each pass, so partial reads share one deadline.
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

std::unique_ptr<KESTRO::CSmartCardConnection> Open(const std::string& reader,
                                                   KESTRO::PcscOpenOptions options) {
    options.reader = reader;
    options.timeoutMs = 3000;
    std::unique_ptr<KESTRO::CSmartCardConnection> connection;
    EXPECT_EQ(KESTRO::OpenPcscConnection(options, connection), 0);
    return connection;
}

// Each member needs the one before it, so the class must declare them in this order. Without a
// card the connection is null, hence the ready() check in tests before any use.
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
        // Otherwise the child would hold its own pipe open and see no end of file if the parent
        // died.
        close(down[1]);
        const long rc = first();
        if (write(up[1], &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc)) {
            _exit(1);
        }
        char go = 0;
        ReadBounded(down[0], &go, 1, 10000);  // released, or the parent is gone
        then();
        // _exit skips the exit handlers and static destructors inherited from the test program.
        _exit(0);
    }
    // With this copy closed, a child that dies early gives end of file, and result() returns at
    // once.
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

// Can be called again: both members are reset to -1, so the destructor's call does nothing after
// an explicit one.
void OtherProgram::release() {
    if (toChild_ >= 0) {
        const char go = 1;
        (void)!write(toChild_, &go, 1);
        close(toChild_);
        toChild_ = -1;
    }
    if (pid_ > 0) {
        cns::test::WaitForExit(pid_);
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
    // Cleared before the call, so the destructor does not disconnect a second time even if this
    // one fails.
    connected = false;
    return Code(SCardDisconnect(card, disposition));
}

TempFile::TempFile(const std::string& name, const std::string& contents) : path(folder.file(name)) {
    // The temporary stream closes at the end of the statement, so the contents are written out
    // before a card process opens the file.
    std::ofstream(path) << contents;
}

}  // namespace cns::e2e
