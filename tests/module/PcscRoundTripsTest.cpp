// The PC/SC calls the module makes beside its card commands: each is a round
// trip to the smart-card service. A call looks at all readers in one PC/SC
// call; work on the host makes none; what stays the same while a connection
// lasts (the reader's features, the card's answer-to-reset) is asked once;
// and no call makes more than one PC/SC call without a card command, beside
// the transaction of those that need one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "module/LookContexts.h"
#include "sim/images/Images.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/PinPadReader.h"

namespace {

class PcscRoundTripsTest : public LoginFixture {
protected:
    // porvid-z3 in "Reader A" (slot 5), another card in "Reader B" and a
    // configured reader that is not attached; the user logged in. No
    // monitor thread adds its PC/SC calls to the calls' own.
    void StartWithThreeSlots(const std::string& kind = "porvid-z3") {
        Stop();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues(
            "\"Reader A\"=dword:00000005\r\n\"Reader C\"=dword:00000007\r\n\"Threading\"=\"false\"\r\n"));
        Readers().AddReader(kReader);
        Readers().AddReader("Reader B");
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard(kind));
        Readers().InsertCard(kReader, card_);
        Readers().InsertCard("Reader B", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z4")));
        SetTestEdition(Edition::Porvid);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        session_ = Open(kRw);
        ASSERT_EQ(C_Login(session_, CKU_USER, Pin("123456"), 6), CKR_OK);
    }
    // PC/SC calls and card commands made by call().
    struct Cost {
        int calls;
        int transmits;
    };
    Cost CostOf(const std::function<void()>& call) {
        const int calls = Readers().PcscCalls();
        const int transmits = Readers().Counters(kReader).transmits + Readers().Counters("Reader B").transmits;
        call();
        return {Readers().PcscCalls() - calls,
                Readers().Counters(kReader).transmits + Readers().Counters("Reader B").transmits - transmits};
    }
    CK_SESSION_HANDLE session_ = 0;
};

// Three slots, one look at their readers: one PC/SC call per call that
// refreshes the slots, and a change in any reader is still seen.
TEST_F(PcscRoundTripsTest, One_look_at_every_reader_per_call) {
    StartWithThreeSlots();
    CK_ULONG count = 0;
    EXPECT_EQ(CostOf([&] { EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK); }).calls, 1);
    EXPECT_EQ(count, 2u);
    Readers().RemoveCard("Reader B");
    EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    Readers().AddReader("Reader C");
    Readers().InsertCard("Reader C", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CostOf([&] { EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK); }).calls, 1);
}

// Digests, encryption and verification on the host: not one PC/SC call.
TEST_F(PcscRoundTripsTest, Work_on_the_host_makes_no_pcsc_call) {
    StartWithThreeSlots();
    const CK_OBJECT_HANDLE publicKey = FirstRsaKey(session_, CKO_PUBLIC_KEY, CKA_ENCRYPT);
    const CK_OBJECT_HANDLE signingKey = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_SIGN);
    const CK_OBJECT_HANDLE verifyingKey = FirstRsaKey(session_, CKO_PUBLIC_KEY, CKA_VERIFY);
    CK_BYTE data[] = "the data", out[512];
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0}, pkcs = {CKM_RSA_PKCS, nullptr, 0},
                 signing = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_ULONG length = sizeof out;
    ASSERT_EQ(C_SignInit(session_, &signing, signingKey), CKR_OK);
    ASSERT_EQ(C_Sign(session_, data, sizeof data, out, &length), CKR_OK);
    const CK_ULONG signatureLength = length;
    const Cost cost = CostOf([&] {
        CK_BYTE digest[32], cryptogram[512];
        CK_ULONG n = sizeof digest;
        EXPECT_EQ(C_DigestInit(session_, &sha256), CKR_OK);
        EXPECT_EQ(C_Digest(session_, data, sizeof data, digest, &n), CKR_OK);
        EXPECT_EQ(C_DigestInit(session_, &sha256), CKR_OK);
        EXPECT_EQ(C_DigestUpdate(session_, data, sizeof data), CKR_OK);
        EXPECT_EQ(C_DigestFinal(session_, digest, &n), CKR_OK);
        n = sizeof cryptogram;
        EXPECT_EQ(C_EncryptInit(session_, &pkcs, publicKey), CKR_OK);
        EXPECT_EQ(C_Encrypt(session_, data, sizeof data, cryptogram, &n), CKR_OK);
        EXPECT_EQ(C_VerifyInit(session_, &signing, verifyingKey), CKR_OK);
        EXPECT_EQ(C_Verify(session_, data, sizeof data, out, signatureLength), CKR_OK);
        EXPECT_EQ(C_VerifyInit(session_, &signing, verifyingKey), CKR_OK);
        EXPECT_EQ(C_VerifyUpdate(session_, data, sizeof data), CKR_OK);
        EXPECT_EQ(C_VerifyFinal(session_, out, signatureLength), CKR_OK);
    });
    EXPECT_EQ(cost.calls, 0);
    EXPECT_EQ(cost.transmits, 0);
}

