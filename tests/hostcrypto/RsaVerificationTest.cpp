// RSA signature verification against signatures that openssl made:
// PKCS #1 v1.5 with every hash, PSS with every hash and MGF1 hash (the MGF1
// hash of the parameter, not the message hash), raw RSA, and what must not
// verify.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

// The hash that each signing mechanism hashes with.
CK_MECHANISM_TYPE HashOfMechanism(CK_MECHANISM_TYPE mechanism) {
    // Each row pairs a signing mechanism with the hash it signs over. The lookup scans the table
    // in order and returns the first match.
    struct Row {
        CK_MECHANISM_TYPE mechanism, hashAlg;
    };
    static const Row kRows[] = {
        {CKM_SHA1_RSA_PKCS, CKM_SHA_1},          {CKM_RIPEMD160_RSA_PKCS, CKM_RIPEMD160},
        {CKM_SHA256_RSA_PKCS, CKM_SHA256},       {CKM_SHA384_RSA_PKCS, CKM_SHA384},
        {CKM_SHA512_RSA_PKCS, CKM_SHA512},       {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256},   {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384},
        {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512},
    };
    // A mechanism missing from the table throws std::invalid_argument. Verify can therefore only
    // be used with these nine mechanisms; the refusal test calls VerifyRsaSignature directly for
    // CKM_SHA224_RSA_PKCS and the others.
    for (const Row& row : kRows)
        if (row.mechanism == mechanism) return row.hashAlg;
    throw std::invalid_argument("no hash");
}

// The MGF1 variant over a hash.
CK_RSA_PKCS_MGF_TYPE MgfOf(CK_MECHANISM_TYPE hashAlg) {
    // SHA-1, SHA-256 and SHA-384 map to their own MGF1 variant. Every other hash, RIPEMD-160 as
    // much as SHA-512, falls to MGF1-SHA512.
    switch (hashAlg) {
    case CKM_SHA_1: return CKG_MGF1_SHA1;
    case CKM_SHA256: return CKG_MGF1_SHA256;
    case CKM_SHA384: return CKG_MGF1_SHA384;
    default: return CKG_MGF1_SHA512;
    }
}

// Verifies with the key's parts and a hash fed with message.
bool Verify(const hostvectors::RsaKey& key, const Bytes& signature, CK_MECHANISM_TYPE mechanism,
            const CK_RSA_PKCS_PSS_PARAMS* pss, const Bytes& message, const Bytes& data = {}) {
    // The modulus and exponent are decoded from hex again on each call, as big-endian bytes.
    const Bytes n = Hex(key.n), e = Hex(key.e);
    // The hash object always follows the mechanism, so a signature is checked against the hash it
    // claims. data stays empty for hashed mechanisms: the message reaches the verifier only
    // through the hash object.
    const auto hash = HashFedWith(HashOfMechanism(mechanism), message);
    return VerifyRsaSignature(data.data(), data.size(), signature.data(), signature.size(), n.data(), n.size(),
                              e.data(), e.size(), mechanism, pss, hash.get());
}

// The result differs from the test message only in the lowest bit of its last byte. A single bit
// at the end of the message is enough to make a good signature fail.
Bytes OtherMessage() {
    Bytes m = MessageBytes();
    m.back() ^= 0x01;
    return m;
}

TEST(RsaVerificationTest, Pkcs1_signatures_of_openssl_verify_over_their_message_only) {
    for (const auto& c : hostvectors::kPkcs1Signatures) {
        SCOPED_TRACE(std::string(c.key) + " mechanism " + std::to_string(c.mechanism));
        const auto& key = RsaKeyNamed(c.key);
        const Bytes signature = Hex(c.signature);
        EXPECT_TRUE(Verify(key, signature, c.mechanism, nullptr, MessageBytes()));
        EXPECT_FALSE(Verify(key, signature, c.mechanism, nullptr, OtherMessage()));
        Bytes flipped = signature;
        // This flips bit 0x40 of the middle byte of the signature; for a 256-byte signature that
        // is index 128. The result is a different integer below the modulus, which must not
        // verify.
        flipped[flipped.size() / 2] ^= 0x40;
        EXPECT_FALSE(Verify(key, flipped, c.mechanism, nullptr, MessageBytes()));
    }
}

