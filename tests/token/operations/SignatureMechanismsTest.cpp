// The sign and verify mechanism table, the PSS parameter check, and the
// DigestInfo and recovery blocks, against bytes written out here and hashes
// computed by Crypto++ directly.
#include "token/operations/SignatureMechanisms.h"

#include <gtest/gtest.h>

#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

#include <string>
#include <vector>

namespace {

// Reads pairs of hex digits and skips single spaces between them. A lone digit at the end is
// dropped because the loop needs two characters left. std::stoul throws on text that is not hex.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// For a 256-byte key, CKM_RSA_PKCS leaves 256 - 11 = 245 bytes, and CKM_RSA_X_509 takes the whole
// modulus. Hashing mechanisms show 0. The ECDSA rows expect a 512-byte signature, twice the key
// length, and a raw data limit of 1024.
TEST(SignatureMechanisms, Each_mechanism_has_its_hash_limit_and_signature_length) {
    // (mechanism, hash, maximum for a 256-byte key, signature length for a
    // 256-byte key, PSS)
    struct Row {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_TYPE hash;
        std::size_t maximum;
        std::size_t signatureLength;
        bool pss;
    };
    const Row kRows[] = {
        {CKM_RSA_PKCS, kNoHash, 245, 256, false},
        {CKM_RSA_X_509, kNoHash, 256, 256, false},
        {CKM_SHA1_RSA_PKCS, CKM_SHA_1, 0, 256, false},
        {CKM_RIPEMD160_RSA_PKCS, CKM_RIPEMD160, 0, 256, false},
        {CKM_SHA256_RSA_PKCS, CKM_SHA256, 0, 256, false},
        {CKM_SHA384_RSA_PKCS, CKM_SHA384, 0, 256, false},
        {CKM_SHA512_RSA_PKCS, CKM_SHA512, 0, 256, false},
        {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, 0, 256, true},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, 0, 256, true},
        {CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, 0, 256, true},
        {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, 0, 256, true},
        {CKM_ECDSA, kNoHash, 1024, 512, false},
        {CKM_ECDSA_SHA1, CKM_SHA_1, 0, 512, false},
        {CKM_ECDSA_SHA256, CKM_SHA256, 0, 512, false},
        {CKM_ECDSA_SHA384, CKM_SHA384, 0, 512, false},
        {CKM_ECDSA_SHA512, CKM_SHA512, 0, 512, false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.type);
        const SignatureMechanism* m = FindSignatureMechanism(row.type);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hash, row.hash);
        EXPECT_EQ(MaximumDataLength(*m, 256), row.maximum);
        EXPECT_EQ(SignatureLength(*m, 256), row.signatureLength);
        EXPECT_EQ(m->pss, row.pss);
    }
}

// Bare PSS, ISO 9796 recovery, the SHA-224 variants, a plain hash mechanism and OAEP all give
// nullptr from the lookup.
TEST(SignatureMechanisms, Bare_PSS_recovery_and_unknown_mechanisms_are_not_in_the_table) {
    for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS_PSS, CKM_RSA_9796, CKM_ECDSA_SHA224, CKM_SHA224_RSA_PKCS,
                                   CKM_SHA_1, CKM_RSA_PKCS_OAEP}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(FindSignatureMechanism(type), nullptr);
    }
}

// 12 - 11 gives 1. Keys of 11 or 5 bytes must give 0, not a subtraction that wraps around to a
// huge std::size_t.
TEST(SignatureMechanisms, Pkcs1_data_limit_never_wraps_for_a_tiny_key) {
    EXPECT_EQ(MaximumDataLength(*FindSignatureMechanism(CKM_RSA_PKCS), 11), 0u);
    EXPECT_EQ(MaximumDataLength(*FindSignatureMechanism(CKM_RSA_PKCS), 5), 0u);
    EXPECT_EQ(MaximumDataLength(*FindSignatureMechanism(CKM_RSA_PKCS), 12), 1u);
}

TEST(SignatureMechanisms, DigestInfo_is_the_PKCS1_encoding_of_each_hash) {
    // (mechanism, DigestInfo prefix before the hash, hash length)
    struct Row {
        CK_MECHANISM_TYPE type;
        const char* prefix;
        std::size_t hashLength;
    };
    const Row kRows[] = {
        {CKM_SHA1_RSA_PKCS, "3021300906052B0E03021A05000414", 20},
        {CKM_RIPEMD160_RSA_PKCS, "3021300906052B2403020105000414", 20},
        {CKM_SHA256_RSA_PKCS, "3031300D060960864801650304020105000420", 32},
        {CKM_SHA384_RSA_PKCS, "3041300D060960864801650304020205000430", 48},
        {CKM_SHA512_RSA_PKCS, "3051300D060960864801650304020305000440", 64},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.type);
        // Hash bytes 1, 2, 3 … make a shifted or truncated copy visible in the comparison.
        std::vector<std::uint8_t> hash(row.hashLength);
        for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i + 1);
        std::vector<std::uint8_t> expected = Hex(row.prefix);
        expected.insert(expected.end(), hash.begin(), hash.end());
        EXPECT_EQ(BuildDigestInfo(*FindSignatureMechanism(row.type), hash.data(), hash.size()), expected);
    }
    // Mechanisms without a PKCS #1 v1.5 DigestInfo, here PSS and ECDSA, get an empty result.
    const std::uint8_t hash[20] = {};
    EXPECT_TRUE(BuildDigestInfo(*FindSignatureMechanism(CKM_SHA1_RSA_PKCS_PSS), hash, 20).empty());
    EXPECT_TRUE(BuildDigestInfo(*FindSignatureMechanism(CKM_ECDSA_SHA1), hash, 20).empty());
}

