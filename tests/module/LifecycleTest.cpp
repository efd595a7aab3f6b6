// The module's life from C_Initialize to C_Finalize under the conditions
// that break weaker modules: a monitor thread held in a slow PC/SC call while
// the module goes, an unload without C_Finalize, a fork() child, a failure
// while the module is built, calls of every kind racing C_Finalize, and
// exceptions from below that must never cross the C interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "module/ModuleState.h"
#include "sim/images/Images.h"
#include "tests/support/Isolated.h"
#include "tests/support/ModuleFixture.h"

namespace {

constexpr const char* kReader = "Reader A";
using std::chrono::milliseconds;

class LifecycleTest : public ModuleFixture {
protected:
    void StartWithMonitor() {
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Threading\"=\"true\"\r\n"));
        Readers().AddReader(kReader);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    // Makes the monitor's next service call slow: it wakes for an inserted
    // card and then waits in a reader listing until the hold ends.
    static void HoldMonitorInSlowCall() {
        Readers().HoldListings(true);
        Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
        while (Readers().ListingsWaiting() == 0) std::this_thread::sleep_for(milliseconds(5));
    }
    std::unique_ptr<RegistryFile> file_;
};

TEST_F(LifecycleTest, Finalize_returns_only_once_the_monitor_has_ended) {
    StartWithMonitor();
    HoldMonitorInSlowCall();
    std::atomic<bool> done{false};
    CK_RV rv = CKR_GENERAL_ERROR;
    std::thread finalizer([&] {
        rv = C_Finalize(nullptr);
        done = true;
    });
    // Longer than any bounded wait would last: the module may not go while
    // the thread is inside it.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_FALSE(done);
    Readers().HoldListings(false);
    finalizer.join();
    EXPECT_EQ(rv, CKR_OK);
}

TEST_F(LifecycleTest, Unload_without_finalize_waits_for_the_monitor_however_long) {
    StartWithMonitor();
    HoldMonitorInSlowCall();
    std::atomic<bool> done{false};
    std::thread unloader([&] {
        StopMonitorOnUnload();
        done = true;
    });
    // Longer than the five seconds after which the library used to be
    // unmapped under the running thread.
    std::this_thread::sleep_for(milliseconds(5300));
    EXPECT_FALSE(done);
    Readers().HoldListings(false);
    unloader.join();
    EXPECT_EQ(State().module.load()->monitorThread, nullptr);  // it has ended
}

TEST_F(LifecycleTest, Child_of_fork_initialises_and_finalises_afresh) {
    StartWithMonitor();
    Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    // The parent's detection of the card, with the loading of its objects,
    // is over before the fork: the child inherits no lock that a thread of
    // the parent held in the middle of it (the allocator's among them).
    CK_TOKEN_INFO detected;
    ASSERT_EQ(C_GetTokenInfo(4096, &detected), CKR_OK);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(120);  // a child that hangs ends and fails
        int failures = 0;
        CK_ULONG count = 0;
        // The parent's module is not the child's.
        if (C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED) failures |= 1;
        if (C_Finalize(nullptr) != CKR_CRYPTOKI_NOT_INITIALIZED) failures |= 2;
        if (C_Initialize(nullptr) != CKR_OK) failures |= 4;
        CK_TOKEN_INFO info;
        if (C_GetTokenInfo(4096, &info) != CKR_OK) failures |= 8;
        if (C_Finalize(nullptr) != CKR_OK) failures |= 16;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's module goes on.
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_OK);
}

// A card whose exchanges throw what it is told to throw, once armed.
class ThrowingCard : public sim::CardPeer {
public:
    explicit ThrowingCard(std::shared_ptr<sim::CardPeer> card) : card_(std::move(card)) {}
    sim::Bytes Atr() const override { return card_->Atr(); }
    sim::Bytes Transmit(const sim::Bytes& command) override {
        switch (throwNext.exchange(0)) {
            case 1:
                throw std::bad_alloc();
            case 2:
                throw std::runtime_error("card fault");
            default:
                return card_->Transmit(command);
        }
    }
    void Reset() override { card_->Reset(); }
    std::atomic<int> throwNext{0};

private:
    std::shared_ptr<sim::CardPeer> card_;
};

