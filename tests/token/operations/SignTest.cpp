// Signing through the Cryptoki interface on every simulated card kind with
// its edition's module: every mechanism that the token lists for signing,
// with every private key that allows it, gives a signature that Crypto++
// verifies with the card's own key.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/token/operations/SignTestSupport.h"

namespace {

using namespace signtest;

class SignTest : public SignFixture {};

const sim::Bytes kMessage = sim::FromHex("54686520717569636B2062726F776E20666F78206A756D7073206F766572");

TEST_F(SignTest, Every_listed_mechanism_signs_with_every_key_that_allows_it) {
    const std::set<CK_MECHANISM_TYPE> kRsa = {CKM_RSA_PKCS,           CKM_RSA_X_509,           CKM_SHA1_RSA_PKCS,
                                              CKM_RIPEMD160_RSA_PKCS, CKM_SHA256_RSA_PKCS,     CKM_SHA384_RSA_PKCS,
                                              CKM_SHA512_RSA_PKCS,    CKM_SHA1_RSA_PKCS_PSS,   CKM_SHA256_RSA_PKCS_PSS,
                                              CKM_SHA384_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS};
    std::set<CK_MECHANISM_TYPE> rsaAndEc = kRsa;
    rsaAndEc.insert({CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512});
    const std::set<CK_MECHANISM_TYPE> kEc = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256};
    const std::set<CK_MECHANISM_TYPE> kVemoRsa = {CKM_RSA_PKCS,        CKM_SHA1_RSA_PKCS,   CKM_RIPEMD160_RSA_PKCS,
                                                  CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS};
    // (kind, the mechanisms that sign with some key of it)
    const struct {
        const char* kind;
        std::set<CK_MECHANISM_TYPE> signedWith;
    } kKinds[] = {
        {"porvid-z3", kRsa},
        {"porvid-z3-full", kRsa},
        {"porvid-z4", rsaAndEc},
        {"porvid-ecc", kEc},
        {"porvid-ecc2", kEc},
        {"porvid-ecc13", kEc},
        {"mavik-z3", kRsa},
        {"mavik-z4", rsaAndEc},
        {"keydir", {CKM_ECDSA, CKM_ECDSA_SHA1}},
        {"rvx-z4", rsaAndEc},
        {"vemo-rsa", kVemoRsa},
        {"vemo-ecc", kEc},
    };
    std::set<std::string> refusedForSize;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.kind);
        StartLoggedIn(k.kind);
        const auto mechanisms = Mechanisms(CKF_SIGN);
        std::set<CK_MECHANISM_TYPE> signedWith;
        for (CK_OBJECT_HANDLE key : Find(CKO_PRIVATE_KEY)) {
            if (!Flag(key, CKA_SIGN)) continue;
            SCOPED_TRACE(testing::Message() << "key " << std::hex << key);
            const std::vector<CK_MECHANISM_TYPE> allowed = AllowedMechanisms(key);
            const std::optional<sim::CardKey> cardKey = CardKeyOf(key);
            if (!cardKey) {
                // A key that only its description shows: the card refuses to
                // set it, and nothing is signed.
                CK_MECHANISM mechanism = {allowed.empty() ? CKM_SHA256_RSA_PKCS : allowed.front(), nullptr, 0};
                sim::Bytes signature;
                if (!IsPss(mechanism.mechanism)) {
                    EXPECT_EQ(SignOnce(mechanism, key, kMessage, signature), CKR_FUNCTION_FAILED);
                }
                continue;
            }
            const CK_ULONG bits = 8 * Slot().Objects().GetKeyLength(key);
            for (const auto& [type, info] : mechanisms) {
                if (std::find(allowed.begin(), allowed.end(), type) == allowed.end()) continue;
                if (bits < info.ulMinKeySize || bits > info.ulMaxKeySize) continue;
                SCOPED_TRACE(testing::Message() << "mechanism " << std::hex << type);
                CK_RSA_PKCS_PSS_PARAMS pss = PssParamsFor(type);
                CK_MECHANISM mechanism = {type, nullptr, 0};
                if (IsPss(type)) mechanism = {type, &pss, sizeof pss};
                // SHA-512 PSS with its salt does not fit a 1024-bit key
                // (64 + 64 + 2 bytes): refused at the init, before any card
                // command, and nothing stays under way.
                if (type == CKM_SHA512_RSA_PKCS_PSS && bits < 1040) {
                    const int transmits = Readers().Counters(kReader).transmits;
                    EXPECT_EQ(C_SignInit(session_, &mechanism, key), CKR_KEY_SIZE_RANGE);
                    CK_ULONG size = 0;
                    EXPECT_EQ(C_SignFinal(session_, nullptr, &size), CKR_OPERATION_NOT_INITIALIZED);
                    EXPECT_EQ(Readers().Counters(kReader).transmits, transmits);
                    refusedForSize.insert(k.kind);
                    continue;
                }
                const sim::Bytes data = DataFor(type, kMessage);
                for (bool inParts : {false, true}) {
                    sim::Bytes signature;
                    ASSERT_EQ(SignOnce(mechanism, key, data, signature, inParts), CKR_OK);
                    EXPECT_TRUE(VerifiedIndependently(*cardKey, type, kMessage, signature));
                    signedWith.insert(type);
                }
            }
        }
        EXPECT_EQ(signedWith, k.signedWith);
    }
    // The 1024-bit keys that allow SHA-512 PSS.
    EXPECT_FALSE(refusedForSize.empty());
}

}  // namespace
