// Linked into every test program of a Windows build. GoogleTest's thread-locals on Windows
// start a watcher thread for each thread at its first use (a SCOPED_TRACE, a failure). A
// program that ends while that thread is still starting dies in 32-bit Wine 8.0 with SIGSEGV
// after its tests passed: the signal that ends the thread finds the thread's %gs not yet saved
// and faults inside its handler. So the main thread's watcher is started here, before main,
// and waited for until it runs its first code (the TLS callback below, DLL_THREAD_ATTACH).
#include <gtest/gtest.h>
#include <windows.h>

namespace {

HANDLE threadStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void NTAPI OnThread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) {
        SetEvent(threadStarted);
    }
}

const bool watcherStarted = [] {
    { testing::ScopedTrace trace(__FILE__, __LINE__, "starts the watcher thread"); }
    return WaitForSingleObject(threadStarted, 30000) == WAIT_OBJECT_0;
}();

}  // namespace

// In the executable's TLS callbacks, which MinGW's CRT gathers from .CRT$XL*.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK cnsOnThread =
    OnThread;
