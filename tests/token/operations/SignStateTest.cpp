// The sign state of a session as a table of call sequences: each call's
// result, whether the signature is still under way after it, and how many
// commands went to the card; then the login each step needs, the session
// that a lost security status or a new card takes away, and a key gone
// between the init and the final step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/token/operations/SignTestSupport.h"

namespace {

using namespace signtest;

class SignStateTest : public SignFixture {
protected:
    // A 2048-bit signing key of the kind's card.
    CK_OBJECT_HANDLE SigningKey() {
        for (CK_OBJECT_HANDLE key : Find(CKO_PRIVATE_KEY))
            if (Flag(key, CKA_SIGN) && Slot().Objects().GetKeyLength(key) == 256) return key;
        ADD_FAILURE() << "no 2048-bit signing key";
        return 0;
    }
    CK_RV Init(CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        return C_SignInit(session_, &mechanism, key_);
    }
    // Whether a signature is under way: a length query answers, and keeps it.
    bool Active() {
        CK_ULONG length = 0;
        return C_SignFinal(session_, nullptr, &length) == CKR_OK;
    }
    int Commands() {
        int n = 0;
        for (const auto& line : Readers().Trace(kReader)) n += line.rfind("> ", 0) == 0 ? 1 : 0;
        return n;
    }
    template <std::size_t N>
    void Walk(const Step (&steps)[N]) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            Readers().ClearTrace(kReader);
            EXPECT_EQ(s.call(), s.expected);
            EXPECT_EQ(Commands(), s.commands);
            EXPECT_EQ(Active(), s.activeAfter);
        }
    }

    CK_OBJECT_HANDLE key_ = 0;
    sim::Bytes data_ = sim::Bytes(32, 0x5A);
    sim::Bytes signature_ = sim::Bytes(300);
    CK_ULONG length_ = 0;
};

