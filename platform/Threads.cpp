#include "platform/Threads.h"

#ifndef _WIN32
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace {

struct HandleObject {
    enum class Kind { Thread, Mutex };
    explicit HandleObject(Kind k) : kind(k) {}
    virtual ~HandleObject() = default;
    const Kind kind;
};

// What a running thread and its handle share; it outlives whichever goes first.
struct ThreadState {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

struct ThreadObject : HandleObject {
    ThreadObject() : HandleObject(Kind::Thread), state(std::make_shared<ThreadState>()) {}
    std::shared_ptr<ThreadState> state;
    std::thread thread;
};

// A recursive mutex that knows its owner, so that a release by another
// thread fails as it does on Windows instead of being undefined. The lock is
// the system's own (a futex where it waits): a thread that releases it does
// not wake a waiter for every release and hand over through a second lock,
// so threads that take it in turn do not queue up behind one another.
// Only the holder writes owner and depth; others read owner, which never
// shows them as the holder.
struct MutexObject : HandleObject {
    MutexObject() : HandleObject(Kind::Mutex) {}
    std::recursive_mutex lock;
    std::atomic<std::thread::id> owner{};
    unsigned depth = 0;
};

DWORD WaitForThread(ThreadObject& t, DWORD ms) {
    std::unique_lock<std::mutex> guard(t.state->lock);
    auto isDone = [&] { return t.state->done; };
    if (ms == INFINITE) {
        t.state->ended.wait(guard, isDone);
    } else if (!t.state->ended.wait_for(guard, std::chrono::milliseconds(ms), isDone)) {
        return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
}

// A wait with a time-out tries again every millisecond until it ends: such
// waits are rare (none on the calls' way), and the tries are what every
// thread checker knows.
DWORD WaitForMutex(MutexObject& m, DWORD ms) {
    if (ms == INFINITE) {
        m.lock.lock();
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m.lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (m.depth++ == 0) m.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateThread(LPVOID, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr || creationFlags != 0) return nullptr;
    auto* object = new (std::nothrow) ThreadObject;
    if (object == nullptr) return nullptr;
    try {
        std::shared_ptr<ThreadState> state = object->state;
        object->thread = std::thread([state, start, parameter] {
            start(parameter);
            std::lock_guard<std::mutex> guard(state->lock);
            state->done = true;
            state->ended.notify_all();
        });
    } catch (...) {
        delete object;
        return nullptr;
    }
    if (threadId != nullptr) *threadId = 0;
    return object;
}

HANDLE CreateMutexA(LPVOID, BOOL initialOwner, LPCSTR) {
    auto* object = new (std::nothrow) MutexObject;
    if (object != nullptr && initialOwner) WaitForMutex(*object, INFINITE);
    return object;
}

BOOL ReleaseMutex(HANDLE handle) {
    auto* object = static_cast<HandleObject*>(handle);
    if (object == nullptr || object->kind != HandleObject::Kind::Mutex) return FALSE;
    auto& m = static_cast<MutexObject&>(*object);
    if (m.owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return FALSE;
    if (--m.depth == 0) m.owner.store(std::thread::id(), std::memory_order_relaxed);
    m.lock.unlock();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* object = static_cast<HandleObject*>(handle);
    if (object == nullptr) return WAIT_FAILED;
    if (object->kind == HandleObject::Kind::Thread)
        return WaitForThread(static_cast<ThreadObject&>(*object), milliseconds);
    return WaitForMutex(static_cast<MutexObject&>(*object), milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    auto* object = static_cast<HandleObject*>(handle);
    if (object == nullptr) return FALSE;
    if (object->kind == HandleObject::Kind::Thread) {
        auto& t = static_cast<ThreadObject&>(*object);
        if (t.thread.joinable()) {
            bool done;
            {
                std::lock_guard<std::mutex> guard(t.state->lock);
                done = t.state->done;
            }
            if (done && t.thread.get_id() != std::this_thread::get_id())
                t.thread.join();
            else
                t.thread.detach();
        }
    }
    delete object;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

namespace {

// Held shared by every section, exclusively by a fork() under way.
std::shared_mutex& ForkLock() {
    static std::shared_mutex* lock = [] {
        pthread_atfork([] { ForkLock().lock(); }, [] { ForkLock().unlock(); },
                       [] { new (&ForkLock()) std::shared_mutex; });
        return new std::shared_mutex;  // never destroyed: sections may run at exit
    }();
    return *lock;
}

}  // namespace

ForkSection::ForkSection() { ForkLock().lock_shared(); }

ForkSection::~ForkSection() { ForkLock().unlock_shared(); }

namespace {

std::atomic<unsigned> g_generation{0};

// Never destroyed: a finalisation may run at exit.
std::mutex* g_processLock = nullptr;

// Registered once, before the first fork that matters: nothing of the
// module exists before either is first asked for.
void WatchForks() {
    static const bool registered = [] {
        g_processLock = new std::mutex;
        pthread_atfork(nullptr, nullptr, [] {
            g_generation.fetch_add(1, std::memory_order_relaxed);
            new (g_processLock) std::mutex;
        });
        return true;
    }();
    (void)registered;
}

}  // namespace

unsigned ProcessGeneration() {
    WatchForks();
    return g_generation.load(std::memory_order_relaxed);
}

ProcessLock::ProcessLock() {
    WatchForks();
    g_processLock->lock();
}

ProcessLock::~ProcessLock() { g_processLock->unlock(); }

}  // namespace plat
#else
#include <new>

namespace plat {
namespace {

struct ThreadStart {
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    HMODULE library;  // the reference the thread holds, or null
};

DWORD WINAPI RunThread(LPVOID argument) {
    const ThreadStart run = *static_cast<ThreadStart*>(argument);
    delete static_cast<ThreadStart*>(argument);
    const DWORD result = run.start(run.parameter);
    // Dropping the reference may unload the library; FreeLibraryAndExitThread
    // does not return into it.
    if (run.library != nullptr) FreeLibraryAndExitThread(run.library, result);
    return result;
}

}  // namespace

HANDLE CreateThread(LPVOID securityAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    auto* run = new (std::nothrow) ThreadStart{start, parameter, nullptr};
    if (run == nullptr) return nullptr;
    // A reference on the library that holds this code, for as long as the thread runs.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&RunThread), &run->library))
        run->library = nullptr;
    HANDLE thread = ::CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), stackSize,
                                   RunThread, run, creationFlags, threadId);
    if (thread == nullptr) {
        if (run->library != nullptr) FreeLibrary(run->library);
        delete run;
    }
    return thread;
}

ForkSection::ForkSection() {}

ForkSection::~ForkSection() {}

unsigned ProcessGeneration() { return 0; }

namespace {
SRWLOCK g_processLock = SRWLOCK_INIT;
}  // namespace

ProcessLock::ProcessLock() { AcquireSRWLockExclusive(&g_processLock); }

ProcessLock::~ProcessLock() { ReleaseSRWLockExclusive(&g_processLock); }

}  // namespace plat
#endif
