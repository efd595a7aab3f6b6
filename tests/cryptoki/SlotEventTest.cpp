#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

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

    CK_SLOT_ID slot = 0xFFFF;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(slot, 0xFFFFu);

    Readers().InsertCard("Reader B", std::make_shared<ScriptedCard>(kAtr));
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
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
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(SlotEventTest, Monitor_ends_at_once_without_slots_and_finalise_is_prompt) {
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

}  // namespace