TEST_F(SignStateTest, Sign_update_and_final_keep_or_end_the_signature) {
    StartLoggedIn("porvid-z3");
    key_ = SigningKey();
    CK_BYTE_PTR data = data_.data();
    CK_BYTE_PTR out = signature_.data();
    sim::Bytes tooMuch(246, 0x11);
    auto sign = [&](CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR buffer, CK_ULONG size) {
        length_ = size;
        return C_Sign(session_, in, n, buffer, &length_);
    };
    auto final = [&](CK_BYTE_PTR buffer, CK_ULONG size) {
        length_ = size;
        return C_SignFinal(session_, buffer, &length_);
    };
    CK_RSA_PKCS_PSS_PARAMS wrongSalt = {CKM_SHA256, CKG_MGF1_SHA256, 20};
    // A signature is 256 bytes; porvid-z3 signs after SELECT and MANAGE
    // SECURITY ENVIRONMENT: three commands.
    const Step steps[] = {
        {"final before any init", [&] { return final(out, 256); }, CKR_OPERATION_NOT_INITIALIZED, false, 0},
        {"update before any init", [&] { return C_SignUpdate(session_, data, 4); }, CKR_OPERATION_NOT_INITIALIZED,
         false, 0},
        {"init", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"update", [&] { return C_SignUpdate(session_, data, 4); }, CKR_OK, true, 0},
        {"update with nothing", [&] { return C_SignUpdate(session_, nullptr, 0); }, CKR_OK, true, 0},
        {"one-shot after update", [&] { return sign(data, 4, out, 256); }, CKR_OPERATION_NOT_INITIALIZED, true, 0},
        {"final, length query", [&] { return final(nullptr, 0); }, CKR_OK, true, 0},
        {"final, short buffer", [&] { return final(out, 255); }, CKR_BUFFER_TOO_SMALL, true, 0},
        {"final without a length", [&] { return C_SignFinal(session_, out, nullptr); }, CKR_ARGUMENTS_BAD, false, 0},
        {"init after a final without a length", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"update after a final without a length", [&] { return C_SignUpdate(session_, data, 4); }, CKR_OK, true, 0},
        {"final", [&] { return final(out, 300); }, CKR_OK, false, 3},
        {"final after the end", [&] { return final(out, 300); }, CKR_OPERATION_NOT_INITIALIZED, false, 0},

        {"init raw PKCS #1", [&] { return Init(CKM_RSA_PKCS); }, CKR_OK, true, 0},
        {"one-shot over the limit", [&] { return sign(tooMuch.data(), 246, out, 256); }, CKR_DATA_LEN_RANGE, true, 0},
        {"one-shot, length query", [&] { return sign(data, 32, nullptr, 0); }, CKR_OK, true, 0},
        {"one-shot, short buffer", [&] { return sign(data, 32, out, 100); }, CKR_BUFFER_TOO_SMALL, true, 0},
        {"one-shot", [&] { return sign(data, 32, out, 256); }, CKR_OK, false, 3},
        {"init raw PKCS #1 again", [&] { return Init(CKM_RSA_PKCS); }, CKR_OK, true, 0},
        {"update to the limit", [&] { return C_SignUpdate(session_, tooMuch.data(), 245); }, CKR_OK, true, 0},
        {"update over the limit", [&] { return C_SignUpdate(session_, data, 1); }, CKR_DATA_LEN_RANGE, false, 0},

        {"init for missing data", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"update with no data behind a length", [&] { return C_SignUpdate(session_, nullptr, 5); },
         CKR_ARGUMENTS_BAD, false, 0},
        {"init for missing data again", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"one-shot with no data behind a length", [&] { return sign(nullptr, 5, out, 256); }, CKR_ARGUMENTS_BAD,
         false, 0},
        {"init for a missing length", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"one-shot without a length", [&] { return C_Sign(session_, data, 32, out, nullptr); }, CKR_ARGUMENTS_BAD,
         false, 0},

        {"init under way", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"update under way", [&] { return C_SignUpdate(session_, data, 4); }, CKR_OK, true, 0},
        {"a new init replaces it", [&] { return Init(CKM_SHA1_RSA_PKCS); }, CKR_OK, true, 0},
        {"one-shot on the new init", [&] { return sign(data, 32, out, 256); }, CKR_OK, false, 3},
        {"init under way once more", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"an init refused for its key keeps it", [&] {
             CK_MECHANISM m = {CKM_SHA256_RSA_PKCS, nullptr, 0};
             return C_SignInit(session_, &m, 0x12345678);
         },
         CKR_KEY_HANDLE_INVALID, true, 0},
        {"an init refused for its mechanism keeps it", [&] { return Init(CKM_RSA_PKCS_PSS); },
         CKR_MECHANISM_INVALID, true, 0},
        {"an init without a mechanism keeps it", [&] { return C_SignInit(session_, nullptr, key_); },
         CKR_ARGUMENTS_BAD, true, 0},
        {"an init refused for its parameter ends it", [&] {
             CK_MECHANISM m = {CKM_SHA256_RSA_PKCS_PSS, &wrongSalt, sizeof wrongSalt};
             return C_SignInit(session_, &m, key_);
         },
         CKR_MECHANISM_PARAM_INVALID, false, 0},

        {"init before the card refuses", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"the card refuses the signature", [&] {
             Readers().InjectFault(kReader, {0x2A, 0x9E, 0x9A, 1, 0x6A80, 0});
             return sign(data, 32, out, 256);
         },
         CKR_FUNCTION_FAILED, false, 3},
        {"init before an empty answer", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"the card answers 9000 without a signature", [&] {
             Readers().InjectFault(kReader, {0x2A, 0x9E, 0x9A, 1, 0x9000, 0});
             return sign(data, 32, out, 256);
         },
         CKR_FUNCTION_FAILED, false, 3},
        {"init before a failed SELECT", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"the card refuses the application", [&] {
             Readers().InjectFault(kReader, {0xA4, 0x04, -1, 1, 0x6A82, 0});
             return sign(data, 32, out, 256);
         },
         CKR_FUNCTION_FAILED, false, 1},
        {"init before a failed environment", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"the card refuses the environment", [&] {
             Readers().InjectFault(kReader, {0x22, 0x41, -1, 1, 0x6A88, 0});
             return sign(data, 32, out, 256);
         },
         CKR_FUNCTION_FAILED, false, 2},
        {"init before the key goes", [&] { return Init(CKM_SHA256_RSA_PKCS); }, CKR_OK, true, 0},
        {"the key is gone at the final step", [&] {
             Slot().Objects().FindBundleByHandle(key_)->DeletePrivateKey();
             return final(out, 256);
         },
         CKR_FUNCTION_FAILED, false, 0},
    };
    Walk(steps);
}

