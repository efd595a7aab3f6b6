// A call's card commands go in one PC/SC transaction, so that no other
// application's command comes between them: another application's SELECT or
// MANAGE SECURITY ENVIRONMENT between ours would have the card decipher or
// sign with its key. The steps of signing and decryption take theirs at their
// first command: a length query, answered from the operation under way,
// sends none and makes no PC/SC call at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/AnotherProcess.h"
#include "tests/token/operations/CipherFixture.h"

namespace {

using namespace ciphertest;
using testsupport::AnotherProcess;

constexpr std::uint8_t kPerformSecurityOperation = 0x2A;

class CallTransactionsTest : public CipherFixture {
protected:
    // The commands call() sent, how many of them went outside a transaction
    // of their connection, and how many transactions it began.
    struct Sending {
        int commands;
        int outside;
        int transactions;
    };
    Sending SendingOf(const std::function<void()>& call) {
        const sim::ReaderCounters before = Readers().Counters(kReader);
        call();
        const sim::ReaderCounters after = Readers().Counters(kReader);
        return {after.transmits - before.transmits,
                after.transmitsOutsideTransaction - before.transmitsOutsideTransaction,
                after.beginTransactions - before.beginTransactions};
    }
    Session& OurSession() { return *Slot().Sessions().FindSession(session_); }
};

// (call) -> its card commands all went in one transaction. Each call here
// sends commands: the decryption step that deciphers a whole block, the final
// and one-shot steps of decryption and signing, the PIN states of the token
// information, a PIN change with the login that follows it, and the
// key-directory card's ECDSA verification, which the card does.
TEST_F(CallTransactionsTest, Every_command_of_a_call_goes_in_its_transaction) {
    Begin("porvid-z4", Edition::Porvid);
    const std::vector<TokenKey> keys = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT);
    ASSERT_FALSE(keys.empty());
    const TokenKey& key = keys.front();
    CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0}, sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    const CK_OBJECT_HANDLE signingKey = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_SIGN);
    Bytes cryptogram = *key.simKey.RsaPublicRaw(Pattern(key.bits / 8));
    Bytes out(512);
    CK_ULONG length = 0;
    CK_BYTE data[] = "the data";
    CK_TOKEN_INFO info;
    CK_CARD_INFO cardInfo;
    const auto decryptInit = [&] { ASSERT_EQ(C_DecryptInit(session_, &raw, key.handle), CKR_OK); };
    const auto signInit = [&] { ASSERT_EQ(C_SignInit(session_, &sha256, signingKey), CKR_OK); };
    const struct {
        const char* name;
        std::function<void()> before;  // untimed
        std::function<CK_RV()> call;
        CK_RV expected;
    } calls[] = {
        {"C_DecryptUpdate of a whole block", decryptInit, [&] {
             length = static_cast<CK_ULONG>(out.size());
             return C_DecryptUpdate(session_, cryptogram.data(), static_cast<CK_ULONG>(cryptogram.size()),
                                    out.data(), &length);
         }, CKR_OK},
        // A part shorter than a block waits for the final step, where the
        // card refuses it as a cryptogram.
        {"C_DecryptFinal", [&] {
             decryptInit();
             length = static_cast<CK_ULONG>(out.size());
             ASSERT_EQ(C_DecryptUpdate(session_, cryptogram.data(), 100, out.data(), &length), CKR_OK);
         }, [&] {
             length = static_cast<CK_ULONG>(out.size());
             return C_DecryptFinal(session_, out.data(), &length);
         }, CKR_FUNCTION_FAILED},
        {"C_Decrypt", decryptInit, [&] {
             length = static_cast<CK_ULONG>(out.size());
             return C_Decrypt(session_, cryptogram.data(), static_cast<CK_ULONG>(cryptogram.size()), out.data(),
                              &length);
         }, CKR_OK},
        {"C_Sign", signInit, [&] {
             length = static_cast<CK_ULONG>(out.size());
             return C_Sign(session_, data, sizeof data, out.data(), &length);
         }, CKR_OK},
        {"C_SignFinal", [&] {
             signInit();
             ASSERT_EQ(C_SignUpdate(session_, data, sizeof data), CKR_OK);
         }, [&] {
             length = static_cast<CK_ULONG>(out.size());
             return C_SignFinal(session_, out.data(), &length);
         }, CKR_OK},
        {"C_GetTokenInfo", nullptr, [&] { return C_GetTokenInfo(kSlot, &info); }, CKR_OK},
        {"C_GetCardInfo", nullptr, [&] { return C_GetCardInfo(session_, &cardInfo); }, CKR_OK},
        {"C_SetPIN, and the login with the new PIN", nullptr,
         [&] { return C_SetPIN(session_, Pin("123456"), 6, Pin("654321"), 6); }, CKR_OK},
        {"C_SetPIN back", nullptr, [&] { return C_SetPIN(session_, Pin("654321"), 6, Pin("123456"), 6); }, CKR_OK},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        if (c.before) c.before();
        CK_RV rv = CKR_GENERAL_ERROR;
        const Sending sending = SendingOf([&] { rv = c.call(); });
        EXPECT_EQ(rv, c.expected);
        EXPECT_GT(sending.commands, 0);
        EXPECT_EQ(sending.outside, 0);
        EXPECT_EQ(sending.transactions, 1);
        EXPECT_EQ(Readers().OpenTransactions(kReader), 0);
    }

    // The key-directory card verifies ECDSA signatures itself: SELECT,
    // MANAGE SECURITY ENVIRONMENT and VERIFY DIGITAL SIGNATURE together
    // (here of a signature that the card finds invalid).
    Begin("keydir", Edition::Porvid);
    CK_MECHANISM ecdsa = {CKM_ECDSA_SHA1, nullptr, 0};
    const CK_OBJECT_HANDLE verifying = FirstKey(session_, CKO_PUBLIC_KEY, CKK_EC, CKA_VERIFY);
    ASSERT_NE(verifying, 0u);
    ASSERT_EQ(C_VerifyInit(session_, &ecdsa, verifying), CKR_OK);
    length = 64;
    std::fill_n(out.begin(), length, 0x5A);
    CK_RV rv = CKR_GENERAL_ERROR;
    const Sending sending = SendingOf([&] { rv = C_Verify(session_, data, sizeof data, out.data(), length); });
    EXPECT_EQ(rv, CKR_SIGNATURE_INVALID);
    EXPECT_EQ(sending.commands, 3);
    EXPECT_EQ(sending.outside, 0);
    EXPECT_EQ(sending.transactions, 1);
}