// A parameter is accepted only if it is exactly the size of CK_RSA_PKCS_PSS_PARAMS (12 or size + 1
// fail), names the mechanism's own hash, has a salt as long as that hash, and has a known MGF (9
// fails). The MGF's hash may differ from the message hash, as the SHA-256 row with MGF1-SHA1
// shows.
TEST(SignatureMechanisms, Pss_parameter_must_have_our_size_and_match_the_mechanism) {
    // (mechanism, hashAlg, mgf, sLen, parameter length, expected)
    struct Row {
        CK_MECHANISM_TYPE type;
        CK_MECHANISM_TYPE hashAlg;
        CK_RSA_PKCS_MGF_TYPE mgf;
        CK_ULONG sLen;
        CK_ULONG length;
        CK_RV expected;
    };
    const CK_ULONG size = sizeof(CK_RSA_PKCS_PSS_PARAMS);
    const Row kRows[] = {
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, size, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA1, 32, size, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 20, size, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20, size, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, 12, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, size + 1, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20, size, CKR_OK},
        {CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, 9, 64, size, CKR_MECHANISM_PARAM_INVALID},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << row.type << " hash " << row.hashAlg << " sLen " << row.sLen << " len "
                                        << row.length);
        // The spare bytes keep the size + 1 row reading memory that belongs to the buffer.
        struct {
            CK_RSA_PKCS_PSS_PARAMS params;
            std::uint8_t spare[8];
        } buffer{{row.hashAlg, row.mgf, row.sLen}, {}};
        const CK_MECHANISM mechanism{row.type, &buffer, row.length};
        CK_RSA_PKCS_PSS_PARAMS out{};
        EXPECT_EQ(ReadPssParameter(mechanism, out), row.expected);
        if (row.expected == CKR_OK) {
            EXPECT_EQ(out.hashAlg, row.hashAlg);
            EXPECT_EQ(out.mgf, row.mgf);
            EXPECT_EQ(out.sLen, row.sLen);
        }
    }
    // A null pointer fails even with the right length.
    const CK_MECHANISM missing{CKM_SHA256_RSA_PKCS_PSS, nullptr, size};
    CK_RSA_PKCS_PSS_PARAMS out{};
    EXPECT_EQ(ReadPssParameter(missing, out), CKR_MECHANISM_PARAM_INVALID);
}

// The lengths add up to 100. For n below 63 that is header 0x4B, 62 - n bytes of 0xBB, 0xBA, the n
// data bytes, the 15-byte prefix, the 20-byte RIPEMD-160 hash of the data, and 0xBC; for n = 1: 1
// + 61 + 1 + 1 + 15 + 20 + 1. At n = 63 the padding has no room, and header 0x4A is followed
// directly by the data.
TEST(SignatureMechanisms, Recovery_block_has_the_header_padding_prefix_hash_and_trailer) {
    for (std::size_t n : {0u, 1u, 62u, 63u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0xC0 + i);
        std::vector<std::uint8_t> expected;
        if (n == 63) {
            expected.push_back(0x4A);
        } else {
            expected.push_back(0x4B);
            expected.insert(expected.end(), 62 - n, 0xBB);
            expected.push_back(0xBA);
        }
        expected.insert(expected.end(), data.begin(), data.end());
        // This is the same prefix that the CKM_RIPEMD160_RSA_PKCS row of the DigestInfo test
        // expects.
        const std::vector<std::uint8_t> prefix = Hex("3021300906052B2403020105000414");
        expected.insert(expected.end(), prefix.begin(), prefix.end());
        std::uint8_t hash[20];
        CryptoPP::RIPEMD160().CalculateDigest(hash, data.data(), data.size());
        expected.insert(expected.end(), hash, hash + 20);
        expected.push_back(0xBC);
        ASSERT_EQ(expected.size(), 100u);
        EXPECT_EQ(BuildRecoveryBlock(data.data(), data.size()), expected);
    }
}

// 64 bytes is one more than the 63 that fill the block, so the result is empty. A null pointer
// with length 1 is refused, while null with length 0 counts as empty data and gives the full
// 100-byte block.
TEST(SignatureMechanisms, Recovery_block_refuses_too_much_or_missing_data) {
    const std::vector<std::uint8_t> data(64, 0x11);
    EXPECT_TRUE(BuildRecoveryBlock(data.data(), 64).empty());
    EXPECT_TRUE(BuildRecoveryBlock(nullptr, 1).empty());
    EXPECT_EQ(BuildRecoveryBlock(nullptr, 0).size(), 100u);
}

}  // namespace
