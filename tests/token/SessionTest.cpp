/*
 * Tests the session side of a TokenSlot whose slot id is 4096: how handles are numbered, when
 * opening is refused, how login state moves, and how a session's find cursor hands out results. A
 * handle is the slot id shifted left 16 bits, ORed with a 16-bit counter that never takes 0. Login
 * state is kept per application pointer, so every session opened with the same pointer shares it.
 * Closed handles stay known as closed, in a bounded number of records, until the counter reaches
 * them again. Each TEST_F starts from a fresh slot_, and a few also call Reset between steps.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "token/Session.h"
#include "token/TokenSlot.h"

namespace {

// Both kinds carry CKF_SERIAL_SESSION, because OpenSession refuses flags without it; only
// CKF_RW_SESSION tells the read-write kind from the read-only one.
constexpr CK_FLAGS kRo = CKF_SERIAL_SESSION;
constexpr CK_FLAGS kRw = CKF_SERIAL_SESSION | CKF_RW_SESSION;

class SessionTest : public ::testing::Test {
protected:
    TokenSlot slot_{ProfileOf(Edition::Porvid), 4096, "Reader"};
    // Only the addresses of these two ints are used, as application pointers; their values are
    // never read.
    int appA_ = 0, appB_ = 0;

    CK_SESSION_HANDLE Open(CK_FLAGS flags, void* app, CK_RV expected = CKR_OK) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(slot_.OpenSession(flags, app, nullptr, &h), expected);
        return h;
    }
    CK_STATE StateOf(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info;
        EXPECT_EQ(slot_.GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }
    // Logs in directly through the session manager, with no PIN or card, so the new state reaches
    // every session that shares h's application pointer.
    void Login(CK_SESSION_HANDLE h, CK_USER_TYPE who) {
        slot_.Sessions().LoginApplication(slot_.Sessions().FindSession(h)->GetApplication(), who);
    }
};

TEST_F(SessionTest, Handles_carry_the_slot_id_and_a_counter_that_survives_redetection) {
    // 4096 << 16 is 0x10000000, so the first handle is 0x10000001 and the second is 0x10000002.
    EXPECT_EQ(Open(kRo, &appA_), (4096ul << 16) | 1);
    EXPECT_EQ(Open(kRw, &appA_), (4096ul << 16) | 2);
    // Reset drops the open sessions but keeps the counter, so the next handle gets 3, not 1.
    slot_.Reset();
    EXPECT_FALSE(slot_.Sessions().HasSession((4096ul << 16) | 1));
    EXPECT_EQ(Open(kRo, &appA_), (4096ul << 16) | 3);
}

TEST_F(SessionTest, Opening_needs_a_serial_session) {
    Open(CKF_RW_SESSION, &appA_, CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(slot_.Sessions().OpenSessionCount(), 0u);
    // The mask keeps only the counter; it is 1 because the refused opening did not take a number.
    EXPECT_EQ(Open(kRo, &appA_) & 0xFFFF, 1u);  // the refused opening used no number
}

TEST_F(SessionTest, Login_state_is_shared_by_application_pointer) {
    CK_SESSION_HANDLE rw = Open(kRw, &appA_);
    Login(rw, CKU_SO);
    EXPECT_EQ(StateOf(rw), CKS_RW_SO_FUNCTIONS);
    // A read-only session is refused while the same application has an SO login, but appB_ is a
    // separate application and opens as public.
    Open(kRo, &appA_, CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(StateOf(Open(kRo, &appB_)), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(StateOf(Open(kRw, &appA_)), CKS_RW_SO_FUNCTIONS);
    EXPECT_TRUE(slot_.Sessions().IsAnySoLoggedIn());
    EXPECT_FALSE(slot_.Sessions().IsAnyUserLoggedIn());
}

TEST_F(SessionTest, User_login_outlives_closing_every_session) {
    CK_SESSION_HANDLE ro = Open(kRo, &appA_);
    Login(ro, CKU_USER);
    EXPECT_EQ(StateOf(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(slot_.CloseAllSessions(), CKR_OK);
    EXPECT_EQ(slot_.Sessions().RoSessionCount(), 0u);
    EXPECT_EQ(StateOf(Open(kRo, &appA_)), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(StateOf(Open(kRw, &appA_)), CKS_RW_USER_FUNCTIONS);
    // A null application pointer shares nobody's login, so this session stays public.
    EXPECT_EQ(StateOf(Open(kRw, nullptr)), CKS_RW_PUBLIC_SESSION);

    slot_.Sessions().LogoutApplication(&appA_);
    EXPECT_FALSE(slot_.Sessions().IsUserLoggedIn(&appA_));
}

struct TransitionCase {
    CK_FLAGS flags;
    CK_USER_TYPE who;
    CK_STATE afterLogin, afterLogout;
};

TEST_F(SessionTest, Login_and_logout_move_each_state_as_the_table_says) {
    // (session kind, user type) -> state after login, after logout
    const TransitionCase kCases[] = {
        {kRo, CKU_USER, CKS_RO_USER_FUNCTIONS, CKS_RO_PUBLIC_SESSION},
        {kRo, CKU_SO, CKS_RO_PUBLIC_SESSION, CKS_RO_PUBLIC_SESSION},
        {kRw, CKU_USER, CKS_RW_USER_FUNCTIONS, CKS_RW_PUBLIC_SESSION},
        {kRw, CKU_SO, CKS_RW_SO_FUNCTIONS, CKS_RW_PUBLIC_SESSION},
        {kRw, CKU_CONTEXT_SPECIFIC, CKS_RW_PUBLIC_SESSION, CKS_RW_PUBLIC_SESSION},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.flags << "/" << c.who);
        slot_.Reset();
        CK_SESSION_HANDLE h = Open(c.flags, &appA_);
        Login(h, c.who);
        EXPECT_EQ(StateOf(h), c.afterLogin);
        // This logs in with the other user type. For RO with SO and for context-specific, the
        // first login left the state public, so only a real logged-in state is checked as
        // unchanged.
        Login(h, c.who == CKU_USER ? CKU_SO : CKU_USER);  // a second login changes a logged-in state no further
        if (c.afterLogin != CKS_RO_PUBLIC_SESSION && c.afterLogin != CKS_RW_PUBLIC_SESSION) {
            EXPECT_EQ(StateOf(h), c.afterLogin);
        }
        slot_.Sessions().LogoutApplication(&appA_);
        EXPECT_EQ(StateOf(h), c.afterLogout);
    }
}

TEST_F(SessionTest, A_closed_session_closes_no_more_and_gives_no_information) {
    CK_SESSION_HANDLE h = Open(kRw, &appA_);
    CK_SESSION_INFO info;
    ASSERT_EQ(slot_.GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 4096u);
    EXPECT_EQ(info.flags, kRw);
    EXPECT_EQ(info.ulDeviceError, 0u);
    EXPECT_EQ(slot_.Sessions().RwSessionCount(), 1u);
    EXPECT_EQ(slot_.CloseSession(h), CKR_OK);
    EXPECT_EQ(slot_.Sessions().RwSessionCount(), 0u);
    EXPECT_EQ(slot_.CloseSession(h), CKR_SESSION_CLOSED);
    EXPECT_EQ(slot_.GetSessionInfo(h, &info), CKR_SESSION_CLOSED);
    EXPECT_EQ(slot_.CloseSession(h + 1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(slot_.GetSessionInfo(h + 1, &info), CKR_SESSION_HANDLE_INVALID);
}

// A server that opens and closes sessions for days keeps working: closed
// sessions are remembered only until their handle comes round again, and
// cost nothing once closed: one record holds them all, with or without a
// session that stays open meanwhile.
TEST_F(SessionTest, Opening_and_closing_for_ever_keeps_working_with_bounded_records) {
    const CK_SESSION_HANDLE first = Open(kRw, &appB_);
    ASSERT_EQ(slot_.CloseSession(first), CKR_OK);
    const CK_SESSION_HANDLE kept = Open(kRw, &appA_);
    // Three times 65536 openings make the 16-bit counter wrap three times; each handle must skip 0
    // and the handle kept open.
    for (int i = 0; i < 3 * 65536; ++i) {
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(slot_.OpenSession(kRo, &appA_, nullptr, &h), CKR_OK) << "after " << i << " sessions";
        ASSERT_NE(h & 0xFFFF, 0u);
        ASSERT_NE(h, kept);
        ASSERT_EQ(slot_.CloseSession(h), CKR_OK);
        // Handles 1 and 2 went to first and kept, so the loop's first 65533 handles take counters
        // 3 to 65535; only after that can the counter wrap to first's number.
        if (i < 65533) {
            // Before the counter comes round no handle is given twice, and
            // the first closed session is still known as what it was.
            ASSERT_NE(h, first);
            CK_VOID_PTR application = nullptr;
            CK_FLAGS flags = 0;
            ASSERT_TRUE(slot_.Sessions().SessionOrigin(first, application, flags));
            ASSERT_EQ(application, &appB_);
            ASSERT_EQ(flags, kRw);
        }
        // However many sessions have closed, all their closed handles fit in at most two records.
        ASSERT_LE(slot_.Sessions().ClosedSessionRecords(), 2u) << "after " << i << " sessions";
    }
    EXPECT_LE(slot_.Sessions().ClosedSessionCount(), 65535u);
    EXPECT_EQ(slot_.Sessions().OpenSessionCount(), 1u);
    EXPECT_EQ(slot_.CloseSession(kept), CKR_OK);
    // The most recently closed handles still answer as closed sessions.
    CK_SESSION_HANDLE h = Open(kRo, &appA_);
    EXPECT_EQ(slot_.CloseSession(h), CKR_OK);
    EXPECT_EQ(slot_.CloseSession(h), CKR_SESSION_CLOSED);
}

TEST_F(SessionTest, Handles_of_open_sessions_stay_unique_until_every_number_is_open) {
    std::set<CK_SESSION_HANDLE> open;
    // Counters 1 to 65535 give exactly 65535 handles; with all of them open, the next opening
    // fails with CKR_SESSION_COUNT.
    for (int i = 0; i < 65535; ++i) ASSERT_TRUE(open.insert(Open(kRo, &appA_)).second);
    Open(kRo, &appA_, CKR_SESSION_COUNT);
    const CK_SESSION_HANDLE freed = *open.begin();
    ASSERT_EQ(slot_.CloseSession(freed), CKR_OK);
    // The set is ordered, so freed is counter 1, and it is the only number left for the next
    // opening.
    EXPECT_EQ(Open(kRo, &appA_), freed);  // the one number free again
}

TEST_F(SessionTest, Handles_skip_those_another_slot_with_the_same_id_uses) {
    CK_SESSION_HANDLE h = 0;
    // Counter 1 counts as taken by another slot with the same id, so OpenSession passes over it
    // and gives counter 2.
    auto takenByOther = [](CK_SESSION_HANDLE c) { return c == ((4096ul << 16) | 1); };
    ASSERT_EQ(slot_.OpenSession(kRo, nullptr, nullptr, &h, takenByOther), CKR_OK);
    EXPECT_EQ(h, (4096ul << 16) | 2);
}

TEST(SessionFind, Cursor_hands_out_the_handles_in_pieces) {
    Session s(1, 0, kRo, nullptr, nullptr);
    const CK_OBJECT_HANDLE found[] = {11, 12, 13, 14, 15};
    s.FindInit(found, 5);
    EXPECT_TRUE(s.IsFindActive());
    std::vector<CK_ULONG> pieces;
    std::vector<CK_OBJECT_HANDLE> all;
    // Asking for 2 at a time over 5 handles gives 2, 2, 1, and then 0 once the cursor is used up.
    for (int i = 0; i < 4; ++i) {
        CK_OBJECT_HANDLE out[2] = {0, 0};
        CK_ULONG count = 2;
        s.FindNext(out, &count);
        pieces.push_back(count);
        all.insert(all.end(), out, out + count);
    }
    EXPECT_EQ(pieces, (std::vector<CK_ULONG>{2, 2, 1, 0}));
    EXPECT_EQ(all, (std::vector<CK_OBJECT_HANDLE>{11, 12, 13, 14, 15}));
    s.FindFinal();
    EXPECT_FALSE(s.IsFindActive());
    // A null result array with a count of 3 must still give nothing, not read from the null
    // pointer.
    s.FindInit(nullptr, 3);
    CK_ULONG count = 2;
    CK_OBJECT_HANDLE out[2];
    s.FindNext(out, &count);
    EXPECT_EQ(count, 0u);
}

}  // namespace