// Another application deciphers with a key of its own on the same card, and
// wants the card just before our DECIPHER, after our SELECT and MANAGE
// SECURITY ENVIRONMENT: it gets the card only once our transaction ends, and
// each application gets what its own key deciphers. So for each step that
// deciphers, the update that fills a block included; and for a signature.
TEST_F(CallTransactionsTest, Another_application_waits_for_the_commands_of_a_step) {
    for (const char* kind : {"porvid-z3-ext", "porvid-z4"}) {
        SCOPED_TRACE(kind);
        Begin(kind, Edition::Porvid);
        const std::vector<TokenKey> keys = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT);
        ASSERT_GE(keys.size(), 2u);
        const TokenKey& mine = keys.front();
        const TokenKey& theirs = keys.back();
        ASSERT_NE(mine.simKey.rsa().GetModulus(), theirs.simKey.rsa().GetModulus());
        const Bytes myPlain = Pattern(mine.bits / 8), theirPlain = Pattern(theirs.bits / 8, 0x41);
        Bytes myCryptogram = *mine.simKey.RsaPublicRaw(myPlain);
        Bytes theirCryptogram = *theirs.simKey.RsaPublicRaw(theirPlain);

        AnotherProcess other(Edition::Porvid, kSlot);
        ASSERT_TRUE(other.Ready());
        testsupport::Template label;
        label.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Text(CKA_LABEL, theirs.label);
        ASSERT_EQ(other.Find(label), std::vector<CK_OBJECT_HANDLE>{theirs.handle});
        CK_MECHANISM raw = {CKM_RSA_X_509, nullptr, 0};
        // The other application's C_Decrypt, when it gets the card.
        Bytes theirResult;
        const auto theyDecrypt = [&] {
            P11Module& m = other.Module();
            Bytes out(512);
            CK_ULONG length = static_cast<CK_ULONG>(out.size());
            if (m.DecryptInit(other.Session(), &raw, theirs.handle) == CKR_OK &&
                m.Decrypt(other.Session(), theirCryptogram.data(), static_cast<CK_ULONG>(theirCryptogram.size()),
                          out.data(), &length) == CKR_OK)
                theirResult.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
        };

        const struct {
            const char* name;
            std::function<CK_RV(Bytes& out, CK_ULONG& length)> call;
        } steps[] = {
            {"C_DecryptUpdate of a whole block", [&](Bytes& out, CK_ULONG& length) {
                 EXPECT_EQ(C_DecryptInit(session_, &raw, mine.handle), CKR_OK);
                 return C_DecryptUpdate(session_, myCryptogram.data(), static_cast<CK_ULONG>(myCryptogram.size()),
                                        out.data(), &length);
             }},
            {"C_Decrypt", [&](Bytes& out, CK_ULONG& length) {
                 EXPECT_EQ(C_DecryptInit(session_, &raw, mine.handle), CKR_OK);
                 return C_Decrypt(session_, myCryptogram.data(), static_cast<CK_ULONG>(myCryptogram.size()),
                                  out.data(), &length);
             }},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            theirResult.clear();
            Readers().AnotherApplicationBefore(kReader, kPerformSecurityOperation, theyDecrypt);
            Bytes out(512);
            CK_ULONG length = static_cast<CK_ULONG>(out.size());
            EXPECT_EQ(step.call(out, length), CKR_OK);
            out.resize(length);
            EXPECT_EQ(sim::ToHex(out), sim::ToHex(myPlain));
            EXPECT_EQ(sim::ToHex(theirResult), sim::ToHex(theirPlain));
        }

        // A signature: the other application's decryption waits too, and the
        // signature is our key's.
        const CK_OBJECT_HANDLE signingKey = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_SIGN);
        const TokenKey signer = KeyOf(signingKey);
        CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE data[] = "two applications";
        theirResult.clear();
        Readers().AnotherApplicationBefore(kReader, kPerformSecurityOperation, theyDecrypt);
        ASSERT_EQ(C_SignInit(session_, &sha256, signingKey), CKR_OK);
        Bytes signature(512);
        CK_ULONG length = static_cast<CK_ULONG>(signature.size());
        EXPECT_EQ(C_Sign(session_, data, sizeof data, signature.data(), &length), CKR_OK);
        signature.resize(length);
        CryptoPP::RSA::PublicKey publicKey;
        publicKey.Initialize(signer.simKey.rsa().GetModulus(), signer.simKey.rsa().GetPublicExponent());
        const CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(publicKey);
        EXPECT_TRUE(verifier.VerifyMessage(data, sizeof data, signature.data(), signature.size()));
        EXPECT_EQ(sim::ToHex(theirResult), sim::ToHex(theirPlain));
    }
}

