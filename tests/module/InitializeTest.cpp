/*
 * Checks C_Initialize and C_Finalize: which CK_C_INITIALIZE_ARGS are accepted and whose locking
 * then runs, initialising only once, unwinding after the application's mutex creation fails, a
 * failing lock callback, and many cycles with the monitor running. AppLocking provides counting
 * callbacks, Args puts them into the arguments, and Initialized probes the module through
 * C_GetInfo. StartLine releases threads together for two races: eight initialisers run through
 * RunIsolated, and one initialiser against one finaliser.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/images/Images.h"
#include "tests/support/Isolated.h"
#include "tests/support/ModuleFixture.h"

namespace {

// Application locking callbacks that count their use and can be told to fail.
struct AppLocking {
    // Each counts successful uses of its callback. They are static because the callbacks are plain
    // function pointers that carry no context.
    static std::atomic<int> creates, destroys, locks, unlocks;
    static std::atomic<int> failCreateAfter;  // < 0: never
    // Makes Lock answer CKR_MUTEX_BAD without counting or locking.
    static std::atomic<bool> failLock;

    // The counters are shared by every test, so the fixture and each table case reset them.
    static void Reset() {
        creates = destroys = locks = unlocks = 0;
        failCreateAfter = -1;
        failLock = false;
    }
    // Refuses once creates has reached failCreateAfter, so 0 fails the first creation and 1 the
    // second. A refused creation is not counted.
    static CK_RV Create(CK_VOID_PTR_PTR m) {
        if (failCreateAfter >= 0 && creates >= failCreateAfter) return CKR_HOST_MEMORY;
        ++creates;
        *m = new std::recursive_mutex;
        return CKR_OK;
    }
    // Counts every call, so creates equal to destroys means each mutex made was given back.
    static CK_RV Destroy(CK_VOID_PTR m) {
        ++destroys;
        delete static_cast<std::recursive_mutex*>(m);
        return CKR_OK;
    }
    // The mutex is recursive, so a second lock from the same thread does not deadlock.
    static CK_RV Lock(CK_VOID_PTR m) {
        if (failLock) return CKR_MUTEX_BAD;
        ++locks;
        static_cast<std::recursive_mutex*>(m)->lock();
        return CKR_OK;
    }
    static CK_RV Unlock(CK_VOID_PTR m) {
        ++unlocks;
        static_cast<std::recursive_mutex*>(m)->unlock();
        return CKR_OK;
    }
};
std::atomic<int> AppLocking::creates, AppLocking::destroys, AppLocking::locks, AppLocking::unlocks;
std::atomic<int> AppLocking::failCreateAfter;
std::atomic<bool> AppLocking::failLock;

// Fills the first callbacks in the order Create, Destroy, Lock, Unlock; for example 2 sets only
// Create and Destroy. The rest, and pReserved, stay null from the memset.
CK_C_INITIALIZE_ARGS Args(int callbacks, CK_FLAGS flags) {
    CK_C_INITIALIZE_ARGS a;
    std::memset(&a, 0, sizeof a);
    if (callbacks >= 1) a.CreateMutex = AppLocking::Create;
    if (callbacks >= 2) a.DestroyMutex = AppLocking::Destroy;
    if (callbacks >= 3) a.LockMutex = AppLocking::Lock;
    if (callbacks >= 4) a.UnlockMutex = AppLocking::Unlock;
    a.flags = flags;
    return a;
}

// C_GetInfo answers CKR_CRYPTOKI_NOT_INITIALIZED before initialisation, as FunctionListTest
// checks, so any other answer counts as initialised here.
bool Initialized() {
    CK_INFO info;
    return C_GetInfo(&info) == CKR_OK;
}

class InitializeTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        AppLocking::Reset();
    }
};

struct InitCase {
    const char* name;
    int callbacks;
    CK_FLAGS flags;
    bool reserved;
    CK_RV expected;
    // Whether the module must create and lock its mutexes through AppLocking.
    bool appCallbacksUsed;
};

// (callbacks given, flags, pReserved set) -> result, whose callbacks
const InitCase kInitCases[] = {
    {"no callbacks", 0, 0, false, CKR_OK, false},
    {"no callbacks, OS locking", 0, CKF_OS_LOCKING_OK, false, CKR_OK, false},
    {"one callback", 1, 0, false, CKR_ARGUMENTS_BAD, false},
    {"two callbacks", 2, CKF_OS_LOCKING_OK, false, CKR_ARGUMENTS_BAD, false},
    {"three callbacks", 3, 0, false, CKR_ARGUMENTS_BAD, false},
    {"four callbacks", 4, 0, false, CKR_OK, true},
    {"four callbacks and OS locking", 4, CKF_OS_LOCKING_OK, false, CKR_OK, false},
    {"no threads flag ignored", 4, CKF_LIBRARY_CANT_CREATE_OS_THREADS, false, CKR_OK, true},
    {"reserved set", 0, 0, true, CKR_ARGUMENTS_BAD, false},
};

// Example: four callbacks with CKF_OS_LOCKING_OK succeed, but AppLocking must never be called.
// Four callbacks alone must be used. One to three callbacks are refused.
TEST_F(InitializeTest, Arguments_choose_the_callbacks_or_are_refused) {
    for (const auto& c : kInitCases) {
        SCOPED_TRACE(c.name);
        AppLocking::Reset();
        CK_C_INITIALIZE_ARGS args = Args(c.callbacks, c.flags);
        int reservedTarget = 0;
        if (c.reserved) args.pReserved = &reservedTarget;
        EXPECT_EQ(C_Initialize(&args), c.expected);
        EXPECT_EQ(Initialized(), c.expected == CKR_OK);
        CK_ULONG count = 0;
        // Gives the locking a chance to run; the result is ignored, because refused cases leave
        // the module uninitialised.
        C_GetSlotList(CK_FALSE, nullptr, &count);
        EXPECT_EQ(AppLocking::locks > 0, c.appCallbacksUsed);
        EXPECT_EQ(AppLocking::creates > 0, c.appCallbacksUsed);
        // Runs even for refused cases. Afterwards every mutex created must be destroyed and every
        // lock unlocked.
        C_Finalize(nullptr);
        EXPECT_EQ(AppLocking::creates.load(), AppLocking::destroys.load());
        EXPECT_EQ(AppLocking::locks.load(), AppLocking::unlocks.load());
    }
}

TEST_F(InitializeTest, Null_arguments_initialise_once) {
    EXPECT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_TRUE(Initialized());
}

TEST_F(InitializeTest, Finalize_refuses_an_argument_and_keeps_the_module) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    int reserved = 0;
    // A non-null reserved pointer is refused, and the module stays initialised.
    EXPECT_EQ(C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(Initialized());
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_FALSE(Initialized());
}

TEST_F(InitializeTest, Failing_mutex_creation_unwinds_completely) {
    // 0 fails the first creation. 1 fails the second, after one mutex was made, which the unwind
    // must destroy. The module answers CKR_FUNCTION_FAILED, not the callback's CKR_HOST_MEMORY.
    for (int failAfter : {0, 1}) {
        SCOPED_TRACE(failAfter);
        AppLocking::Reset();
        AppLocking::failCreateAfter = failAfter;
        CK_C_INITIALIZE_ARGS args = Args(4, 0);
        EXPECT_EQ(C_Initialize(&args), CKR_FUNCTION_FAILED);
        EXPECT_FALSE(Initialized());
        EXPECT_EQ(AppLocking::creates.load(), AppLocking::destroys.load());
        // Nothing is left behind: the next initialisation starts afresh.
        AppLocking::failCreateAfter = -1;
        EXPECT_EQ(C_Initialize(&args), CKR_OK);
        EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// With Lock failing, locked calls return the callback's CKR_MUTEX_BAD and must not call Unlock for
// a lock they never got.
TEST_F(InitializeTest, Failing_lock_callback_is_returned_and_nothing_unlocked) {
    CK_C_INITIALIZE_ARGS args = Args(4, 0);
    ASSERT_EQ(C_Initialize(&args), CKR_OK);
    AppLocking::failLock = true;
    const int unlocksBefore = AppLocking::unlocks;
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_MUTEX_BAD);
    CK_SLOT_INFO info;
    EXPECT_EQ(C_GetSlotInfo(0, &info), CKR_MUTEX_BAD);
    EXPECT_EQ(AppLocking::unlocks.load(), unlocksBefore);
    // Restored before the test ends, so later locking succeeds again.
    AppLocking::failLock = false;
}

// 1000 cycles with two readers. Every hundredth cycle lists the slots and expects three. ASSERT
// stops at the first failing cycle and reports its number.
TEST_F(InitializeTest, Repeated_cycles_with_the_monitor_running_neither_leak_nor_hang) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n\"Configured\"=dword:00000001\r\n");
    Readers().AddReader("Reader A");
    Readers().AddReader("Reader B");
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK) << "cycle " << i;
        if (i % 100 == 0) {
            CK_ULONG count = 0;
            ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
            EXPECT_EQ(count, 3u);
        }
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK) << "cycle " << i;
    }
}

// Threads released together, as an application's threads start at once.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    // Each thread counts itself in and spins until the last one arrives. waiting_ is never reset,
    // so a StartLine releases its threads only once.
    void Wait() {
        --waiting_;
        while (waiting_ > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

// Eight threads initialise at once, with a card whose detection keeps the
// first one busy for a while: one builds the module, the others find it
// built; one finalisation then ends it (with its monitor) completely. Two
// modules built at once leave threads waiting for ever, or crash, and that
// must fail this test, not stop the whole run.
TEST_F(InitializeTest, Threads_initialising_at_once_build_one_module) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n");
    Readers().AddReader("Reader A");
    Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    // Inside the isolated lambda, failures go to stderr and into bits of the returned mask instead
    // of gtest assertions.
    const int failures = testsupport::RunIsolated([] {
        constexpr int kThreads = 8;
        int failures = 0;
        // Stops after the first round that sets any failure bit.
        for (int round = 0; round < 20 && failures == 0; ++round) {
            StartLine start(kThreads);
            // Each thread writes only its own element. The preset CKR_GENERAL_ERROR counts as
            // neither success nor already initialised.
            std::vector<CK_RV> results(kThreads, CKR_GENERAL_ERROR);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                // t is captured by value because the loop variable changes. Everything else is
                // captured by reference and stays alive until the joins.
                threads.emplace_back([&, t] {
                    // Half of them ask for the module's own locking explicitly.
                    CK_C_INITIALIZE_ARGS args = Args(0, CKF_OS_LOCKING_OK);
                    start.Wait();
                    // Even threads pass null, odd threads pass the arguments asking for OS
                    // locking.
                    results[t] = C_Initialize(t % 2 == 0 ? nullptr : &args);
                });
            }
            for (auto& t : threads) t.join();
            int ok = 0, already = 0;
            for (CK_RV rv : results) {
                ok += rv == CKR_OK;
                already += rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
            }
            // Exactly one CKR_OK and seven CKR_CRYPTOKI_ALREADY_INITIALIZED are expected; any
            // other mix sets bit 1.
            if (ok != 1 || already != kThreads - 1) {
                std::fprintf(stderr, "round %d: %d initialisations answered CKR_OK, %d already initialised\n", round,
                             ok, already);
                failures |= 1;
            }
            CK_TOKEN_INFO info;
            if (C_GetTokenInfo(4096, &info) != CKR_OK) failures |= 2;
            if (C_Finalize(nullptr) != CKR_OK) failures |= 4;
            // A second finalisation must find nothing left to end.
            if (C_Finalize(nullptr) != CKR_CRYPTOKI_NOT_INITIALIZED) failures |= 8;
            if (Initialized()) failures |= 16;
        }
        return failures;
    });
    EXPECT_EQ(failures, 0) << "1: not one module built, 2: no token, 4/8: finalisation, 16: still initialised";
}

// A finalisation racing an initialisation: whichever comes first, the
// module ends up as the later one leaves it, and nothing is half made.
TEST_F(InitializeTest, Finalize_racing_initialize_leaves_one_consistent_state) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n");
    Readers().AddReader("Reader A");
    Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds start initialised and even rounds do not, 25 rounds each.
        const bool startInitialized = round % 2 == 1;
        if (startInitialized) {
            ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        }
        StartLine start(2);
        // Each value is written by one thread and read only after both joins.
        CK_RV init = CKR_GENERAL_ERROR, fini = CKR_GENERAL_ERROR;
        std::thread initializer([&] {
            start.Wait();
            init = C_Initialize(nullptr);
        });
        std::thread finalizer([&] {
            start.Wait();
            fini = C_Finalize(nullptr);
        });
        initializer.join();
        finalizer.join();
        if (startInitialized) {
            // The finalisation came first (then the initialisation built a
            // new module) or second (it ended the module there was).
            EXPECT_EQ(fini, CKR_OK);
            EXPECT_TRUE(init == CKR_OK || init == CKR_CRYPTOKI_ALREADY_INITIALIZED) << init;
            // If the initialisation found the module already there, the finalisation ran second
            // and ended it.
            EXPECT_EQ(Initialized(), init == CKR_OK);
        } else {
            EXPECT_EQ(init, CKR_OK);
            EXPECT_TRUE(fini == CKR_OK || fini == CKR_CRYPTOKI_NOT_INITIALIZED) << fini;
            // If the finalisation found nothing to end, it ran first, and the initialisation's
            // module stays up.
            EXPECT_EQ(Initialized(), fini == CKR_CRYPTOKI_NOT_INITIALIZED);
        }
        if (Initialized()) {
            CK_TOKEN_INFO info;
            EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_OK);
        }
        // Resets for the next round whatever the race left; the result may be not initialised.
        C_Finalize(nullptr);
        EXPECT_FALSE(Initialized());
    }
}

}  // namespace