// (call) -> the PC/SC calls without a card command it makes beside its card
// commands: a call that holds a transaction begins and ends it, and the
// beginning is its look at the card (C_GetTokenInfo's, whose PIN-state
// queries go in one); a call that hands out what the token holds or tells of
// slots looks at every reader in one call; the init steps of signing and
// decryption and a signature's length query look at nothing, and
// C_GenerateRandom's own command is its look. The reader's features and the
// card's answer-to-reset are not asked again.
TEST_F(PcscRoundTripsTest, Each_call_makes_its_transaction_or_one_look_beside_its_card_commands) {
    StartWithThreeSlots();
    CK_OBJECT_HANDLE signingKey = 0, decryptionKey = 0;
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE signingKeys[] = {{CKA_CLASS, &privateKey, sizeof privateKey}, {CKA_SIGN, &yes, 1}};
    CK_BYTE data[] = "the data", out[512], value[4096], cryptogram[256] = {0x01};
    CK_MECHANISM signing = {CKM_SHA256_RSA_PKCS, nullptr, 0}, raw = {CKM_RSA_X_509, nullptr, 0};
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_SESSION_INFO sessionInfo;
    CK_CARD_INFO cardInfo;
    CK_ULONG length = 0;
    CK_SESSION_HANDLE other = 0;
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE certificates[] = {{CKA_CLASS, &certificate, sizeof certificate}};
    CK_OBJECT_HANDLE found[8];
    const struct {
        const char* name;
        std::function<void()> call;
        int withoutCommand;
    } calls[] = {
        {"C_GetSlotList", [&] { C_GetSlotList(CK_FALSE, nullptr, &length); }, 1},
        {"C_GetSlotInfo", [&] { C_GetSlotInfo(kSlot, &slotInfo); }, 1},
        {"C_GetTokenInfo", [&] { C_GetTokenInfo(kSlot, &tokenInfo); }, 2},
        {"C_OpenSession", [&] { C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &other); }, 1},
        {"C_GetSessionInfo", [&] { C_GetSessionInfo(other, &sessionInfo); }, 0},
        {"C_CloseSession", [&] { C_CloseSession(other); }, 0},
        {"C_FindObjectsInit that loads keys", [&] { C_FindObjectsInit(session_, signingKeys, 2); }, 2},
        {"C_FindObjects of keys", [&] { C_FindObjects(session_, &signingKey, 1, &length); }, 1},
        {"C_FindObjectsFinal of keys", [&] { C_FindObjectsFinal(session_); }, 1},
        {"C_FindObjectsInit of loaded objects", [&] { C_FindObjectsInit(session_, certificates, 1); }, 1},
        {"C_FindObjects", [&] { C_FindObjects(session_, found, 8, &length); }, 1},
        {"C_GetAttributeValue", [&] {
             CK_ATTRIBUTE a = {CKA_VALUE, value, sizeof value};
             C_GetAttributeValue(session_, found[0], &a, 1);
         }, 1},
        {"C_FindObjectsFinal", [&] { C_FindObjectsFinal(session_); }, 1},
        {"C_SignInit", [&] { C_SignInit(session_, &signing, signingKey); }, 0},
        {"C_Sign's length query", [&] {
             const Cost cost = CostOf([&] { C_Sign(session_, data, sizeof data, nullptr, &length); });
             EXPECT_EQ(cost.transmits, 0);
             EXPECT_EQ(cost.calls, 0);
         }, 0},
        {"C_Sign", [&] {
             length = sizeof out;
             C_Sign(session_, data, sizeof data, out, &length);
         }, 2},
        {"C_DecryptInit", [&] {
             decryptionKey = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_DECRYPT);
             const Cost cost = CostOf([&] { C_DecryptInit(session_, &raw, decryptionKey); });
             EXPECT_EQ(cost.calls, 0);
         }, 3},
        {"C_Decrypt", [&] {
             length = sizeof out;
             C_Decrypt(session_, cryptogram, sizeof cryptogram, out, &length);
         }, 2},
        {"C_GenerateRandom", [&] { C_GenerateRandom(session_, value, 300); }, 0},
        {"C_GetCardInfo", [&] { C_GetCardInfo(session_, &cardInfo); }, 2},
        {"C_Logout, which resets the card", [&] { C_Logout(session_); }, 1},
        {"C_Login", [&] { C_Login(session_, CKU_USER, Pin("123456"), 6); }, 2},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        const Cost cost = CostOf(c.call);
        EXPECT_EQ(cost.calls - cost.transmits, c.withoutCommand);
        if (std::string(c.name) == "C_FindObjectsInit that loads keys") {
            EXPECT_GT(cost.transmits, 0);
        }
    }
}

