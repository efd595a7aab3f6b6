// EMSA-PSS encoding: what it refuses, the shape of the block, and signatures
// made from it with the raw private key that Crypto++'s own PSS verifier and
// the openssl command line accept, for moduli whose bit length is and is not a
// multiple of 8 and for MGF1 hashes other than the message hash.
#include <gtest/gtest.h>

#include <cryptopp/nbtheory.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>

#include "hostcrypto/HostCrypto.h"
#include "tests/hostcrypto/HostCryptoTestSupport.h"

namespace {

using namespace hosttest;

// One row per PSS hash: the mechanism, the MGF1 variant over that hash, the digest length that
// also serves as the salt length, and Crypto++'s matching verifier.
struct PssHash {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;  // MGF1 over the same hash
    std::size_t length;
    // A plain function pointer, so that each row can hold its own instantiation of the verifier
    // template.
    bool (*cryptoppVerify)(const Integer& n, const Integer& e, const Bytes& message, const Bytes& signature);
};

// VerifyMessage hashes the message itself, so callers pass the message, not its digest.
template <class H>
bool CryptoppPssVerify(const Integer& n, const Integer& e, const Bytes& message, const Bytes& signature) {
    const typename CryptoPP::RSASS<CryptoPP::PSS, H>::Verifier verifier(n, e);
    return verifier.VerifyMessage(message.data(), message.size(), signature.data(), signature.size());
}

// The four hashes of PSS with their MGF1 variants and Crypto++'s verifier
// (salt as long as the hash, MGF1 over the same hash).
const PssHash kPssHashes[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1, 20, CryptoppPssVerify<CryptoPP::SHA1>},
    {CKM_SHA256, CKG_MGF1_SHA256, 32, CryptoppPssVerify<CryptoPP::SHA256>},
    {CKM_SHA384, CKG_MGF1_SHA384, 48, CryptoppPssVerify<CryptoPP::SHA384>},
    {CKM_SHA512, CKG_MGF1_SHA512, 64, CryptoppPssVerify<CryptoPP::SHA512>},
};

// HashFedWith throws for a mechanism it has no hash for; Final writes DigestSize bytes, for
// example 32 for SHA-256.
Bytes Digest(CK_MECHANISM_TYPE hashAlg, const Bytes& message) {
    const auto hash = HashFedWith(hashAlg, message);
    Bytes digest(hash->DigestSize());
    hash->Final(digest.data());
    return digest;
}

// The block that EncodePss makes for the key (as long as the modulus), and the
// signature that the card would make of it.
struct Signed {
    // What EncodePss returned; 0 means the block was written.
    int result;
    Bytes block;
    Bytes signature;
};

// Encodes the digest of the shared message into a block as long as the modulus, then signs it with
// the raw private exponent, block^d mod n. The signature is computed even when encoding fails, so
// callers must check result first.
Signed SignWithPss(const hostvectors::RsaKey& key, const PssHash& hash, CK_RSA_PKCS_MGF_TYPE mgf) {
    const Integer n = HexInteger(key.n), d = HexInteger(key.d);
    const Bytes digest = Digest(hash.hashAlg, MessageBytes());
    Signed s;
    // Filling with 0xEE makes any byte the encoder leaves unwritten show up in the block and in
    // the signature.
    s.block.assign(n.ByteCount(), 0xEE);
    s.result = EncodePss(digest.data(), digest.size(), hash.length, hash.hashAlg, mgf, key.bits, s.block.data(),
                         s.block.size());
    // Encoded pads the result in front to the modulus length, since a signature whose top bytes
    // are zero must keep them.
    s.signature = Encoded(CryptoPP::ModularExponentiation(Integer(s.block.data(), s.block.size()), d, n), n.ByteCount());
    return s;
}

// The encoding needs ceil((bits-1)/8) bytes to hold the digest, a salt of equal length and two
// more bytes. SHA-512 needs 130; a 1024-bit key gives (1023+7)/8 = 127 and a 1025-bit key gives
// 128, so both are skipped.
bool Fits(const hostvectors::RsaKey& key, const PssHash& hash) { return (key.bits - 1 + 7) / 8 >= 2 * hash.length + 2; }