TEST(RsaVerificationTest, Pkcs1_signature_does_not_verify_under_another_hash_of_the_same_length) {
    for (const auto& c : hostvectors::kPkcs1Signatures) {
        // SHA-1 and RIPEMD-160 both give 20-byte digests. Swapping one for the other keeps the
        // digest length, so a refusal can only come from the hash's identity and not from a size
        // mismatch.
        if (c.mechanism != CKM_SHA1_RSA_PKCS && c.mechanism != CKM_RIPEMD160_RSA_PKCS) continue;
        SCOPED_TRACE(c.key);
        const CK_MECHANISM_TYPE other =
            c.mechanism == CKM_SHA1_RSA_PKCS ? CKM_RIPEMD160_RSA_PKCS : CKM_SHA1_RSA_PKCS;
        EXPECT_FALSE(Verify(RsaKeyNamed(c.key), Hex(c.signature), other, nullptr, MessageBytes()));
    }
}

TEST(RsaVerificationTest, Pss_signatures_of_openssl_verify_with_the_parameters_mgf_hash) {
    for (const auto& c : hostvectors::kPssSignatures) {
        SCOPED_TRACE(std::string(c.key) + " hashAlg " + std::to_string(c.hashAlg) + " mgf " + std::to_string(c.mgf));
        const auto& key = RsaKeyNamed(c.key);
        const Bytes signature = Hex(c.signature);
        // The braces fill the PKCS #11 fields in their order: hashAlg, mgf, sLen.
        const CK_RSA_PKCS_PSS_PARAMS pss{c.hashAlg, c.mgf, c.sLen};
        EXPECT_TRUE(Verify(key, signature, c.mechanism, &pss, MessageBytes()));
        EXPECT_FALSE(Verify(key, signature, c.mechanism, &pss, OtherMessage()));
        // Another MGF1 hash or salt length than the signer's does not verify.
        const CK_RSA_PKCS_MGF_TYPE otherMgf = c.mgf == MgfOf(c.hashAlg) ? (c.mgf % 4) + 1 : MgfOf(c.hashAlg);
        const CK_RSA_PKCS_PSS_PARAMS wrongMgf{c.hashAlg, otherMgf, c.sLen};
        EXPECT_FALSE(Verify(key, signature, c.mechanism, &wrongMgf, MessageBytes()));
        // A salt one byte shorter than the signer's must also fail, with the hash and MGF1 hash
        // left correct.
        const CK_RSA_PKCS_PSS_PARAMS wrongSalt{c.hashAlg, c.mgf, c.sLen - 1};
        EXPECT_FALSE(Verify(key, signature, c.mechanism, &wrongSalt, MessageBytes()));
    }
}

TEST(RsaVerificationTest, Raw_rsa_signature_verifies_against_the_data_as_an_integer) {
    for (const auto& c : hostvectors::kRawRsaCases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.what);
        const auto& key = RsaKeyNamed(c.key);
        // privateResult is the private-key operation on value. Raw RSA verifies when signature^e
        // mod n equals value read as a big-endian integer.
        const Bytes n = Hex(key.n), e = Hex(key.e), signature = Hex(c.privateResult);
        Bytes data = Hex(c.value);
        EXPECT_TRUE(VerifyRsaSignature(data.data(), data.size(), signature.data(), signature.size(), n.data(),
                                       n.size(), e.data(), e.size(), CKM_RSA_X_509, nullptr, nullptr));
        // This changes the integer by one in its lowest bit, so it no longer matches signature^e
        // mod n.
        data.back() ^= 0x01;
        EXPECT_FALSE(VerifyRsaSignature(data.data(), data.size(), signature.data(), signature.size(), n.data(),
                                        n.size(), e.data(), e.size(), CKM_RSA_X_509, nullptr, nullptr));
    }
}