// Threads that open and close sessions at once, then the first thread
// alone: each thread looks at the readers on a context of its own, which
// no other thread uses (the service answers each context on a thread of its
// own, which a burst of many callers would keep away from the one left).
// Beyond the contexts kept, a thread takes over one; C_Finalize releases
// them all.
TEST_F(PcscRoundTripsTest, Each_thread_looks_at_the_readers_on_a_context_of_its_own) {
    constexpr int kMost = static_cast<int>(LookContexts::kMostContexts);
    for (const int threads : {8, kMost + 4}) {
        SCOPED_TRACE(threads);
        StartWithThreeSlots();
        const int before = Readers().ContextsAlive();
        std::vector<std::thread> callers;
        std::atomic<int> ready{0};
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back([&] {
                // All run at once: no thread can leave its id to a later one.
                ++ready;
                while (ready < threads) std::this_thread::yield();
                for (int i = 0; i < 20; ++i) {
                    CK_SESSION_HANDLE h = 0;
                    EXPECT_EQ(C_OpenSession(kSlot, kRo, nullptr, nullptr, &h), CKR_OK);
                    EXPECT_EQ(C_CloseSession(h), CKR_OK);
                }
                ++ready;
                while (ready < 2 * threads) std::this_thread::yield();
            });
        }
        for (auto& caller : callers) caller.join();
        C_CloseSession(Open(kRo));
        // The first thread has its context from C_Initialize.
        EXPECT_EQ(Readers().ContextsAlive() - before, std::min(threads, kMost - 1));
        if (threads < kMost) {
            EXPECT_EQ(Readers().MostThreadsLookingOnOneContext(), 1);
        }
        C_Finalize(nullptr);
        EXPECT_EQ(Readers().ContextsAlive(), 0);
    }
}

// C_Initialize with a card in one reader and none in the other: the readers
// are listed once, on one context, and each reader costs at most ten PC/SC
// calls beside the card commands of its detection; so does the card alone.
TEST_F(PcscRoundTripsTest, Initialize_costs_at_most_ten_round_trips_per_reader) {
    const struct {
        const char* name;
        std::vector<std::string> cards;  // one per reader, "" for an empty one
    } cases[] = {
        {"a card and an empty reader", {"porvid-z3", ""}},
        {"two cards", {"porvid-z3", "porvid-z4"}},
        {"one card", {"porvid-z3"}},
        {"one empty reader", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        C_Finalize(nullptr);
        Readers().Clear();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Threading\"=\"false\"\r\n"));
        int transmitsBefore = 0;
        for (std::size_t i = 0; i < c.cards.size(); ++i) {
            const std::string reader = "Reader " + std::to_string(i);
            Readers().AddReader(reader);
            if (!c.cards[i].empty())
                Readers().InsertCard(reader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(c.cards[i])));
        }
        const int calls = Readers().PcscCalls();
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        int transmits = -transmitsBefore;
        for (std::size_t i = 0; i < c.cards.size(); ++i)
            transmits += Readers().Counters("Reader " + std::to_string(i)).transmits;
        const int withoutCommand = Readers().PcscCalls() - calls - transmits;
        EXPECT_LE(withoutCommand, 10 * static_cast<int>(c.cards.size())) << withoutCommand;
        CK_ULONG count = 0;
        EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, static_cast<CK_ULONG>(std::count_if(c.cards.begin(), c.cards.end(),
                                                             [](const std::string& k) { return !k.empty(); })));
    }
}

// A reader with a PIN pad: its feature and property lists are asked once
// while the connection lasts, not at every C_GetTokenInfo.
TEST_F(PcscRoundTripsTest, Reader_features_are_asked_once_per_connection) {
    constexpr std::uint8_t kVerifyPinDirect = 0x06, kTlvProperties = 0x12;
    PinPadReader reader;
    reader.features = {kVerifyPinDirect, kTlvProperties};
    reader.properties = {0x06, 0x01, 0x04, 0x07, 0x01, 0x0C};
    Readers().AddReader(kReader);
    reader.Install(kReader);
    file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n"));
    card_ = std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z3"));
    Readers().InsertCard(kReader, card_);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    const auto asked = [&] {
        return reader.CallsTo(plat::ScardCtlCode(3400)).size() +
               reader.CallsTo(PinPadReader::CodeOf(kTlvProperties)).size();
    };
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
    EXPECT_NE(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
    const std::size_t once = asked();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(C_GetTokenInfo(kSlot, &info), CKR_OK);
        EXPECT_NE(info.flags & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
    }
    EXPECT_EQ(asked(), once);
    C_Finalize(nullptr);
    Readers().SetControlHandler(kReader, nullptr);
}

}  // namespace