// Each case differs from a valid SHA-256 call in one fault, for example an emLen of 255 where 2048
// bits need 256, or a hash length of 20 given with SHA-256.
TEST(PssEncodingTest, EncodePss_refuses_what_cannot_be_encoded) {
    const Bytes h32(32, 0x11), h64(64, 0x22);
    Bytes out(512, 0xEE);
    struct Case {
        const char* what;
        const std::uint8_t* hash;
        std::size_t hashLength, sLen;
        CK_MECHANISM_TYPE hashAlg;
        CK_RSA_PKCS_MGF_TYPE mgf;
        std::size_t modulusBits;
        std::uint8_t* out;
        std::size_t emLen;
    };
    const Case cases[] = {
        {"no output", h32.data(), 32, 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, nullptr, 256},
        {"no hash", nullptr, 32, 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, out.data(), 256},
        {"emLen 0", h32.data(), 32, 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, out.data(), 0},
        {"RIPEMD-160", h32.data(), 20, 20, CKM_RIPEMD160, CKG_MGF1_SHA1, 2048, out.data(), 256},
        {"SHA-224", h32.data(), 28, 28, CKM_SHA224, CKG_MGF1_SHA1, 2048, out.data(), 256},
        {"mgf 0", h32.data(), 32, 32, CKM_SHA256, 0, 2048, out.data(), 256},
        {"mgf SHA-224", h32.data(), 32, 32, CKM_SHA256, CKG_MGF1_SHA224, 2048, out.data(), 256},
        {"hash shorter than SHA-256's", h32.data(), 20, 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, out.data(), 256},
        {"SHA-512, salt 64, 1024-bit modulus", h64.data(), 64, 64, CKM_SHA512, CKG_MGF1_SHA512, 1024, out.data(),
         128},
        {"SHA-512, salt 64, 1025-bit modulus", h64.data(), 64, 64, CKM_SHA512, CKG_MGF1_SHA512, 1025, out.data(),
         129},
        {"SHA-256, salt 1000", h32.data(), 32, 1000, CKM_SHA256, CKG_MGF1_SHA256, 2048, out.data(), 256},
        {"output shorter than the encoding", h32.data(), 32, 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, out.data(), 255},
        {"modulus of 1 bit", h32.data(), 32, 0, CKM_SHA256, CKG_MGF1_SHA256, 1, out.data(), 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EncodePss(c.hash, c.hashLength, c.sLen, c.hashAlg, c.mgf, c.modulusBits, c.out, c.emLen), -1);
    }
    // No refused call may have written into the shared output buffer.
    EXPECT_EQ(out, Bytes(512, 0xEE));
}

// Apart from ending in 0xBC, the block as an integer must have no more than bits-1 bits. For 1028
// bits, emLen is 129, so the top five of its 1032 bits must be zero.
TEST(PssEncodingTest, EncodePss_block_ends_in_BC_below_two_to_the_modulus_bits_minus_one) {
    // Run often enough that a block whose surplus top bits were left to chance
    // shows it.
    const Bytes hash = Digest(CKM_SHA256, MessageBytes());
    // Bit lengths that are and are not multiples of 8.
    for (std::size_t bits : {1024u, 1025u, 1028u, 1031u, 2048u}) {
        SCOPED_TRACE(bits);
        const std::size_t emLen = (bits + 7) / 8;
        // Each run draws a new salt, so repeated runs test different blocks.
        for (int run = 0; run < 32; ++run) {
            Bytes out(emLen);
            // MGF1 over SHA-1 while the message hash is SHA-256: the mask hash need not be the
            // message hash.
            ASSERT_EQ(EncodePss(hash.data(), hash.size(), 32, CKM_SHA256, CKG_MGF1_SHA1, bits, out.data(), emLen), 0);
            EXPECT_EQ(out.back(), 0xBC);
            EXPECT_LE(Integer(out.data(), out.size()).BitCount(), bits - 1);
        }
    }
}

