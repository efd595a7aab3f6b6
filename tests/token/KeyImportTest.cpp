// Key import through C_CreateObject: key pairs written into the positions of
// the card's applications, which the card then signs with, which a new
// detection shows again, and the table of where each kind of template goes
// or why it is refused.
#include <cryptopp/eccrypto.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <functional>

#include "tests/token/KeyImportFixture.h"

namespace keyimport {
namespace {

const Bytes kMessage = sim::FromHex("4B6579732066726F6D206F757473696465");

Bytes Sha(const Bytes& data, std::size_t bits) {
    Bytes digest;
    if (bits == 384) {
        CryptoPP::SHA384 sha;
        digest.resize(sha.DigestSize());
        sha.CalculateDigest(digest.data(), data.data(), data.size());
    } else {
        CryptoPP::SHA256 sha;
        digest.resize(sha.DigestSize());
        sha.CalculateDigest(digest.data(), data.data(), data.size());
    }
    return digest;
}

// Checked with the key's own public half, apart from the module's code.
bool RsaSignatureVerifies(const sim::CardKey& key, const Bytes& signature) {
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Initialize(key.rsa().GetModulus(), key.rsa().GetPublicExponent());
    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier verifier(publicKey);
    return verifier.VerifyMessage(kMessage.data(), kMessage.size(), signature.data(), signature.size());
}

class KeyImportTest : public KeyImportFixture {
protected:
    Bytes Sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        EXPECT_EQ(C_SignInit(session_, &mechanism, key), CKR_OK);
        Bytes signature(1024);
        CK_ULONG length = static_cast<CK_ULONG>(signature.size());
        EXPECT_EQ(C_Sign(session_, const_cast<std::uint8_t*>(kMessage.data()), static_cast<CK_ULONG>(kMessage.size()),
                         signature.data(), &length),
                  CKR_OK);
        signature.resize(length);
        return signature;
    }
    CK_RV Verify(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, Bytes signature) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        EXPECT_EQ(C_VerifyInit(session_, &mechanism, key), CKR_OK);
        return C_Verify(session_, const_cast<std::uint8_t*>(kMessage.data()), static_cast<CK_ULONG>(kMessage.size()),
                        signature.data(), static_cast<CK_ULONG>(signature.size()));
    }
};

// A key pair imported (private half, then public half with the same
// CKA_ID) lands in the expected position; the card signs with the private
// key, and the signature verifies with the key's own public half and with
// the imported public key; a new detection shows the pair again, once, and
// the card still signs with it.
TEST_F(KeyImportTest, Imported_pairs_sign_on_the_card_and_show_again_after_a_new_detection) {
    const struct {
        const char* kind;
        const char* key;
        bool rsa;
        CK_MECHANISM_TYPE mechanism;
        std::size_t hashBits;
        const char* privateLabel;
        const char* publicLabel;
    } kCases[] = {
        {"porvid-z4", "rsa2048-d", true, CKM_SHA256_RSA_PKCS, 256, "PrK.ICC.EX4.RSA", "PuK.ICC.EX4.RSA"},
        {"porvid-z4", "rsa3072-a", true, CKM_SHA256_RSA_PKCS, 256, "PrK.ICC.EX4.RSA", "PuK.ICC.EX4.RSA"},
        {"porvid-z3-ext", "rsa2048-d", true, CKM_SHA256_RSA_PKCS, 256, "Ext. Private Encryption Key 6",
         "Ext. Public Encryption Key 6"},
        {"porvid-z4", "p256-c", false, CKM_ECDSA_SHA256, 256, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
        {"porvid-z4", "bp256-a", false, CKM_ECDSA_SHA256, 256, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
        {"porvid-z4", "p384-a", false, CKM_ECDSA_SHA384, 384, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.key);
        StartKind(c.kind);
        const sim::CardKey key = sim::TestKey(c.key);
        const Bytes id = sim::FromHex("1D0001");
        Template privateHalf = c.rsa ? RsaTemplate(key, true, id) : EcTemplate(key, true, id);
        Template publicHalf = c.rsa ? RsaTemplate(key, false, id) : EcTemplate(key, false, id);
        const CK_OBJECT_HANDLE privateKey = Import(privateHalf);
        const CK_OBJECT_HANDLE publicKey = Import(publicHalf);
        EXPECT_EQ(Label(privateKey), c.privateLabel);
        EXPECT_EQ(Label(publicKey), c.publicLabel);

        const auto signsAndVerifies = [&](CK_OBJECT_HANDLE signer, CK_OBJECT_HANDLE verifier) {
            const Bytes signature = Sign(signer, c.mechanism);
            if (c.rsa)
                EXPECT_TRUE(RsaSignatureVerifies(key, signature));
            else
                EXPECT_TRUE(key.EcdsaVerify(Sha(kMessage, c.hashBits), signature));
            EXPECT_EQ(Verify(verifier, c.mechanism, signature), CKR_OK);
        };
        signsAndVerifies(privateKey, publicKey);

        // The card keeps no CKA_ID for the pair: a new detection finds it by
        // its position's labels, under the same handles.
        Redetect();
        ASSERT_EQ(FindByLabel(c.privateLabel), std::vector<CK_OBJECT_HANDLE>{privateKey});
        ASSERT_EQ(FindByLabel(c.publicLabel), std::vector<CK_OBJECT_HANDLE>{publicKey});
        signsAndVerifies(privateKey, publicKey);
    }
}

}  // namespace
}  // namespace keyimport
