/*
 * Exercises slot event reporting through C_WaitForSlotEvent and the monitor that feeds it, using
 * simulated readers and per-test registry files. Inserting or removing a card yields one event for
 * the reader's slot. A non-blocking wait with nothing pending returns CKR_NO_EVENT and leaves the
 * slot argument untouched. C_Finalize on one thread ends a blocking wait on another, and the
 * monitor stops promptly when there are no slots or no smart-card service. An idle monitor may
 * make only a few service calls; with Threading set to false no event is recorded; and a
 * configured reader attached after initialisation reports its configured slot id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ModuleFixture.h"
#include "tests/support/ScriptedCard.h"

namespace {

using SlotEventTest = ModuleFixture;

constexpr const char* kAtr = "3B 80 80 01 01";

TEST_F(SlotEventTest, Card_insertion_is_reported_once_for_the_readers_slot) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"true\"\r\n");
    Readers().AddReader("Reader A");
    Readers().AddReader("Reader B");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);

    // Preset to a value that no slot in this test has, so the next check proves that CKR_NO_EVENT
    // leaves the output untouched.
    CK_SLOT_ID slot = 0xFFFF;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(slot, 0xFFFFu);

    Readers().InsertCard("Reader B", std::make_shared<ScriptedCard>(kAtr));
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    // The insertion is reported for Reader B's slot, and the non-blocking wait that follows shows
    // the event was consumed rather than kept for a second report.
    EXPECT_EQ(slot, 4097u);
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    Readers().RemoveCard("Reader B");
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4097u);
    EXPECT_EQ(C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SlotEventTest, Blocking_wait_ends_with_no_event_when_another_thread_finalises) {
    Readers().AddReader("Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    std::atomic<CK_RV> waited{CKR_OK};
    // started, together with the sleep after it, gives the waiter time to enter the blocking wait,
    // so that Finalize ends a wait already in progress instead of racing its start.
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        CK_SLOT_ID slot = 0;
        started = true;
        waited = C_WaitForSlotEvent(0, &slot, nullptr);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    waiter.join();
    EXPECT_EQ(waited.load(), CKR_NO_EVENT);
}

TEST_F(SlotEventTest, No_event_is_recorded_without_the_monitor) {
    RegistryFile file = RegistryFile::WithValues("\"Threading\"=\"false\"\r\n");
    Readers().AddReader("Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    Readers().InsertCard("Reader A", std::make_shared<ScriptedCard>(kAtr));
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);  // refreshes the slots
    CK_SLOT_ID slot = 0;
    // The card was inserted after initialisation with the monitor off, so even refreshing the
    // slots leaves no pending event.
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(SlotEventTest, Monitor_ends_at_once_without_slots_and_finalise_is_prompt) {
    // The first cycle has no readers, so the monitor finds no slots and must end in time for
    // C_Finalize to return.
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    // With readers but no smart-card service the monitor keeps retrying
    // without a context; finalising still stops it.
    RegistryFile file = RegistryFile::WithValues("\"Somewhere\"=dword:00000001\r\n");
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
        // Declared inside the loop so that each case gets a fresh registry file, which goes away
        // at the end of its iteration.
        RegistryFile file = RegistryFile::WithValues("\"Configured\"=dword:00000001\r\n");
        for (const auto& r : c.readers) Readers().AddReader(r);
        if (std::string(c.name) == "a reader with a card")
            Readers().InsertCard("Reader A", std::make_shared<ScriptedCard>(kAtr));
        Readers().SetServiceAvailable(c.service);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        // The first 100 ms let the monitor start up; only the calls made in the next 400 ms are
        // counted, and more than 12 fails the case.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int before = Readers().ServiceCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_LE(Readers().ServiceCalls() - before, 12);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(SlotEventTest, Configured_reader_attached_later_with_a_card_is_reported) {
    RegistryFile file = RegistryFile::WithValues("\"Late Reader\"=dword:00000007\r\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // The reader and its card arrive only after C_Initialize, so the monitor must pick up the
    // configured reader on its own, and the event carries the registry's slot id 7.
    Readers().AddReader("Late Reader");
    Readers().InsertCard("Late Reader", std::make_shared<ScriptedCard>(kAtr));
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 7u);
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);  // the reader got no slot of its own
}

}  // namespace
