/*
 * These tests drive the module's slot-event handling through the simulated readers, the registry
 * settings and the standard entry points. Registry values set through RegistryFile, such as
 * Threading, decide whether a monitor thread records reader changes. C_WaitForSlotEvent then hands
 * each recorded event out once, either blocking or with CKF_DONT_BLOCK. C_Finalize must end a
 * blocking wait and stop the monitor, even while the smart-card service is missing. GatedLocking
 * holds back every lock taken off the test thread, so a call can be made to handle a card
 * insertion before the monitor does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/ScriptedCard.h"

namespace {

using SlotEventTest = ModuleFixture;

// The ATR given to every scripted card here; these tests look at slot events, not at what the card
// answers.
constexpr const char* kAtr = "3B 80 80 01 01";

TEST_F(SlotEventTest, Card_insertion_is_reported_once_for_the_readers_slot) {
    // The registry value holds while file lives; with Threading true a monitor records the
    // insertion and removal below.
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n");
    Readers().AddReader("Reader A");
    Readers().AddReader("Reader B");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);

    // The slot is preset to 0xFFFF so the check after it shows that CKR_NO_EVENT leaves the slot
    // untouched.
    CK_SLOT_ID slot = 0xFFFF;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(slot, 0xFFFFu);

    // Reader B is the second listed reader, so its slot is 4096 + 1 = 4097; the non-blocking wait
    // after it shows the event is handed out only once.
    Readers().InsertCard("Reader B", std::make_shared<ScriptedCard>(kAtr));
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4097u);
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    Readers().RemoveCard("Reader B");
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4097u);
    // A null slot pointer is rejected even for a blocking wait, before any waiting is done.
    EXPECT_EQ(C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SlotEventTest, Blocking_wait_ends_with_no_event_when_another_thread_finalises) {
    Readers().AddReader("Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    std::atomic<CK_RV> waited{CKR_OK};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        CK_SLOT_ID slot = 0;
        // started is set just before the call, so the sleep below gives the waiter time to be
        // inside C_WaitForSlotEvent when C_Finalize runs.
        started = true;
        waited = C_WaitForSlotEvent(0, &slot, nullptr);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    waiter.join();
    // A wait cut short by finalising reports CKR_NO_EVENT, not an error.
    EXPECT_EQ(waited.load(), CKR_NO_EVENT);
}

TEST_F(SlotEventTest, No_event_is_recorded_without_the_monitor) {
    // With Threading false there is no monitor, so the insertion is seen by the slot refresh below
    // but no event is queued for C_WaitForSlotEvent.
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    Readers().AddReader("Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    Readers().InsertCard("Reader A", std::make_shared<ScriptedCard>(kAtr));
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);  // refreshes the slots
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(SlotEventTest, Monitor_ends_at_once_without_slots_and_finalise_is_prompt) {
    // With no readers and no registry values the monitor has no slot to watch, and finalising must
    // still return at once.
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    // With readers but no smart-card service the monitor keeps retrying
    // without a context; finalising still stops it.
    RegistryFile file = RegistryFile::WithValues("\"Somewhere\"=dword:00000001\r\n");
    // The configured reader gives the monitor a slot, but with the service down it cannot get a
    // context; the 20 ms sleep lets it start retrying before C_Finalize.
    Readers().SetServiceAvailable(false);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
}

struct IdleCase {
    const char* name;
    std::vector<std::string> readers;
    bool service;
};

// An idle monitor waits in PC/SC; it does not poll. Over a few hundred
// milliseconds a handful of calls into PC/SC is all it may make.
TEST_F(SlotEventTest, Idle_monitor_does_not_spin) {
    const IdleCase kCases[] = {
        {"no reader attached", {}, true},
        {"an empty reader", {"Reader A"}, true},
        {"a reader with a card", {"Reader A"}, true},
        {"no smart-card service", {"Reader A"}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Readers().Clear();
        RegistryFile file = RegistryFile::WithValues("\"Configured\"=dword:00000001\r\n");
        for (const auto& r : c.readers) Readers().AddReader(r);
        // Only this case gets a card; the other cases differ by their readers or by the service
        // being down.
        if (std::string(c.name) == "a reader with a card")
            Readers().InsertCard("Reader A", std::make_shared<ScriptedCard>(kAtr));
        Readers().SetServiceAvailable(c.service);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        WaitForQuietService();
        // The count starts only after WaitForQuietService returns, so calls made before then are
        // left out; at most 12 calls in 400 ms may follow.
        const int before = Readers().ServiceCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_LE(Readers().ServiceCalls() - before, 12);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(SlotEventTest, Configured_reader_attached_later_with_a_card_is_reported) {
    // Late Reader is configured with id 7 but attached only after C_Initialize, so its event must
    // come under the configured id, not a listed one.
    RegistryFile file = RegistryFile::WithValues("\"Late Reader\"=dword:00000007\r\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    Readers().AddReader("Late Reader");
    Readers().InsertCard("Late Reader", std::make_shared<ScriptedCard>(kAtr));
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 7u);
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);  // the reader got no slot of its own
}

// Locking callbacks that hold back every lock taken by a thread other than
// the test's own until the gate opens: the monitor's handling of an event
// can then be made to come after a call that handled the same change.
struct GatedLocking {
    // The gate's shared state is static because the locking callbacks are plain functions with no
    // object to carry it.
    static std::mutex gateLock;
    static std::condition_variable gateChanged;
    static bool open;
    static bool monitorWaiting;
    // Locks taken on this thread pass the gate at once; locks taken on any other thread wait at
    // it.
    static std::thread::id testThread;

    // Each lock the module creates is a recursive mutex, so a thread that already holds it can
    // take it again without deadlocking.
    static CK_RV Create(CK_VOID_PTR_PTR m) {
        *m = new std::recursive_mutex;
        return CKR_OK;
    }
    static CK_RV Destroy(CK_VOID_PTR m) {
        delete static_cast<std::recursive_mutex*>(m);
        return CKR_OK;
    }
    static CK_RV Lock(CK_VOID_PTR m) {
        // A thread other than the test thread marks that it waits, wakes the test, and blocks
        // until open is set; only then does it take the real mutex.
        if (std::this_thread::get_id() != testThread) {
            std::unique_lock<std::mutex> guard(gateLock);
            monitorWaiting = true;
            gateChanged.notify_all();
            gateChanged.wait(guard, [] { return open; });
        }
        static_cast<std::recursive_mutex*>(m)->lock();
        return CKR_OK;
    }
    static CK_RV Unlock(CK_VOID_PTR m) {
        static_cast<std::recursive_mutex*>(m)->unlock();
        return CKR_OK;
    }
};
std::mutex GatedLocking::gateLock;
std::condition_variable GatedLocking::gateChanged;
bool GatedLocking::open = false;
bool GatedLocking::monitorWaiting = false;
std::thread::id GatedLocking::testThread;

TEST_F(SlotEventTest, Monitor_does_not_detect_again_what_a_call_detected_first) {
    // The statics outlive each test, so they are reset here before the module can call Lock.
    GatedLocking::open = false;
    GatedLocking::monitorWaiting = false;
    GatedLocking::testThread = std::this_thread::get_id();
    Readers().AddReader("Reader A");
    CK_C_INITIALIZE_ARGS args = {GatedLocking::Create, GatedLocking::Destroy, GatedLocking::Lock,
                                 GatedLocking::Unlock, 0, nullptr};
    ASSERT_EQ(C_Initialize(&args), CKR_OK);
    // The card is inserted after C_Initialize so that the monitor sees it and then blocks at the
    // gate.
    Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    {
        std::unique_lock<std::mutex> guard(GatedLocking::gateLock);
        // This returns once another thread has reached the gate, which is where the monitor is
        // held while the test thread goes on.
        GatedLocking::gateChanged.wait(guard, [] { return GatedLocking::monitorWaiting; });
    }
    // The monitor saw the insertion and waits for the lock; a call comes first.
    CK_SESSION_HANDLE session = 0;
    // The session is opened on slot 4096 while the monitor is held back, so this call is the first
    // to find the card.
    ASSERT_EQ(C_OpenSession(4096, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    {
        std::lock_guard<std::mutex> guard(GatedLocking::gateLock);
        GatedLocking::open = true;
        GatedLocking::gateChanged.notify_all();
    }
    CK_SLOT_ID slot = 0;
    // The event still reaches the waiter once the monitor goes on, and the session stays valid, so
    // the monitor's late handling does not detect the card again.
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);  // the monitor has handled it
    EXPECT_EQ(slot, 4096u);
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
}

}  // namespace