// A 1024-bit modulus needs 128 bytes; with 130 bytes given, the two extra bytes in front must be
// zero.
TEST(PssEncodingTest, EncodePss_pads_a_longer_output_with_zero_bytes_in_front) {
    const Bytes hash = Digest(CKM_SHA_1, MessageBytes());
    Bytes out(130, 0xEE);
    ASSERT_EQ(EncodePss(hash.data(), hash.size(), 20, CKM_SHA_1, CKG_MGF1_SHA1, 1024, out.data(), out.size()), 0);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out.back(), 0xBC);
}

// Same digest and parameters twice; the blocks differ only because each call draws its own salt.
TEST(PssEncodingTest, EncodePss_draws_a_new_salt_for_every_block) {
    const Bytes hash = Digest(CKM_SHA256, MessageBytes());
    Bytes first(256), second(256);
    ASSERT_EQ(EncodePss(hash.data(), hash.size(), 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, first.data(), 256), 0);
    ASSERT_EQ(EncodePss(hash.data(), hash.size(), 32, CKM_SHA256, CKG_MGF1_SHA256, 2048, second.data(), 256), 0);
    EXPECT_NE(first, second);
}

// Every key with every hash that fits it, checked by an independent verifier whose salt and MGF1
// choices match the table rows.
TEST(PssEncodingTest, EncodePss_signatures_verify_with_cryptopp_for_every_modulus_length) {
    for (const auto& key : hostvectors::kRsaKeys) {
        const Integer n = HexInteger(key.n), e = HexInteger(key.e);
        for (const PssHash& hash : kPssHashes) {
            // Skipped pairs are the ones EncodePss refuses, so they cannot be signed.
            if (!Fits(key, hash)) continue;
            SCOPED_TRACE(std::string(key.name) + " hashAlg " + std::to_string(hash.hashAlg));
            // Four runs, so that several random salts are checked.
            for (int run = 0; run < 4; ++run) {
                const Signed s = SignWithPss(key, hash, hash.mgf);
                ASSERT_EQ(s.result, 0);
                EXPECT_TRUE(hash.cryptoppVerify(n, e, MessageBytes(), s.signature));
            }
        }
    }
}

// Checks every pair of message hash and MGF1 hash, including unequal ones, which the Crypto++
// verifier above does not take.
TEST(PssEncodingTest, EncodePss_signatures_verify_with_openssl_for_every_hash_and_mgf) {
    if (!OpensslCli::Available()) GTEST_SKIP() << "no openssl command line";
    OpensslCli openssl;
    openssl.Write("message", MessageBytes());
    for (const auto& key : hostvectors::kRsaKeys) {
        openssl.Write("key.pem", key.pem);
        for (const PssHash& hash : kPssHashes) {
            if (!Fits(key, hash)) continue;
            for (const PssHash& mgf : kPssHashes) {
                SCOPED_TRACE(std::string(key.name) + " hashAlg " + std::to_string(hash.hashAlg) + " mgf " +
                             std::to_string(mgf.mgf));
                const Signed s = SignWithPss(key, hash, mgf.mgf);
                ASSERT_EQ(s.result, 0);
                // The signature file is rewritten for every pair; openssl reads it with the key
                // file that was last written for this key.
                openssl.Write("signature", s.signature);
                // The salt length passed to openssl is the length of the message hash, matching
                // the hash.length that SignWithPss passes to EncodePss.
                const std::string options = std::string(" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:") +
                                            std::to_string(hash.length) + " -sigopt rsa_mgf1_md:" +
                                            OpensslDigest(mgf.mgf, true);
                // dgst -prverify takes the private key file and verifies with its public half; Run
                // returns true only on exit status 0.
                EXPECT_TRUE(openssl.Run(std::string("dgst -") + OpensslDigest(hash.hashAlg) +
                                        " -prverify key.pem -signature signature" + options + " message"));
            }
        }
    }
}

}  // namespace