// (call) -> a length query (no output buffer) answers the length with
// CKR_OK and keeps the operation, without a card command and without any
// PC/SC call: no transaction, no look at the card. The call with a buffer of
// that length then does the work.
TEST_F(CallTransactionsTest, A_length_query_makes_no_pcsc_call_and_keeps_the_operation) {
    Begin("porvid-z4", Edition::Porvid);
    const TokenKey decrypting = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT).front();
    const CK_OBJECT_HANDLE signing = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_SIGN);
    const CK_OBJECT_HANDLE recovering = FirstRsaKey(session_, CKO_PRIVATE_KEY, CKA_SIGN_RECOVER);
    ASSERT_NE(recovering, 0u);
    const CK_ULONG signatureLength = static_cast<CK_ULONG>(Attribute(signing, CKA_MODULUS).size());
    const CK_ULONG recoveryLength = static_cast<CK_ULONG>(Attribute(recovering, CKA_MODULUS).size());
    const CK_ULONG block = decrypting.bits / 8;
    Bytes cryptogram = *decrypting.simKey.RsaPublicRaw(Pattern(block));
    CK_MECHANISM sha256 = {CKM_SHA256_RSA_PKCS, nullptr, 0}, raw = {CKM_RSA_X_509, nullptr, 0},
                 iso9796 = {CKM_RSA_9796, nullptr, 0};
    CK_BYTE data[] = "the data";
    const auto signing_ = [](Session& s) { return s.Sign().IsActive(); };
    const auto recovering_ = [](Session& s) { return s.SignRecover().IsActive(); };
    const auto decrypting_ = [](Session& s) { return s.Decrypt().IsActive(); };
    const struct {
        const char* name;
        std::function<void()> init;
        // The step with the buffer and length given.
        std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)> step;
        CK_ULONG length;
        std::function<bool(Session&)> underWay;
        CK_RV withBuffer;
    } cases[] = {
        {"C_Sign", [&] { ASSERT_EQ(C_SignInit(session_, &sha256, signing), CKR_OK); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR n) { return C_Sign(session_, data, sizeof data, out, n); },
         signatureLength, signing_, CKR_OK},
        {"C_SignFinal", [&] {
             ASSERT_EQ(C_SignInit(session_, &sha256, signing), CKR_OK);
             ASSERT_EQ(C_SignUpdate(session_, data, sizeof data), CKR_OK);
         }, [&](CK_BYTE_PTR out, CK_ULONG_PTR n) { return C_SignFinal(session_, out, n); }, signatureLength,
         signing_, CKR_OK},
        {"C_SignRecover", [&] { ASSERT_EQ(C_SignRecoverInit(session_, &iso9796, recovering), CKR_OK); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR n) { return C_SignRecover(session_, data, sizeof data, out, n); },
         recoveryLength, recovering_, CKR_OK},
        {"C_Decrypt", [&] { ASSERT_EQ(C_DecryptInit(session_, &raw, decrypting.handle), CKR_OK); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
             return C_Decrypt(session_, cryptogram.data(), static_cast<CK_ULONG>(cryptogram.size()), out, n);
         }, block, decrypting_, CKR_OK},
        {"C_DecryptUpdate of a whole block", [&] { ASSERT_EQ(C_DecryptInit(session_, &raw, decrypting.handle), CKR_OK); },
         [&](CK_BYTE_PTR out, CK_ULONG_PTR n) {
             return C_DecryptUpdate(session_, cryptogram.data(), static_cast<CK_ULONG>(cryptogram.size()), out, n);
         }, block, decrypting_, CKR_OK},
        // A part shorter than a block waits for the final step, where the
        // card refuses it as a cryptogram.
        {"C_DecryptFinal", [&] {
             ASSERT_EQ(C_DecryptInit(session_, &raw, decrypting.handle), CKR_OK);
             CK_BYTE none[1];
             CK_ULONG n = 0;
             ASSERT_EQ(C_DecryptUpdate(session_, cryptogram.data(), 100, none, &n), CKR_OK);
         }, [&](CK_BYTE_PTR out, CK_ULONG_PTR n) { return C_DecryptFinal(session_, out, n); }, block, decrypting_,
         CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.init();
        CK_ULONG length = 0;
        const int calls = Readers().PcscCalls();
        EXPECT_EQ(c.step(nullptr, &length), CKR_OK);
        EXPECT_EQ(Readers().PcscCalls(), calls);
        EXPECT_EQ(length, c.length);
        EXPECT_TRUE(c.underWay(OurSession()));
        Bytes out(length);
        const Sending sending = SendingOf([&] { EXPECT_EQ(c.step(out.data(), &length), c.withBuffer); });
        EXPECT_GT(sending.commands, 0);
        EXPECT_EQ(sending.outside, 0);
    }
}

}  // namespace
