/*
 * Checks, through the Cryptoki calls, what the module reports for a card in the simulated reader:
 * slot and token information, mechanisms, PIN flags, removal and reinsertion, an empty reader, an
 * unknown card and the reader transactions that detection opens. The fixture's Start picks the
 * edition, adds "Reader A" with a vendor name and calls C_Initialize. Insert then puts a simulated
 * card into that reader, and the module sees it at its next call. Tests that loop over cards clear
 * the readers before each pass and call C_Finalize at its end, so the next Start can initialise
 * again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/ModuleState.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

namespace {

// Expected token manufacturerID, exactly 32 characters and blank-padded like the Cryptoki field,
// so it is compared with the whole field rather than a trimmed string.
constexpr const char* kManufacturer = "NORDWALL CHIPWARE SOLUTION AG   ";

class TokenDetectionTest : public ModuleFixture {
protected:
    // Slot ID passed to every slot call; session handles are built from it, as the removal test
    // shows.
    static constexpr CK_SLOT_ID kSlot = 4096;

    // Builds a card of the given kind and places it in "Reader A", which Start must already have
    // added. A null card fails the assertion, which returns from this helper only, and the trace
    // names the kind.
    void Insert(const std::string& kind, sim::CardOptions options = {}) {
        auto card = sim::MakeCard(kind, options);
        ASSERT_NE(card, nullptr) << kind;
        Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(std::move(card)));
    }
    // The edition, the reader and its vendor name are all set up before C_Initialize. The slot's
    // manufacturerID then shows that vendor name padded to 32 characters, as the first test
    // checks.
    void Start(Edition edition) {
        SetTestEdition(edition);
        Readers().AddReader("Reader A");
        const std::string vendor = "Sim Readers Ltd";
        Readers().SetAttribute("Reader A", plat::SCARD_ATTR_VENDOR_NAME, sim::Bytes(vendor.begin(), vendor.end()));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
    // Uses the two-call pattern: a call with a null buffer gives the count, and a second call
    // fills a vector of that size. With a count of 0 the second call is skipped and an empty list
    // is returned. Failures are EXPECTs, so the caller still gets a list.
    std::vector<CK_MECHANISM_TYPE> Mechanisms() {
        CK_ULONG count = 0;
        EXPECT_EQ(C_GetMechanismList(kSlot, nullptr, &count), CKR_OK);
        std::vector<CK_MECHANISM_TYPE> list(count);
        if (count != 0) {
            EXPECT_EQ(C_GetMechanismList(kSlot, list.data(), &count), CKR_OK);
        }
        return list;
    }
    // Copies a fixed-width, blank-padded field byte for byte. These fields carry no terminating
    // zero, so the size must be given, and trailing blanks stay in the result.
    static std::string Text(const CK_UTF8CHAR* field, std::size_t size) {
        return std::string(reinterpret_cast<const char*>(field), size);
    }
};

// One row of the card table: the card kind, the edition the module runs in, and the expected
// model, mechanism count and CKM_SHA_1 maximum key size.
struct KindCase {
    const char* kind;
    Edition edition;
    // Null means the model is not checked, as in the Vemo ECC row.
    const char* model;
    // Expected size of the list that Mechanisms() returns; 0 for the rvx-z3 row.
    std::size_t mechanisms;
    CK_ULONG rsaMax;  // CKM_SHA_1's maximum key size, 0 when not listed
};

// Card kind in the reader of its edition -> model, mechanism count, key sizes.
const KindCase kKinds[] = {
    {"porvid-z3", Edition::Porvid, "ZEMA 3.0 Porvid ", 19, 2048},
    {"porvid-z4", Edition::Porvid, "ZEMA 3.0 Porvid ", 26, 3072},
    {"mavik-z3", Edition::Porvid, "ZEMA 3.0 Mavik  ", 19, 2048},
    {"mavik-z4", Edition::Porvid, "ZEMA 4.0 Mavik  ", 26, 3072},
    {"porvid-z3-full", Edition::Porvid, "ZEMA 3.0 Porvid ", 19, 2048},
    {"porvid-z3-ext", Edition::Porvid, "ZEMA 3.0 Porvid ", 19, 2048},
    {"porvid-ecc", Edition::Porvid, "ZEMA ECC Card   ", 9, 521},
    {"porvid-ecc2", Edition::Porvid, "ZEMA ECC Card   ", 9, 521},
    {"porvid-ecc13", Edition::Porvid, "ZEMA ECC Card   ", 9, 521},
    {"keydir", Edition::Porvid, "KVD Sicherheitsk", 18, 2048},
    {"rvx-z4", Edition::RVX, "ZEMA 4.0 PV Plus", 24, 3072},
    {"rvx-z3", Edition::RVX, "ZEMA 4.0 PV Plus", 0, 0},
    {"vemo-ecc", Edition::Vemo, nullptr, 9, 256},
};

TEST_F(TokenDetectionTest, Each_card_kind_gives_its_token_information_and_mechanisms) {
    for (const auto& c : kKinds) {
        SCOPED_TRACE(c.kind);
        // Each pass starts with no readers, so Start can add "Reader A" again.
        Readers().Clear();
        Start(c.edition);
        Insert(c.kind);

        CK_SLOT_INFO slotInfo;
        ASSERT_EQ(C_GetSlotInfo(kSlot, &slotInfo), CKR_OK);
        // The flags are compared exactly: a present token in a removable hardware slot, with no
        // other bit set.
        EXPECT_EQ(slotInfo.flags, static_cast<CK_FLAGS>(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
        // The slot is the reader's, the token the module maker's.
        EXPECT_EQ(Text(slotInfo.manufacturerID, 32), "Sim Readers Ltd                 ");
        CK_TOKEN_INFO info;
        ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        EXPECT_EQ(Text(info.manufacturerID, 32), kManufacturer);
        if (c.model != nullptr) {
            EXPECT_EQ(Text(info.model, 16), c.model);
        }
        // Label: the identification text (19 hex digits of EF 2F02, or 2FE2 on
        // the key-directory card); serial number: that text from its sixth digit.
        const std::string label = Text(info.label, 32);
        // The 32-character label is a 19-character text starting with 8949017, followed by 13
        // blanks (19 + 13 = 32).
        EXPECT_EQ(label.substr(0, 7), "8949017");
        EXPECT_EQ(label.substr(19), std::string(13, ' '));
        // The serial is 14 characters of the label, from index 5 (the sixth digit) through index
        // 18 (the last digit), padded with two blanks to fill the 16-character field.
        EXPECT_EQ(Text(info.serialNumber, 16), label.substr(5, 14) + "  ");
        EXPECT_GT(info.ulTotalPublicMemory, 0u);
        // The private total is reported equal to the public total, and the free amount never
        // exceeds it.
        EXPECT_EQ(info.ulTotalPrivateMemory, info.ulTotalPublicMemory);
        EXPECT_LE(info.ulFreePublicMemory, info.ulTotalPublicMemory);
        EXPECT_EQ(info.ulMaxPinLen, 24u);
        EXPECT_EQ(info.ulMinPinLen, 6u);
        EXPECT_EQ(info.ulMaxSessionCount, 0xFFFFFFFFu);
        // Every bit of this mask must be set; the other bits are left unchecked here.
        EXPECT_EQ(info.flags & 0x405u, 0x405u);
        EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
        EXPECT_EQ(info.flags & (CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED), 0u);
        EXPECT_EQ(Mechanisms().size(), c.mechanisms);
        // Rows with rsaMax 0 skip the mechanism-info check.
        if (c.rsaMax != 0) {
            CK_MECHANISM_INFO sha1;
            ASSERT_EQ(C_GetMechanismInfo(kSlot, CKM_SHA_1, &sha1), CKR_OK);
            EXPECT_EQ(sha1.ulMaxKeySize, c.rsaMax);
        }
        // Finalizing lets the next pass call C_Initialize again.
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(TokenDetectionTest, Unknown_card_is_present_but_not_recognised) {
    Start(Edition::Porvid);
    Insert("unknown");
    CK_TOKEN_INFO info;
    // The reader holds a card, so the slot counts as holding a present token, yet each token call
    // refuses the card as not recognised.
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_TOKEN_NOT_RECOGNIZED);
    // count is 1 on input as the buffer size and must come back as 1, because the unknown card
    // still counts as present. It is then reused as the out count of the mechanism query.
    CK_ULONG count = 1;
    CK_SLOT_ID present[1];
    EXPECT_EQ(C_GetSlotList(CK_TRUE, present, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(C_GetMechanismList(kSlot, nullptr, &count), CKR_TOKEN_NOT_RECOGNIZED);
    CK_SESSION_HANDLE session;
    EXPECT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_RECOGNIZED);
}

TEST_F(TokenDetectionTest, Removal_and_insertion_are_seen_at_the_next_call_and_end_the_sessions) {
    Start(Edition::Porvid);
    Insert("porvid-z4");
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // The handle carries the slot ID in its upper bits and a counter below: 4096 << 16 =
    // 0x10000000, so the first session is 0x10000001.
    EXPECT_EQ(session, (kSlot << 16) | 1);

    // The removal is noticed at the next call, which reports no token and drops the session that
    // was open.
    Readers().RemoveCard("Reader A");
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_INFO sessionInfo;
    EXPECT_EQ(C_GetSessionInfo(session, &sessionInfo), CKR_SESSION_HANDLE_INVALID);

    // A different card kind in the same reader is detected anew, and its model replaces the old
    // one.
    Insert("keydir");
    ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_EQ(Text(info.model, 16), "KVD Sicherheitsk");
    ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_EQ(session, (kSlot << 16) | 2);  // the counter goes on
}

TEST_F(TokenDetectionTest, Pin_flags_come_from_the_card) {
    Start(Edition::Porvid);
    sim::CardOptions transport;
    transport.transport = true;
    // With the transport option on the card, the token reports the user PIN as still to be changed
    // and not yet initialised.
    Insert("porvid-z4", transport);
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_USER_PIN_TO_BE_CHANGED, 0u);
    EXPECT_EQ(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
}

TEST_F(TokenDetectionTest, Empty_reader_has_no_token) {
    Start(Edition::Vemo);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(C_GetSlotInfo(kSlot, &slotInfo), CKR_OK);
    // With no card inserted, only the removable and hardware flags remain.
    EXPECT_EQ(slotInfo.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_TOKEN_NOT_PRESENT);
    // What detection stored for the empty reader.
    const CK_TOKEN_INFO& stored = State().module.load()->FindSlotById(kSlot)->StoredTokenInfo();
    // Detection still fills stored token information for the empty reader: an "Empty" model, the
    // module's manufacturer and a blank label.
    EXPECT_EQ(Text(stored.model, 16), "Empty           ");
    EXPECT_EQ(Text(stored.manufacturerID, 32), kManufacturer);
    EXPECT_EQ(Text(stored.label, 32), std::string(32, ' '));
}

TEST_F(TokenDetectionTest, Detection_runs_in_one_transaction_that_it_ends) {
    for (const char* kind : {"porvid-z4", "keydir", "unknown"}) {
        SCOPED_TRACE(kind);
        Readers().Clear();
        Start(Edition::Porvid);
        Insert(kind);
        CK_ULONG count = 0;
        ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);  // detects the new card
        const sim::ReaderCounters counters = Readers().Counters("Reader A");
        EXPECT_GE(counters.beginTransactions, 1);
        // Every transaction that was begun has been ended, for a recognised card, the
        // key-directory card and an unknown card alike, and none is left open on the reader.
        EXPECT_EQ(counters.beginTransactions, counters.endTransactions);
        EXPECT_EQ(Readers().OpenTransactions("Reader A"), 0);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(TokenDetectionTest, Calls_on_a_recognised_token_reach_the_slot) {
    Start(Edition::Porvid);
    Insert("porvid-z3");
    CK_SESSION_HANDLE session = 0;
    // This is a read-write session with no login, so its state is the public read-write one.
    ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_SESSION_INFO info;
    ASSERT_EQ(C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    CK_TOKEN_INFO token;
    ASSERT_EQ(C_GetTokenInfo(kSlot, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 1u);
    EXPECT_EQ(token.ulRwSessionCount, 1u);
    EXPECT_EQ(C_CloseSession(session), CKR_OK);
    // Closing the same handle a second time returns CKR_SESSION_CLOSED, not an invalid-handle
    // error.
    EXPECT_EQ(C_CloseSession(session), CKR_SESSION_CLOSED);
    // CloseAllSessions still succeeds when no session is left.
    EXPECT_EQ(C_CloseAllSessions(kSlot), CKR_OK);
    ASSERT_EQ(C_GetTokenInfo(kSlot, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u);
}

TEST_F(TokenDetectionTest, Read_only_setting_write_protects_the_token) {
    // The setting file is created before Start, so it already exists when C_Initialize runs.
    RegistryFile file = RegistryFile::WithValues("\"ReadOnly\"=\"true\"\r\n");
    Start(Edition::Porvid);
    Insert("porvid-z3");
    CK_TOKEN_INFO token;
    ASSERT_EQ(C_GetTokenInfo(kSlot, &token), CKR_OK);
    EXPECT_NE(token.flags & CKF_WRITE_PROTECTED, 0u);
}

TEST_F(TokenDetectionTest, Card_whose_pin_another_application_verified_is_an_initialised_token) {
    // The card is kept as a shared pointer so the test can send a command to it directly. Start is
    // not used here: the reader is added by hand and no vendor name is set.
    auto card = std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3"));
    Readers().AddReader("Reader A");
    Readers().InsertCard("Reader A", card);
    // Another application on the same card verified the user PIN already.
    ASSERT_EQ(sim::ToHex(card->Transmit(sim::FromHex("0020000006313233343536"))), "9000");
    // C_Initialize comes after the command, so detection meets a card whose PIN is already
    // verified. The token must still be reported as initialised and not locked.
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_USER_PIN_INITIALIZED, 0u);
    EXPECT_EQ(info.flags & CKF_USER_PIN_LOCKED, 0u);
}

}  // namespace
