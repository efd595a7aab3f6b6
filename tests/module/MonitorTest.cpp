// The slot-event monitor under conditions that once made it spin, hang or
// end the process: a card it cannot use, a failure inside a detection, a
// lock it cannot take, many readers, and several waiters for one event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "module/ModuleState.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

namespace {

constexpr const char* kReader = "Reader A";

class MonitorTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Threading\"=\"true\"\r\n"));
    }
    static std::shared_ptr<sim::CardPeer> Card(const char* kind) {
        return std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind));
    }
    // PC/SC calls the module makes over a while, once it has settled.
    static int ServiceCallsOver(std::chrono::milliseconds span) {
        WaitForQuietService();
        const int before = Readers().ServiceCalls();
        std::this_thread::sleep_for(span);
        return Readers().ServiceCalls() - before;
    }
    std::unique_ptr<RegistryFile> file_;
};

TEST_F(MonitorTest, Card_held_by_another_application_is_noticed_once_not_at_every_pass) {
    Readers().AddReader(kReader);
    Readers().InsertCard(kReader, Card("porvid-z3"));
    plat::SCARDCONTEXT context = 0;
    plat::SCARDHANDLE other = 0;
    plat::DWORD protocol = 0;
    ASSERT_EQ(plat::SCardEstablishContext(plat::SCARD_SCOPE_USER, nullptr, nullptr, &context), plat::SCARD_S_SUCCESS);
    ASSERT_EQ(plat::SCardConnectA(context, kReader, plat::SCARD_SHARE_EXCLUSIVE, plat::SCARD_PROTOCOL_T1, &other,
                                  &protocol),
              plat::SCARD_S_SUCCESS);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    const int connects = Readers().Counters(kReader).connects;
    EXPECT_LE(ServiceCallsOver(std::chrono::milliseconds(400)), 12);
    EXPECT_EQ(Readers().Counters(kReader).connects, connects);
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    // Released, the card becomes a token and the slot an event.
    plat::SCardDisconnect(other, plat::SCARD_LEAVE_CARD);
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4096u);
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_OK);
    plat::SCardReleaseContext(context);
}

// A card whose first exchange fails as if memory ran out.
class FailingCard : public sim::CardPeer {
public:
    explicit FailingCard(std::shared_ptr<sim::CardPeer> card) : card_(std::move(card)) {}
    sim::Bytes Atr() const override { return card_->Atr(); }
    sim::Bytes Transmit(const sim::Bytes& command) override {
        if (!failed.exchange(true)) throw std::bad_alloc();
        return card_->Transmit(command);
    }
    void Reset() override { card_->Reset(); }
    std::atomic<bool> failed{false};

private:
    std::shared_ptr<sim::CardPeer> card_;
};

TEST_F(MonitorTest, Failure_inside_a_detection_ends_the_pass_not_the_process) {
    Readers().AddReader(kReader);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    auto card = std::make_shared<FailingCard>(Card("porvid-z3"));
    Readers().InsertCard(kReader, card);
    while (!card->failed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The monitor's detection failed; it released both locks and goes on.
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4096u);
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_OK);
    Readers().RemoveCard(kReader);
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(C_GetTokenInfo(4096, &info), CKR_TOKEN_NOT_PRESENT);
}

// Application locking whose LockMutex fails for every thread but the test's
// own while `refuse` is set; it counts what the others lock and unlock.
struct RefusingLocking {
    static std::thread::id testThread;
    static std::atomic<bool> refuse;
    static std::atomic<int> othersLocked, othersUnlocked;
    static CK_RV Create(CK_VOID_PTR_PTR m) {
        *m = new std::recursive_mutex;
        return CKR_OK;
    }
    static CK_RV Destroy(CK_VOID_PTR m) {
        delete static_cast<std::recursive_mutex*>(m);
        return CKR_OK;
    }
    static CK_RV Lock(CK_VOID_PTR m) {
        const bool other = std::this_thread::get_id() != testThread;
        if (other && refuse) return CKR_MUTEX_BAD;
        static_cast<std::recursive_mutex*>(m)->lock();
        if (other) ++othersLocked;
        return CKR_OK;
    }
    static CK_RV Unlock(CK_VOID_PTR m) {
        if (std::this_thread::get_id() != testThread) ++othersUnlocked;
        static_cast<std::recursive_mutex*>(m)->unlock();
        return CKR_OK;
    }
};
std::thread::id RefusingLocking::testThread;
std::atomic<bool> RefusingLocking::refuse;
std::atomic<int> RefusingLocking::othersLocked, RefusingLocking::othersUnlocked;

TEST_F(MonitorTest, Pass_whose_lock_fails_touches_no_slot_and_does_not_spin) {
    RefusingLocking::testThread = std::this_thread::get_id();
    RefusingLocking::refuse = true;
    RefusingLocking::othersLocked = RefusingLocking::othersUnlocked = 0;
    Readers().AddReader(kReader);
    CK_C_INITIALIZE_ARGS args = {RefusingLocking::Create, RefusingLocking::Destroy, RefusingLocking::Lock,
                                 RefusingLocking::Unlock, 0, nullptr};
    ASSERT_EQ(C_Initialize(&args), CKR_OK);
    Readers().InsertCard(kReader, Card("porvid-z3"));
    // A pass that cannot lock pauses before the next: a few passes a second,
    // where a spinning monitor makes thousands.
    EXPECT_LE(ServiceCallsOver(std::chrono::milliseconds(1000)), 60);
    EXPECT_EQ(Readers().Counters(kReader).connects, 0);  // no detection without the locks
    EXPECT_EQ(RefusingLocking::othersUnlocked.load(), 0);
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);

    RefusingLocking::refuse = false;
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4096u);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(RefusingLocking::othersLocked.load(), RefusingLocking::othersUnlocked.load());
}

TEST_F(MonitorTest, More_readers_than_it_watches_overrun_nothing) {
    std::vector<std::string> names;
    for (int i = 0; i < 70; ++i) {
        names.push_back("Reader " + std::to_string(100 + i));
        Readers().AddReader(names.back());
    }
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 70u);
    // A card in a reader beyond the 63 watched is found by the next call.
    Readers().InsertCard(names[66], Card("porvid-z3"));
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(4096 + 66, &info), CKR_OK);
    // One in a watched reader is an event.
    Readers().InsertCard(names[2], Card("porvid-z3"));
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 4096u + 2);
}

TEST_F(MonitorTest, One_event_goes_to_one_waiter_only) {
    file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Threading\"=\"false\"\r\n"));
    Readers().AddReader(kReader);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    constexpr int kWaiters = 8;
    for (int round = 0; round < 100; ++round) {
        P11Module::pendingSlotEvent = 4096;
        std::atomic<int> ready{0}, got{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&] {
                ++ready;
                while (ready < kWaiters) std::this_thread::yield();
                CK_SLOT_ID slot = 0;
                if (C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK) ++got;
            });
        }
        for (auto& w : waiters) w.join();
        ASSERT_EQ(got.load(), 1) << "round " << round;
    }
}

}  // namespace
