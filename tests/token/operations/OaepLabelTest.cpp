// OAEP with a label (the parameter's source data): a cryptogram made with a
// label decrypts only with the same label, C_Encrypt encodes the label it is
// given, and the module keeps its own copy of it from the init on.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/token/operations/CipherFixture.h"

namespace {

using namespace ciphertest;

// Crypto++'s OAEP with SHA-256 and a label, on the simulator's key.
Bytes PeerEncryptWithLabel(const sim::CardKey& key, const Bytes& data, const std::string& label) {
    // The public key is rebuilt from only the simulator key's modulus and public exponent, so the
    // peer encrypts as any holder of the public key would.
    CryptoPP::RSA::PublicKey publicKey;
    publicKey.Initialize(key.rsa().GetModulus(), key.rsa().GetPublicExponent());
    const CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Encryptor encryptor(publicKey);
    CryptoPP::AutoSeededRandomPool rng;
    // CiphertextLength gives the full cryptogram length for the key, so out is sized before
    // Encrypt writes into it.
    Bytes out(encryptor.CiphertextLength(data.size()));
    // The label goes to Crypto++ as the OAEP encoding parameters. An empty label is passed with
    // length 0, which the cases use for "no label".
    const auto parameters = CryptoPP::MakeParameters(
        CryptoPP::Name::EncodingParameters(),
        CryptoPP::ConstByteArrayParameter(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    // The OAEP seed is drawn from rng, so two cryptograms of the same data and label differ. The
    // tests therefore compare only decrypted data.
    encryptor.Encrypt(rng, data.data(), data.size(), out.data(), parameters);
    return out;
}

// The message, or {} when the cryptogram does not decode with the label.
Bytes PeerDecryptWithLabel(const sim::CardKey& key, const Bytes& cryptogram, const std::string& label) {
    const CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA256>>::Decryptor decryptor(key.rsa());
    CryptoPP::AutoSeededRandomPool rng;
    // MaxPlaintextLength is only an upper bound, so out is trimmed to messageLength once the
    // decoding succeeds.
    Bytes out(decryptor.MaxPlaintextLength(cryptogram.size()));
    const auto parameters = CryptoPP::MakeParameters(
        CryptoPP::Name::EncodingParameters(),
        CryptoPP::ConstByteArrayParameter(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    const CryptoPP::DecodingResult result =
        decryptor.Decrypt(rng, cryptogram.data(), cryptogram.size(), out.data(), parameters);
    // A label that does not match fails the OAEP decoding. The empty result then means "does not
    // decode", which the tests can tell apart because their data is 40 bytes long.
    if (!result.isValidCoding) return {};
    out.resize(result.messageLength);
    return out;
}

// Decrypt and Encrypt each start an OAEP operation with a label and then overwrite the label
// before the single-part call. A result that matches the original label shows that the module
// copied the label at the init.
class OaepLabelTest : public CipherFixture {
protected:
    // An OAEP SHA-256 mechanism whose source data is the label buffer.
    static CK_MECHANISM Mechanism(CK_RSA_PKCS_OAEP_PARAMS& parameter, std::string& label) {
        // An empty label is passed as a null pointer with length 0. The returned mechanism points
        // at parameter, which points into label, so both must outlive every use of the mechanism.
        parameter = CK_RSA_PKCS_OAEP_PARAMS{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED,
                                            label.empty() ? nullptr : label.data(), label.size()};
        return CK_MECHANISM{CKM_RSA_PKCS_OAEP, &parameter, sizeof parameter};
    }
    // The label is taken by value so that it can be overwritten without touching the caller's
    // string. rv receives C_Decrypt's result.
    Bytes Decrypt(CK_OBJECT_HANDLE key, std::string label, const Bytes& cryptogram, CK_RV& rv) {
        CK_RSA_PKCS_OAEP_PARAMS parameter;
        CK_MECHANISM mechanism = Mechanism(parameter, label);
        EXPECT_EQ(C_DecryptInit(session_, &mechanism, key), CKR_OK);
        // The length stays the same and every byte becomes 'X'. A module that kept only the
        // pointer would decrypt with the X label and fail the matching cases.
        label.assign(label.size(), 'X');  // the caller's buffer changes after the init
        // The lambda adapts C_Decrypt on this session to the callback form that Run takes.
        return Run([&](CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return C_Decrypt(session_, in, n, out, length);
        }, cryptogram, &rv);
    }
    Bytes Encrypt(CK_OBJECT_HANDLE key, std::string label, const Bytes& data) {
        CK_RSA_PKCS_OAEP_PARAMS parameter;
        CK_MECHANISM mechanism = Mechanism(parameter, label);
        EXPECT_EQ(C_EncryptInit(session_, &mechanism, key), CKR_OK);
        // As in Decrypt: the peer decodes with "abc" only if C_EncryptInit copied the label.
        label.assign(label.size(), 'X');
        return Run([&](CK_BYTE_PTR in, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return C_Encrypt(session_, in, n, out, length);
        }, data);
    }
};

// (label of the cryptogram, label given to C_DecryptInit) -> decrypted or
// CKR_ENCRYPTED_DATA_INVALID.
TEST_F(OaepLabelTest, Cryptogram_decrypts_only_with_its_own_label) {
    Begin("porvid-z3", Edition::Porvid);
    // The first private key that may decrypt; its simKey gives the peer the matching Crypto++ key.
    const TokenKey key = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT).at(0);
    const Bytes data = Pattern(40);
    const struct {
        const char* encryptedWith;
        const char* decryptedWith;
        bool decrypts;
    } cases[] = {
        {"abc", "abc", true},
        {"", "", true},
        {"abc", "", false},
        {"", "abc", false},
        {"abc", "abd", false},
        {"a label of some length, longer than the hash of it", "a label of some length, longer than the hash of it",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encryptedWith) + " / " + c.decryptedWith);
        CK_RV rv = CKR_OK;
        // The peer encrypts with one label and the module decrypts with the other.
        const Bytes got = Decrypt(key.handle, c.decryptedWith, PeerEncryptWithLabel(key.simKey, data, c.encryptedWith), rv);
        // A label mismatch must be reported as CKR_ENCRYPTED_DATA_INVALID and give no plaintext.
        EXPECT_EQ(rv, c.decrypts ? CKR_OK : CKR_ENCRYPTED_DATA_INVALID);
        if (c.decrypts) {
            EXPECT_EQ(sim::ToHex(got), sim::ToHex(data));
        }
    }
}

TEST_F(OaepLabelTest, Encryption_encodes_the_label_it_is_given) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey key = Keys(CKO_PUBLIC_KEY, CKA_ENCRYPT).at(0);
    const Bytes data = Pattern(40);
    const Bytes cryptogram = Encrypt(key.handle, "abc", data);
    EXPECT_EQ(sim::ToHex(PeerDecryptWithLabel(key.simKey, cryptogram, "abc")), sim::ToHex(data));
    // Decoding with the empty label fails, which shows that "abc" was encoded and not dropped.
    EXPECT_TRUE(PeerDecryptWithLabel(key.simKey, cryptogram, "").empty());
}

TEST_F(OaepLabelTest, Label_length_without_the_label_is_an_invalid_parameter) {
    Begin("porvid-z3", Edition::Porvid);
    const TokenKey privateKey = Keys(CKO_PRIVATE_KEY, CKA_DECRYPT).at(0);
    const TokenKey publicKey = Keys(CKO_PUBLIC_KEY, CKA_ENCRYPT).at(0);
    // A length of 3 with a null label pointer must be refused at the init, in both directions.
    CK_RSA_PKCS_OAEP_PARAMS parameter{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 3};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &parameter, sizeof parameter};
    EXPECT_EQ(C_DecryptInit(session_, &mechanism, privateKey.handle), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(C_EncryptInit(session_, &mechanism, publicKey.handle), CKR_MECHANISM_PARAM_INVALID);
}

}  // namespace
