// RSA encryption decrypted by the openssl command line (PKCS #1 v1.5 and OAEP
// with every hash), the raw functions against Python's integers, and the
// values that raw encryption refuses.
#include <gtest/gtest.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

// Bytes 0x31, 0x38, 0x3F and on, in steps of 7 and wrapping at 256 through the cast: deterministic
// data of any length.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x31 + 7 * i);
    return b;
}

// Decrypts a ciphertext integer with openssl under the key; the options name
// the padding.
Bytes OpensslDecrypt(const OpensslCli& openssl, const hostvectors::RsaKey& key, const Integer& ciphertext,
                     const std::string& options) {
    // The key file is rewritten on every call, so the same directory serves all keys in turn.
    openssl.Write("key.pem", key.pem);
    // The ciphertext is padded in front to the modulus length, since the integer may have fewer
    // bytes.
    openssl.Write("ciphertext", Encoded(ciphertext, HexInteger(key.n).ByteCount()));
    // Emptying the output file first keeps a failed run from leaving the previous plaintext behind
    // to compare.
    openssl.Write("plain", Bytes{});
    EXPECT_TRUE(openssl.Run("pkeyutl -decrypt -inkey key.pem -in ciphertext -out plain " + options));
    return openssl.Read("plain");
}

TEST(RsaEncryptionTest, Pkcs1_ciphertexts_decrypt_with_openssl) {
    if (!OpensslCli::Available()) GTEST_SKIP() << "no openssl command line";
    const OpensslCli openssl;
    for (const auto& key : hostvectors::kRsaKeys) {
        const Integer n = HexInteger(key.n), e = HexInteger(key.e);
        const std::size_t k = n.ByteCount();
        // k-11 is the longest message PKCS #1 v1.5 allows: two leading bytes, eight padding bytes
        // and a separator. For a 2048-bit key that is 245.
        for (std::size_t length : {std::size_t{1}, std::size_t{16}, k - 11}) {
            SCOPED_TRACE(std::string(key.name) + " length " + std::to_string(length));
            const Bytes data = Pattern(length);
            const Integer c = RsaEncryptPkcs1(data.data(), data.size(), n, e);
            // The ciphertext as an integer must be below the modulus.
            EXPECT_LT(c, n);
            EXPECT_EQ(ToHex(OpensslDecrypt(openssl, key, c, "-pkeyopt rsa_padding_mode:pkcs1")), ToHex(data));
        }
    }
}

TEST(RsaEncryptionTest, Oaep_ciphertexts_decrypt_with_openssl_for_every_hash) {
    if (!OpensslCli::Available()) GTEST_SKIP() << "no openssl command line";
    const OpensslCli openssl;
    const std::pair<CK_MECHANISM_TYPE, std::size_t> hashes[] = {
        {CKM_SHA_1, 20}, {CKM_RIPEMD160, 20}, {CKM_SHA256, 32}, {CKM_SHA384, 48}, {CKM_SHA512, 64}};
    for (const auto& key : hostvectors::kRsaKeys) {
        const Integer n = HexInteger(key.n), e = HexInteger(key.e);
        for (const auto& [hashAlg, hLen] : hashes) {
            const std::size_t k = n.ByteCount();
            // The longest OAEP message is k-2hLen-2, so keys below 2hLen+3 bytes could not carry
            // even one byte; SHA-512 needs k of at least 131.
            if (k < 2 * hLen + 3) continue;
            for (std::size_t length : {std::size_t{1}, k - 2 * hLen - 2}) {
                SCOPED_TRACE(std::string(key.name) + " hashAlg " + std::to_string(hashAlg) + " length " +
                             std::to_string(length));
                const Bytes data = Pattern(length);
                const Integer c = RsaEncryptOaep(data.data(), data.size(), n, e, hashAlg);
                // The same digest names both the OAEP hash and the MGF1 hash for openssl.
                const std::string md = OpensslDigest(hashAlg);
                EXPECT_EQ(ToHex(OpensslDecrypt(openssl, key, c,
                                               "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:" + md +
                                                   " -pkeyopt rsa_mgf1_md:" + md)),
                          ToHex(data));
            }
        }
    }
}

TEST(RsaEncryptionTest, Padded_encryption_is_new_every_time_and_throws_for_data_too_long) {
    const auto& key = RsaKeyNamed("rsa2048");
    const Integer n = HexInteger(key.n), e = HexInteger(key.e);
    const Bytes data = Pattern(20);
    // Random padding makes two encryptions of the same data differ.
    EXPECT_NE(RsaEncryptPkcs1(data.data(), data.size(), n, e), RsaEncryptPkcs1(data.data(), data.size(), n, e));
    EXPECT_NE(RsaEncryptOaep(data.data(), data.size(), n, e, CKM_SHA_1),
              RsaEncryptOaep(data.data(), data.size(), n, e, CKM_SHA_1));
    // With k = 256, PKCS #1 v1.5 takes at most 245 bytes and OAEP with SHA-256 at most 256-66 =
    // 190, so 246 and 191 are each one byte too many.
    const Bytes pkcs1TooLong = Pattern(256 - 10), oaepTooLong = Pattern(256 - 2 * 32 - 1);
    EXPECT_ANY_THROW(RsaEncryptPkcs1(pkcs1TooLong.data(), pkcs1TooLong.size(), n, e));
    EXPECT_ANY_THROW(RsaEncryptOaep(oaepTooLong.data(), oaepTooLong.size(), n, e, CKM_SHA256));
    // A mechanism with no OAEP support here also throws.
    EXPECT_ANY_THROW(RsaEncryptOaep(data.data(), data.size(), n, e, CKM_SHA224));
}

TEST(RsaEncryptionTest, Raw_functions_match_independent_modular_exponentiation) {
    for (const auto& c : hostvectors::kRawRsaCases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.what);
        const auto& key = RsaKeyNamed(c.key);
        const Integer n = HexInteger(key.n), e = HexInteger(key.e), d = HexInteger(key.d);
        const Bytes value = Hex(c.value);
        // RsaPublicRaw takes bytes, RsaPublicFunction an Integer; both must give the same stored
        // result.
        const Integer x(value.data(), value.size());
        // Each result is encoded to the input's length, so leading zero bytes count in the
        // comparison.
        EXPECT_EQ(ToHex(Encoded(RsaPublicRaw(value.data(), value.size(), n, e), value.size())), c.publicResult);
        EXPECT_EQ(ToHex(Encoded(RsaPublicFunction(x, n, e), value.size())), c.publicResult);
        EXPECT_EQ(ToHex(Encoded(RsaPrivateFunction(x, n, e, d), value.size())), c.privateResult);
    }
}

TEST(RsaEncryptionTest, Raw_encryption_refuses_values_not_below_the_modulus) {
    for (const auto& key : hostvectors::kRsaKeys) {
        SCOPED_TRACE(key.name);
        const Integer n = HexInteger(key.n), e = HexInteger(key.e);
        // The modulus itself and k bytes of 0xFF are both at least n; n-1 is the largest accepted
        // value, so the boundary is checked from both sides.
        const Bytes modulus = Encoded(n, n.ByteCount()), ones(n.ByteCount(), 0xFF);
        const Bytes belowModulus = Encoded(n - 1, n.ByteCount());
        EXPECT_THROW(RsaPublicRaw(modulus.data(), modulus.size(), n, e), RsaInputOutOfRange);
        EXPECT_THROW(RsaPublicRaw(ones.data(), ones.size(), n, e), RsaInputOutOfRange);
        EXPECT_NO_THROW(RsaPublicRaw(belowModulus.data(), belowModulus.size(), n, e));
    }
}

}  // namespace