TEST(RsaVerificationTest, Signature_not_below_the_modulus_never_verifies) {
    // signature + n gives the same value modulo n.
    const auto& key = RsaKeyNamed("rsa2048");
    const Integer n = HexInteger(key.n);
    for (const auto& c : hostvectors::kPkcs1Signatures) {
        if (std::string(c.key) != "rsa2048") continue;
        SCOPED_TRACE(c.mechanism);
        // beyond and the original signature have the same e-th power modulo n. Only the check that
        // the signature is below n can turn it away. ByteCount gives the shortest big-endian
        // encoding of the sum.
        const Integer beyond = HexInteger(c.signature) + n;
        EXPECT_FALSE(Verify(key, Encoded(beyond, beyond.ByteCount()), c.mechanism, nullptr, MessageBytes()));
    }
    const auto& raw = hostvectors::kRawRsaCases[0];
    const Integer beyond = HexInteger(raw.privateResult) + HexInteger(RsaKeyNamed(raw.key).n);
    const Bytes signature = Encoded(beyond, beyond.ByteCount()), data = Hex(raw.value);
    // The raw case is checked under its own key's modulus, with the exponent taken from the
    // rsa2048 key.
    const Bytes rawN = Hex(RsaKeyNamed(raw.key).n), e = Hex(key.e);
    EXPECT_FALSE(VerifyRsaSignature(data.data(), data.size(), signature.data(), signature.size(), rawN.data(),
                                    rawN.size(), e.data(), e.size(), CKM_RSA_X_509, nullptr, nullptr));
}

TEST(RsaVerificationTest, Refuses_other_mechanisms_missing_hash_or_parameter_and_empty_key_parts) {
    // The cases below rely on this vector being a SHA-256 signature on rsa2048. The ASSERT stops
    // the test if the vector table is reordered.
    const auto& c = hostvectors::kPkcs1Signatures[2];  // rsa2048, SHA-256
    ASSERT_EQ(c.mechanism, CKM_SHA256_RSA_PKCS);
    const auto& key = RsaKeyNamed(c.key);
    const Bytes n = Hex(key.n), e = Hex(key.e), signature = Hex(c.signature);
    // A fresh hash object per case keeps one case's hash state out of the next.
    const auto hash = [] { return HashFedWith(CKM_SHA256, MessageBytes()); };
    struct Case {
        const char* what;
        CK_MECHANISM_TYPE mechanism;
        bool withHash;
        std::size_t modulusLength, exponentLength;
    };
    // The signature is good for SHA-256 on this key, and each case changes exactly one thing. A
    // false result is then due to that one change: a mechanism this verifier does not take, PSS
    // with a null parameter, a null hash object, or a key part of length zero.
    const Case cases[] = {
        {"CKM_RSA_PKCS", CKM_RSA_PKCS, true, n.size(), e.size()},
        {"CKM_ECDSA_SHA256", CKM_ECDSA_SHA256, true, n.size(), e.size()},
        {"CKM_SHA224_RSA_PKCS", CKM_SHA224_RSA_PKCS, true, n.size(), e.size()},
        {"PSS without parameter", CKM_SHA256_RSA_PKCS_PSS, true, n.size(), e.size()},
        {"no hash object", CKM_SHA256_RSA_PKCS, false, n.size(), e.size()},
        {"empty modulus", CKM_SHA256_RSA_PKCS, true, 0, e.size()},
        {"empty exponent", CKM_SHA256_RSA_PKCS, true, n.size(), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto h = hash();
        EXPECT_FALSE(VerifyRsaSignature(nullptr, 0, signature.data(), signature.size(), n.data(), k.modulusLength,
                                        e.data(), k.exponentLength, k.mechanism, nullptr,
                                        k.withHash ? h.get() : nullptr));
    }
}

TEST(RsaVerificationTest, Hash_object_is_left_restarted_whatever_the_outcome) {
    const auto& c = hostvectors::kPkcs1Signatures[2];  // rsa2048, SHA-256
    const auto& key = RsaKeyNamed(c.key);
    const Bytes n = Hex(key.n), e = Hex(key.e), signature = Hex(c.signature), message = MessageBytes();
    // The hash starts out fed with a stray 'x'. The good signature can verify later only if the
    // refused call restarted the hash.
    const auto hash = HashFedWith(CKM_SHA256, Bytes{'x'});
    // Refused for its empty exponent, before the hash is looked at.
    EXPECT_FALSE(VerifyRsaSignature(nullptr, 0, signature.data(), signature.size(), n.data(), n.size(), e.data(), 0,
                                    CKM_SHA256_RSA_PKCS, nullptr, hash.get()));
    // Two rounds show that a successful verification also restarts the hash. Otherwise the second
    // round would hash the message after the first one's leftovers and fail.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        hash->Update(message.data(), message.size());
        EXPECT_TRUE(VerifyRsaSignature(nullptr, 0, signature.data(), signature.size(), n.data(), n.size(), e.data(),
                                       e.size(), CKM_SHA256_RSA_PKCS, nullptr, hash.get()));
    }
}

}  // namespace
