// Threads and mutexes under their Win32 names and meanings. On Windows these
// are the system calls, except CreateThread (below); elsewhere a small
// implementation over the C++ thread library. Mutexes are recursive and may be
// waited for with a time-out, as Win32 mutexes are.
#pragma once

#include <cstddef>

#include "platform/WinTypes.h"

#ifdef _WIN32
// The wait constants are macros in the Windows headers, which cannot be named
// plat::X. Their values are kept here, the macros removed, and the constants
// below take their place (checked against the system's values).
#define ZEMA_THREADS_SYSTEM_MACROS(X) \
    X(INFINITE) \
    X(WAIT_OBJECT_0) \
    X(WAIT_ABANDONED) \
    X(WAIT_TIMEOUT) \
    X(WAIT_FAILED)
#define ZEMA_THREADS_KEEP(name) constexpr long long system_##name = name;
namespace plat::system_values {
ZEMA_THREADS_SYSTEM_MACROS(ZEMA_THREADS_KEEP)
}  // namespace plat::system_values
#undef ZEMA_THREADS_KEEP
#undef INFINITE
#undef WAIT_OBJECT_0
#undef WAIT_ABANDONED
#undef WAIT_TIMEOUT
#undef WAIT_FAILED

namespace plat {
using ::CloseHandle;
using ::CreateMutexA;
using ::GetCurrentProcessId;
using ::GetCurrentThreadId;
using ::ReleaseMutex;
using ::Sleep;
using ::WaitForSingleObject;
}  // namespace plat
#else
namespace plat {

// Makes an unnamed recursive mutex; initialOwner gives it to the caller at once.
HANDLE CreateMutexA(LPVOID securityAttributes, BOOL initialOwner, LPCSTR name);

// Releases a mutex held by the calling thread; FALSE when the caller does not hold it.
BOOL ReleaseMutex(HANDLE mutex);

// Waits for a thread to end or for a mutex to become the caller's, at most
// milliseconds (INFINITE: no limit). WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Closes a thread or mutex handle. Closing the handle of a running thread
// does not stop it; the thread's resources go when it ends.
BOOL CloseHandle(HANDLE handle);

void Sleep(DWORD milliseconds);

// The calling process's id; a child made by fork() has its own.
DWORD GetCurrentProcessId();

// The calling thread's id: no two threads that run at the same time share
// one, and a thread that has ended may leave its id to a later one.
DWORD GetCurrentThreadId();

}  // namespace plat
#endif

namespace plat {
inline namespace thread_constants {

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

}  // namespace thread_constants

// A thread procedure in the C calling convention on every system.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

// Starts a thread running start(parameter). The attributes and stack size are
// accepted for the Win32 signature; elsewhere they are not used and
// creationFlags must be 0. Returns the thread's handle, or null when no
// thread could be started.
//
// On Windows the thread holds a reference on the library whose code started
// it until start returns, and ends through FreeLibraryAndExitThread: a
// FreeLibrary while it runs leaves the code in place instead of unmapping it
// under the running thread.
HANDLE CreateThread(LPVOID securityAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

}  // namespace plat

#ifdef _WIN32
// Code written against the Windows headers names the constants unqualified.
using namespace plat::thread_constants;

#define ZEMA_THREADS_CHECK(name) \
    static_assert(static_cast<long long>(plat::name) == plat::system_values::system_##name, #name);
ZEMA_THREADS_SYSTEM_MACROS(ZEMA_THREADS_CHECK)
#undef ZEMA_THREADS_CHECK
#endif

namespace plat {

// Work that a fork() of the process must not cut in two: fork() waits until
// no thread is inside such a section, and the child starts with none. Calls
// into libraries that keep process-wide locks of their own go inside (the
// pcsc-lite client takes one in every call), so that a child never inherits
// one held by a thread it does not have. Sections may run side by side; a
// thread that blocks for long (waiting for a reader to change) stays out.
// Windows has no fork(): there a section costs nothing.
class ForkSection {
public:
    ForkSection();
    ~ForkSection();
    ForkSection(const ForkSection&) = delete;
    ForkSection& operator=(const ForkSection&) = delete;
};

// Counts the fork()s between the process that loaded the library and this
// one: a child made by fork() reads a number its parent never had. Costs no
// system call. Always 0 on Windows, which has no fork().
unsigned ProcessGeneration();

// The one lock of the whole process for steps that must never overlap
// (the module's initialisation and finalisation), held for a scope. Not
// recursive. A child made by fork() finds it free, whichever thread of its
// parent held it at the fork.
class ProcessLock {
public:
    ProcessLock();
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;
};

// A mutex for short sections inside the module, over the calls above so that
// it builds wherever they exist. Not copyable; locked through Guard.
class LocalMutex {
public:
    LocalMutex() : handle_(CreateMutexA(nullptr, FALSE, nullptr)) {}
    ~LocalMutex() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    LocalMutex(const LocalMutex&) = delete;
    LocalMutex& operator=(const LocalMutex&) = delete;

    class Guard {
    public:
        explicit Guard(LocalMutex& m) : m_(m) { WaitForSingleObject(m_.handle_, INFINITE); }
        ~Guard() { ReleaseMutex(m_.handle_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        LocalMutex& m_;
    };

private:
    HANDLE handle_;
};

}  // namespace plat