TEST_F(LifecycleTest, Failure_while_the_module_is_built_leaves_it_not_initialised) {
    Readers().AddReader(kReader);
    auto card = std::make_shared<ThrowingCard>(std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    card->throwNext = 1;
    Readers().InsertCard(kReader, card);
    EXPECT_EQ(C_Initialize(nullptr), CKR_FUNCTION_FAILED);
    CK_INFO info;
    EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Initialize(nullptr), CKR_OK);  // nothing was left behind
}

TEST_F(LifecycleTest, Exceptions_from_below_become_results_at_the_interface) {
    Readers().AddReader(kReader);
    auto card = std::make_shared<ThrowingCard>(std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    Readers().InsertCard(kReader, card);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    card->throwNext = 1;
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_HOST_MEMORY);
    card->throwNext = 2;
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_GENERAL_ERROR);
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_OK);  // and the lock was given back
}

// C_GetInfo needs no module object: it answers from the edition while another
// thread builds and deletes modules.
TEST_F(LifecycleTest, Module_information_is_safe_while_the_module_comes_and_goes) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread reader([&] {
        CK_INFO info;
        while (!stop) {
            if (C_GetInfo(&info) == CKR_OK) {
                ++answered;
                EXPECT_EQ(info.cryptokiVersion.minor, 20);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    stop = true;
    reader.join();
    EXPECT_GT(answered.load(), 0);
}

// Application callbacks may hand out any value as a mutex, null included;
// only their results say whether they failed.
struct NullHandleLocking {
    static std::recursive_mutex mutex;
    static std::atomic<int> failLockAt;  // < 0: never
    static std::atomic<int> creates, destroys, locks;
    static CK_RV Create(CK_VOID_PTR_PTR m) {
        ++creates;
        *m = nullptr;
        return CKR_OK;
    }
    static CK_RV Destroy(CK_VOID_PTR) {
        ++destroys;
        return CKR_OK;
    }
    static CK_RV Lock(CK_VOID_PTR) {
        if (locks++ == failLockAt) return CKR_MUTEX_BAD;
        mutex.lock();
        return CKR_OK;
    }
    static CK_RV Unlock(CK_VOID_PTR) {
        mutex.unlock();
        return CKR_OK;
    }
};
std::recursive_mutex NullHandleLocking::mutex;
std::atomic<int> NullHandleLocking::failLockAt, NullHandleLocking::creates, NullHandleLocking::destroys,
    NullHandleLocking::locks;

TEST_F(LifecycleTest, Application_mutexes_may_be_null_handles) {
    NullHandleLocking::failLockAt = -1;
    CK_C_INITIALIZE_ARGS args = {NullHandleLocking::Create, NullHandleLocking::Destroy, NullHandleLocking::Lock,
                                 NullHandleLocking::Unlock, 0, nullptr};
    ASSERT_EQ(C_Initialize(&args), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(NullHandleLocking::creates.load(), NullHandleLocking::destroys.load());
}

TEST_F(LifecycleTest, Failed_first_lock_unwinds_the_initialisation) {
    NullHandleLocking::creates = NullHandleLocking::destroys = NullHandleLocking::locks = 0;
    NullHandleLocking::failLockAt = 0;
    CK_C_INITIALIZE_ARGS args = {NullHandleLocking::Create, NullHandleLocking::Destroy, NullHandleLocking::Lock,
                                 NullHandleLocking::Unlock, 0, nullptr};
    EXPECT_EQ(C_Initialize(&args), CKR_FUNCTION_FAILED);
    EXPECT_EQ(NullHandleLocking::creates.load(), 2);
    EXPECT_EQ(NullHandleLocking::destroys.load(), 2);
    CK_INFO info;
    EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    NullHandleLocking::failLockAt = -1;
    EXPECT_EQ(C_Initialize(nullptr), CKR_OK);
}

// Application locking callbacks that watch their mutexes: destroying one
// that a thread holds or waits for, or locking or unlocking one destroyed, is
// counted as a misuse. A destroyed mutex is kept until the test ends, so that
// such a use is counted instead of being undefined.
struct WatchedLocking {
    struct Mutex {
        std::recursive_mutex lock;
        std::atomic<int> users{0};  // inside Lock, or holding the mutex
        std::atomic<bool> destroyed{false};
    };
    static std::mutex kept;
    static std::vector<std::unique_ptr<Mutex>> made;
    static std::atomic<int> misuses;

    static CK_RV Create(CK_VOID_PTR_PTR m) {
        auto mutex = std::make_unique<Mutex>();
        *m = mutex.get();
        std::lock_guard<std::mutex> guard(kept);
        made.push_back(std::move(mutex));
        return CKR_OK;
    }
    static CK_RV Destroy(CK_VOID_PTR m) {
        Mutex& mutex = *static_cast<Mutex*>(m);
        if (mutex.destroyed.exchange(true) || mutex.users != 0) ++misuses;
        return CKR_OK;
    }
    static CK_RV Lock(CK_VOID_PTR m) {
        Mutex& mutex = *static_cast<Mutex*>(m);
        ++mutex.users;
        if (mutex.destroyed) ++misuses;
        mutex.lock.lock();
        if (mutex.destroyed) ++misuses;
        return CKR_OK;
    }
    static CK_RV Unlock(CK_VOID_PTR m) {
        Mutex& mutex = *static_cast<Mutex*>(m);
        if (mutex.destroyed) ++misuses;
        mutex.lock.unlock();
        --mutex.users;
        return CKR_OK;
    }
};
std::mutex WatchedLocking::kept;
std::vector<std::unique_ptr<WatchedLocking::Mutex>> WatchedLocking::made;
std::atomic<int> WatchedLocking::misuses;

// Threads in calls of every kind while the module is finalised and, at once,
// initialised again: every answer is one the call gives, or
// CKR_CRYPTOKI_NOT_INITIALIZED.
class CallRace {
public:
    std::atomic<bool> stop{false};
    std::atomic<long> served{0};  // answers of an initialised module
    std::atomic<int> wrong{0};

    void Expect(const char* call, CK_RV rv, std::initializer_list<CK_RV> answers) {
        if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
            std::this_thread::yield();
            return;
        }
        ++served;
        for (CK_RV answer : answers)
            if (rv == answer) return;
        if (wrong++ < 10) std::fprintf(stderr, "%s answered 0x%lx\n", call, static_cast<unsigned long>(rv));
    }
};

// The calls of each kind, each thread over and over until the race stops.
void SlotCalls(CallRace& race) {
    CK_ULONG count = 0;
    race.Expect("C_GetSlotList", C_GetSlotList(CK_FALSE, nullptr, &count), {CKR_OK});
    CK_SLOT_INFO slot;
    race.Expect("C_GetSlotInfo", C_GetSlotInfo(4096, &slot), {CKR_OK});
    CK_TOKEN_INFO token;
    race.Expect("C_GetTokenInfo", C_GetTokenInfo(4096, &token), {CKR_OK});
    race.Expect("C_GetMechanismList", C_GetMechanismList(4096, nullptr, &count), {CKR_OK});
}

// A session's calls, the vendor calls among them; a session of an earlier
// module is unknown to the next one. This thread alone opens sessions, so a
// handle it keeps never names a session of another thread.
void SessionCalls(CallRace& race) {
    CK_SESSION_HANDLE h = 0;
    const CK_RV opened = C_OpenSession(4096, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    race.Expect("C_OpenSession", opened, {CKR_OK});
    if (opened != CKR_OK) return;
    const std::initializer_list<CK_RV> gone = {CKR_OK, CKR_SESSION_HANDLE_INVALID};
    CK_SESSION_INFO info;
    race.Expect("C_GetSessionInfo", C_GetSessionInfo(h, &info), gone);
    race.Expect("C_FindObjectsInit", C_FindObjectsInit(h, nullptr, 0), gone);
    CK_OBJECT_HANDLE objects[8];
    CK_ULONG found = 0;
    race.Expect("C_FindObjects", C_FindObjects(h, objects, 8, &found), {CKR_OK, CKR_SESSION_HANDLE_INVALID,
                                                                      CKR_OPERATION_NOT_INITIALIZED});
    race.Expect("C_FindObjectsFinal", C_FindObjectsFinal(h), {CKR_OK, CKR_SESSION_HANDLE_INVALID,
                                                             CKR_OPERATION_NOT_INITIALIZED});
    CK_BYTE random[8];
    race.Expect("C_GenerateRandom", C_GenerateRandom(h, random, sizeof random), gone);
    CK_CARD_INFO card;
    race.Expect("C_GetCardInfo", C_GetCardInfo(h, &card), gone);
    CK_BYTE key[1] = {0}, pin[] = {'2', '4', '6', '8', '1', '0'};
    race.Expect("C_ChangeCRKey", C_ChangeCRKey(h, key, 1, key, 1), {CKR_PIN_LEN_RANGE, CKR_SESSION_HANDLE_INVALID});
    race.Expect("C_ResetPINCR", C_ResetPINCR(h, key, 1, pin, sizeof pin),
                {CKR_PIN_LEN_RANGE, CKR_SESSION_HANDLE_INVALID});
    race.Expect("C_CloseSession", C_CloseSession(h), gone);
}

void BlockingWait(CallRace& race) {
    CK_SLOT_ID slot = 0;
    race.Expect("C_WaitForSlotEvent", C_WaitForSlotEvent(0, &slot, nullptr), {CKR_OK, CKR_NO_EVENT});
}

void WaitWithoutBlocking(CallRace& race) {
    CK_SLOT_ID slot = 0;
    race.Expect("C_WaitForSlotEvent", C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), {CKR_OK, CKR_NO_EVENT});
}

void InformationCalls(CallRace& race) {
    CK_INFO info;
    race.Expect("C_GetInfo", C_GetInfo(&info), {CKR_OK});
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (C_GetFunctionList(&list) != CKR_OK || list == nullptr) {
        ++race.wrong;
        return;
    }
    CK_ULONG count = 0;
    race.Expect("C_GetSlotList", list->C_GetSlotList(CK_TRUE, nullptr, &count), {CKR_OK});
}

// The rounds: initialise, let every kind of call be answered, finalise while
// they go on; another thread initialises again as soon as it can. The result
// is 0, or 1 for wrong answers, 2 for a misused application mutex, 4 for a
// wrong answer to C_Initialize or C_Finalize.
int RaceFinalizeWithCalls(CK_C_INITIALIZE_ARGS* args) {
    constexpr int kRounds = 12;
    CallRace race;
    std::atomic<int> failures{0};
    const std::function<void(CallRace&)> kinds[] = {SlotCalls,    SlotCalls,           SessionCalls,
                                                    BlockingWait, WaitWithoutBlocking, InformationCalls};
    std::vector<std::thread> threads;
    for (const auto& kind : kinds)
        threads.emplace_back([&race, kind] {
            while (!race.stop) kind(race);
        });
    std::thread initializer([&] {
        while (!race.stop) {
            const CK_RV rv = C_Initialize(args);
            if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) failures |= 4;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        const CK_RV init = C_Initialize(args);
        if (init != CKR_OK && init != CKR_CRYPTOKI_ALREADY_INITIALIZED) failures |= 4;
        // Calls are answered by this module before it goes (no verdict on
        // time: a module that never answers leaves the rounds to the watchdog).
        const long before = race.served;
        while (race.served < before + 200) std::this_thread::yield();
        if (C_Finalize(nullptr) != CKR_OK) failures |= 4;
    }
    race.stop = true;
    initializer.join();
    C_Finalize(nullptr);  // ends the blocking wait
    for (auto& t : threads) t.join();
    if (race.wrong != 0) failures |= 1;
    if (WatchedLocking::misuses != 0) failures |= 2;
    return failures;
}

TEST_F(LifecycleTest, Calls_racing_finalize_finish_or_answer_not_initialized) {
    file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Threading\"=\"true\"\r\n"));
    Readers().AddReader(kReader);
    Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    CK_C_INITIALIZE_ARGS applicationLocking = {WatchedLocking::Create, WatchedLocking::Destroy, WatchedLocking::Lock,
                                               WatchedLocking::Unlock, 0, nullptr};
    // (the module's own locking, the application's)
    for (CK_C_INITIALIZE_ARGS* args : {static_cast<CK_C_INITIALIZE_ARGS*>(nullptr), &applicationLocking}) {
        SCOPED_TRACE(args == nullptr ? "own locking" : "application locking");
        WatchedLocking::misuses = 0;
        const int failures = testsupport::RunIsolated([args] { return RaceFinalizeWithCalls(args); });
        EXPECT_EQ(failures, 0) << "-1: crashed or hung, 1: wrong answers, 2: an application mutex used after it "
                                  "was destroyed, 4: C_Initialize or C_Finalize";
    }
}

}  // namespace