// The init takes the user or the SO; the steps after it only the user.
TEST_F(SignStateTest, Steps_after_the_init_need_the_user) {
    StartLoggedIn("porvid-z3");
    key_ = SigningKey();
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    EXPECT_EQ(Init(CKM_SHA256_RSA_PKCS), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(C_Login(session_, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(sim::images::kSoPin)), 8),
              CKR_OK);
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS), CKR_OK);
    CK_BYTE data[4] = {1, 2, 3, 4};
    CK_BYTE out[256];
    CK_ULONG length = sizeof out;
    Readers().ClearTrace(kReader);
    EXPECT_EQ(C_SignUpdate(session_, data, 4), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(C_SignFinal(session_, out, &length), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(C_Sign(session_, data, 4, out, &length), CKR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(Readers().Trace(kReader).empty());
    // Refused, and still under way: after the SO logs out and the user logs
    // in, the same signature goes on.
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    ASSERT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
    EXPECT_EQ(C_Sign(session_, data, 4, out, &length), CKR_OK);
}

// Status word 6982 to the signature: the key's PIN is no longer verified
// on the card, because another application reset the card or had the PIN's
// verification undone. The module looks at the token again; the session is
// gone with every other session of the slot. Under secure messaging the
// card's status word stays inside the protected answer, whose failure is
// only a failure.
TEST_F(SignStateTest, Lost_security_status_takes_the_sessions_away) {
    // (kind, mechanism, the command that undoes the user PIN's verification
    // or none for a reset, whether the token is looked at again)
    const struct {
        const char* kind;
        CK_MECHANISM_TYPE mechanism;
        const char* unverify;
        bool redetected;
    } kCases[] = {
        {"porvid-z3", CKM_SHA256_RSA_PKCS, nullptr, true},
        {"rvx-z4", CKM_SHA256_RSA_PKCS, nullptr, true},
        {"porvid-ecc", CKM_ECDSA_SHA256, nullptr, true},
        {"vemo-ecc", CKM_ECDSA_SHA256, "0020FF81", true},
        {"vemo-rsa", CKM_SHA256_RSA_PKCS, "0020FF81", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        StartLoggedIn(c.kind);
        const CK_SESSION_HANDLE other = Open(kRo);
        CK_OBJECT_HANDLE key = 0;
        for (CK_OBJECT_HANDLE k : Find(CKO_PRIVATE_KEY)) {
            const auto allowed = AllowedMechanisms(k);
            if (Flag(k, CKA_SIGN) && CardKeyOf(k) &&
                std::find(allowed.begin(), allowed.end(), c.mechanism) != allowed.end()) {
                key = k;
                break;
            }
        }
        ASSERT_NE(key, 0u);
        CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
        ASSERT_EQ(C_SignInit(session_, &mechanism, key), CKR_OK);
        const unsigned detections = Slot().DetectionCount();
        if (c.unverify != nullptr)
            ASSERT_EQ(sim::ToHex(Card().Transmit(sim::FromHex(c.unverify))), "9000");
        else
            Card().Reset();
        CK_BYTE data[4] = {1, 2, 3, 4};
        CK_BYTE out[512];
        CK_ULONG length = sizeof out;
        Readers().ClearTrace(kReader);
        const CK_RV gone = c.redetected ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
        EXPECT_EQ(C_Sign(session_, data, 4, out, &length), c.redetected ? gone : CKR_FUNCTION_FAILED);
        const std::vector<std::string> trace = Readers().Trace(kReader);
        EXPECT_EQ(std::find(trace.begin(), trace.end(), "< 6982") != trace.end(), c.redetected);
        EXPECT_EQ(Slot().DetectionCount(), detections + (c.redetected ? 1 : 0));
        CK_SESSION_INFO info;
        EXPECT_EQ(C_GetSessionInfo(session_, &info), gone);
        EXPECT_EQ(C_GetSessionInfo(other, &info), gone);
    }
}

// A new card between the init and the final step: the token is looked at
// again, which frees the sessions and their signatures.
TEST_F(SignStateTest, A_new_card_between_init_and_final_takes_the_session_away) {
    StartLoggedIn("porvid-z3");
    key_ = SigningKey();
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS), CKR_OK);
    Readers().RemoveCard(kReader);
    Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z3")));
    CK_BYTE out[256];
    CK_ULONG length = sizeof out;
    EXPECT_EQ(C_SignFinal(session_, out, &length), CKR_SESSION_HANDLE_INVALID);
}

// A closed session signs no more.
TEST_F(SignStateTest, A_closed_session_signs_no_more) {
    StartLoggedIn("porvid-z3");
    key_ = SigningKey();
    ASSERT_EQ(Init(CKM_SHA256_RSA_PKCS), CKR_OK);
    ASSERT_EQ(C_CloseSession(session_), CKR_OK);
    CK_BYTE data[4] = {1, 2, 3, 4};
    CK_BYTE out[256];
    CK_ULONG length = sizeof out;
    Readers().ClearTrace(kReader);
    EXPECT_EQ(C_SignFinal(session_, out, &length), CKR_SESSION_CLOSED);
    EXPECT_EQ(C_Sign(session_, data, 4, out, &length), CKR_SESSION_CLOSED);
    EXPECT_EQ(C_SignUpdate(session_, data, 4), CKR_SESSION_CLOSED);
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(C_SignInit(session_, &mechanism, key_), CKR_SESSION_CLOSED);
    EXPECT_TRUE(Readers().Trace(kReader).empty());
}

// With a key that wants its PIN for every use, the user verifies the PIN
// again while a signature or a signature with recovery is under way, and
// only then.
TEST_F(SignStateTest, Context_login_is_taken_only_while_a_signature_is_under_way) {
    for (const char* kind : {"vemo-ecc", "vemo-rsa"}) {
        SCOPED_TRACE(kind);
        StartLoggedIn(kind);
        CK_OBJECT_HANDLE key = 0;
        for (CK_OBJECT_HANDLE k : Find(CKO_PRIVATE_KEY))
            if (Flag(k, CKA_ALWAYS_AUTHENTICATE) && Flag(k, CKA_SIGN)) key = k;
        ASSERT_NE(key, 0u);
        EXPECT_EQ(C_Login(session_, CKU_CONTEXT_SPECIFIC, UserPin(), 6), CKR_OPERATION_NOT_INITIALIZED);
        const auto allowed = AllowedMechanisms(key);
        CK_MECHANISM mechanism = {allowed.front(), nullptr, 0};
        ASSERT_EQ(C_SignInit(session_, &mechanism, key), CKR_OK);
        EXPECT_EQ(C_Login(session_, CKU_CONTEXT_SPECIFIC, UserPin(), 6), CKR_OK);
        CK_BYTE data[32] = {};
        CK_BYTE out[512];
        CK_ULONG length = sizeof out;
        EXPECT_EQ(C_Sign(session_, data, sizeof data, out, &length), CKR_OK);
        EXPECT_EQ(C_Login(session_, CKU_CONTEXT_SPECIFIC, UserPin(), 6), CKR_OPERATION_NOT_INITIALIZED);
        if (Flag(key, CKA_SIGN_RECOVER) && CardKeyOf(key)->type() == sim::CardKey::Type::Rsa) {
            CK_MECHANISM recovery = {CKM_RSA_9796, nullptr, 0};
            ASSERT_EQ(C_SignRecoverInit(session_, &recovery, key), CKR_OK);
            EXPECT_EQ(C_Login(session_, CKU_CONTEXT_SPECIFIC, UserPin(), 6), CKR_OK);
        }
    }
}

}  // namespace
