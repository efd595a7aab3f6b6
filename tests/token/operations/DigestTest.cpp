// Digesting through the Cryptoki interface: every hash the token lists, in
// one call or in parts, the length rules that keep the operation, the login
// each step needs, and the faults that end it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/ModuleState.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

namespace {

constexpr CK_SLOT_ID kSlot = 4096;

class DigestTest : public ModuleFixture {
protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        Readers().AddReader("Reader A");
        Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_), CKR_OK);
    }
    // Logs the session's application in as C_Login does.
    static void LogIn(CK_USER_TYPE who) { State().module.load()->FindSlotById(kSlot)->Sessions().LoginApplication(nullptr, who); }
    CK_RV Init(CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        return C_DigestInit(session_, &mechanism);
    }
    CK_SESSION_HANDLE session_ = 0;
};

std::string Hex(const CK_BYTE* bytes, CK_ULONG length) { return sim::ToHex(sim::Bytes(bytes, bytes + length)); }

// (mechanism, digest of "abc"), the published test vectors
const struct {
    CK_MECHANISM_TYPE type;
    const char* abc;
} kHashes[] = {
    {CKM_SHA_1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {CKM_RIPEMD160, "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
    {CKM_SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {CKM_SHA384,
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {CKM_SHA512,
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
     "454D4423643CE80E2A9AC94FA54CA49F"},
};

TEST_F(DigestTest, Every_listed_hash_digests_in_one_call_and_in_parts) {
    LogIn(CKU_USER);
    CK_BYTE abc[] = {'a', 'b', 'c'};
    for (const auto& h : kHashes) {
        SCOPED_TRACE(h.type);
        const CK_ULONG size = static_cast<CK_ULONG>(std::string(h.abc).size() / 2);
        ASSERT_EQ(Init(h.type), CKR_OK);
        CK_BYTE out[64];
        CK_ULONG length = 0;
        // A length query keeps the operation; the call is then repeated.
        ASSERT_EQ(C_Digest(session_, abc, 3, nullptr, &length), CKR_OK);
        EXPECT_EQ(length, size);
        length = size - 1;
        ASSERT_EQ(C_Digest(session_, abc, 3, out, &length), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, size);
        ASSERT_EQ(C_Digest(session_, abc, 3, out, &length), CKR_OK);
        EXPECT_EQ(Hex(out, length), h.abc);
        EXPECT_EQ(C_Digest(session_, abc, 3, out, &length), CKR_OPERATION_NOT_INITIALIZED);  // ended

        ASSERT_EQ(Init(h.type), CKR_OK);
        ASSERT_EQ(C_DigestUpdate(session_, abc, 1), CKR_OK);
        ASSERT_EQ(C_DigestUpdate(session_, nullptr, 0), CKR_OK);  // nothing to hash
        ASSERT_EQ(C_DigestUpdate(session_, abc + 1, 2), CKR_OK);
        EXPECT_EQ(C_Digest(session_, abc, 3, out, &length), CKR_OPERATION_NOT_INITIALIZED);  // not after parts
        length = 0;
        ASSERT_EQ(C_DigestFinal(session_, nullptr, &length), CKR_OK);
        EXPECT_EQ(length, size);
        ASSERT_EQ(C_DigestFinal(session_, out, &length), CKR_OK);
        EXPECT_EQ(Hex(out, length), h.abc);
        EXPECT_EQ(C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    }
}

TEST_F(DigestTest, Steps_need_their_login_and_a_listed_hash) {
    EXPECT_EQ(Init(CKM_SHA256), CKR_USER_NOT_LOGGED_IN);
    LogIn(CKU_SO);  // the init accepts the SO, the steps after it only the user
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    CK_BYTE data[4] = {};
    EXPECT_EQ(C_DigestUpdate(session_, data, 4), CKR_USER_NOT_LOGGED_IN);
    State().module.load()->FindSlotById(kSlot)->Sessions().LogoutApplication(nullptr);
    LogIn(CKU_USER);
    EXPECT_EQ(Init(CKM_MD5), CKR_MECHANISM_INVALID);
    EXPECT_EQ(Init(CKM_SHA256_RSA_PKCS), CKR_MECHANISM_INVALID);  // listed, but not a hash
    EXPECT_EQ(C_DigestInit(session_, nullptr), CKR_ARGUMENTS_BAD);
    // A refused init leaves the digest under way as it was.
    CK_ULONG length = 0;
    EXPECT_EQ(C_DigestFinal(session_, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 32u);
    CK_BYTE out[32];
    ASSERT_EQ(C_DigestFinal(session_, out, &length), CKR_OK);
    EXPECT_EQ(C_DigestFinal(session_, nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(DigestTest, Missing_data_or_length_pointer_ends_the_digest) {
    LogIn(CKU_USER);
    CK_BYTE out[32];
    CK_ULONG length = sizeof out;
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    EXPECT_EQ(C_DigestUpdate(session_, nullptr, 5), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    EXPECT_EQ(C_Digest(session_, nullptr, 5, out, &length), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    // So does a missing length pointer, at the final step and the one-shot.
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    ASSERT_EQ(C_DigestUpdate(session_, out, 4), CKR_OK);
    EXPECT_EQ(C_DigestFinal(session_, out, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    EXPECT_EQ(C_Digest(session_, out, 4, out, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_DigestFinal(session_, out, &length), CKR_OPERATION_NOT_INITIALIZED);
    // An empty message has its hash.
    ASSERT_EQ(Init(CKM_SHA256), CKR_OK);
    ASSERT_EQ(C_Digest(session_, nullptr, 0, out, &length), CKR_OK);
    EXPECT_EQ(Hex(out, length), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

}  // namespace
