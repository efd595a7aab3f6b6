// Signing through the Cryptoki interface on every simulated card kind with
// its edition's module: every mechanism that the token lists for signing,
// with every private key that allows it, gives a signature that Crypto++
// verifies with the card's own key.
#include <gtest/gtest.h>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>

#include <functional>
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

// The ECDSA cards: a key listed with CKA_SIGN true signs with every
// mechanism the token lists for it and the key allows, whatever search
// listed it and whatever the session did since: a search for CKA_SIGN alone,
// one for the class, key type and CKA_SIGN, one for each certificate's
// CKA_ID; signing in another session of the application; after a logout and
// a new login; after a key derivation with every key that derives.
TEST_F(SignTest, Keys_listed_for_signing_sign_however_they_were_listed) {
    const CK_BBOOL yes = CK_TRUE;
    const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, certificateClass = CKO_CERTIFICATE;
    const CK_KEY_TYPE ec = CKK_EC;
    const auto search = [this](std::vector<CK_ATTRIBUTE> templ) {
        EXPECT_EQ(C_FindObjectsInit(session_, templ.data(), static_cast<CK_ULONG>(templ.size())), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(64);
        CK_ULONG count = 0;
        EXPECT_EQ(C_FindObjects(session_, found.data(), static_cast<CK_ULONG>(found.size()), &count), CKR_OK);
        EXPECT_EQ(C_FindObjectsFinal(session_), CKR_OK);
        found.resize(count);
        return found;
    };
    const auto bySign = [&] { return search({{CKA_SIGN, const_cast<CK_BBOOL*>(&yes), 1}}); };
    const struct {
        const char* how;
        std::function<std::vector<CK_OBJECT_HANDLE>()> list;
    } kListings[] = {
        {"a search for CKA_SIGN", bySign},
        {"a search for the class, key type and CKA_SIGN",
         [&] {
             return search({{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&privateClass), sizeof privateClass},
                            {CKA_KEY_TYPE, const_cast<CK_KEY_TYPE*>(&ec), sizeof ec},
                            {CKA_SIGN, const_cast<CK_BBOOL*>(&yes), 1}});
         }},
        {"searches for each certificate's CKA_ID",
         [&] {
             std::vector<CK_OBJECT_HANDLE> keys;
             for (CK_OBJECT_HANDLE certificate :
                  search({{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&certificateClass), sizeof certificateClass}})) {
                 Bytes id = Attribute(certificate, CKA_ID);
                 for (CK_OBJECT_HANDLE object : search({{CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}}))
                     if (std::find(keys.begin(), keys.end(), object) == keys.end()) keys.push_back(object);
             }
             return keys;
         }},
        {"a search, then another session of the application",
         [&] {
             const std::vector<CK_OBJECT_HANDLE> keys = bySign();
             session_ = Open(kRw);
             return keys;
         }},
        {"a search, then a logout and a new login",
         [&] {
             const std::vector<CK_OBJECT_HANDLE> keys = bySign();
             EXPECT_EQ(C_Logout(session_), CKR_OK);
             EXPECT_EQ(C_Login(session_, CKU_USER, UserPin(), 6), CKR_OK);
             return keys;
         }},
        {"a search, then key derivations",
         [&] {
             const std::vector<CK_OBJECT_HANDLE> keys = bySign();
             for (CK_OBJECT_HANDLE key : Find(CKO_PRIVATE_KEY)) {
                 if (!Flag(key, CKA_DERIVE)) continue;
                 const Bytes curveOid = Attribute(key, CKA_EC_PARAMS);
                 CryptoPP::OID curve;
                 CryptoPP::ArraySource source(curveOid.data(), curveOid.size(), true);
                 curve.BERDecode(source);
                 CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(curve);
                 CryptoPP::AutoSeededRandomPool rng;
                 Bytes peerKey(dh.PrivateKeyLength()), point(dh.PublicKeyLength());
                 dh.GenerateKeyPair(rng, peerKey.data(), point.data());
                 CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(point.size()), point.data()};
                 CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
                 CK_OBJECT_HANDLE derived = 0;
                 EXPECT_EQ(C_DeriveKey(session_, &mechanism, key, nullptr, 0, &derived), CKR_OK);
             }
             return keys;
         }},
    };
    for (const char* kind : {"keydir", "porvid-ecc"}) {
        SCOPED_TRACE(kind);
        for (const auto& listing : kListings) {
            SCOPED_TRACE(listing.how);
            StartLoggedIn(kind);
            const auto mechanisms = Mechanisms(CKF_SIGN);
            std::size_t signers = 0;
            for (CK_OBJECT_HANDLE key : listing.list()) {
                if (!Flag(key, CKA_SIGN)) continue;
                SCOPED_TRACE(testing::Message() << "key " << std::hex << key);
                ++signers;
                const std::vector<CK_MECHANISM_TYPE> allowed = AllowedMechanisms(key);
                const std::optional<sim::CardKey> cardKey = CardKeyOf(key);
                ASSERT_TRUE(cardKey.has_value());
                const CK_ULONG bits = 8 * Slot().Objects().GetKeyLength(key);
                std::size_t signedWith = 0;
                for (const auto& [type, info] : mechanisms) {
                    if (std::find(allowed.begin(), allowed.end(), type) == allowed.end()) continue;
                    if (bits < info.ulMinKeySize || bits > info.ulMaxKeySize) continue;
                    SCOPED_TRACE(testing::Message() << "mechanism " << std::hex << type);
                    CK_MECHANISM mechanism = {type, nullptr, 0};
                    sim::Bytes signature;
                    ASSERT_EQ(SignOnce(mechanism, key, DataFor(type, kMessage), signature), CKR_OK);
                    EXPECT_TRUE(VerifiedIndependently(*cardKey, type, kMessage, signature));
                    ++signedWith;
                }
                EXPECT_GT(signedWith, 0u);
            }
            EXPECT_GT(signers, 0u);
        }
    }
}

// Handles are made from where a key lives on the card, the same in every
// process; but the token knows a key only once it has read it: at detection
// on the key-directory card, at the first search that asks for it on the
// cards whose keys are read then (the ECC card among them). Until then a
// signature's init, which sends nothing to the card, finds no key there.
TEST_F(SignTest, A_key_is_known_to_signing_once_the_token_has_read_it) {
    const struct {
        const char* kind;
        CK_OBJECT_HANDLE key;
        CK_RV beforeASearch;
    } kCases[] = {
        {"keydir", 0x7F920381, CKR_OK},
        {"porvid-ecc", 0xDF020380, CKR_KEY_HANDLE_INVALID},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        StartLoggedIn(c.kind);
        CK_MECHANISM mechanism = {CKM_ECDSA, nullptr, 0};
        EXPECT_EQ(C_SignInit(session_, &mechanism, c.key), c.beforeASearch);
        Find(CKO_PRIVATE_KEY);
        const Bytes digest = DataFor(CKM_ECDSA, kMessage);
        sim::Bytes signature;
        EXPECT_EQ(SignOnce(mechanism, c.key, digest, signature), CKR_OK);
    }
}

}  // namespace
