// What a sign or verify operation takes in: the mechanism checks at the
// start, the buffer limits, the hashing, and resets.
#include "token/operations/SignatureInput.h"

#include <gtest/gtest.h>

#include <cryptopp/sha.h>

#include <vector>

namespace {

// Each row first starts a CKM_RSA_PKCS operation and buffers two bytes, then starts the row's
// mechanism. Afterwards Count is 0 and Data is empty whether that start succeeded or not, and
// IsActive is true only when it returned CKR_OK.
TEST(SignatureInput, Start_refuses_mechanisms_outside_the_table_and_bad_PSS_parameters) {
    SignatureInput input;
    const CK_RSA_PKCS_PSS_PARAMS good{CKM_SHA256, CKG_MGF1_SHA256, 32};
    // A salt of 20 bytes is not the 32 bytes of SHA-256 that `good` carries, so the hashing PSS
    // mechanism refuses it as a parameter.
    const CK_RSA_PKCS_PSS_PARAMS saltTooShort{CKM_SHA256, CKG_MGF1_SHA256, 20};
    // (mechanism, parameter, expected)
    struct Row {
        CK_MECHANISM mechanism;
        CK_RV expected;
    };
    // Bare CKM_RSA_PKCS_PSS and CKM_RSA_9796 fail as mechanisms even when given a good parameter.
    // A PSS mechanism without a parameter, or with the wrong salt, fails on its parameter.
    const Row kRows[] = {
        {{CKM_RSA_PKCS_PSS, const_cast<CK_RSA_PKCS_PSS_PARAMS*>(&good), sizeof good}, CKR_MECHANISM_INVALID},
        {{CKM_RSA_9796, nullptr, 0}, CKR_MECHANISM_INVALID},
        {{CKM_SHA256_RSA_PKCS_PSS, nullptr, 0}, CKR_MECHANISM_PARAM_INVALID},
        {{CKM_SHA256_RSA_PKCS_PSS, const_cast<CK_RSA_PKCS_PSS_PARAMS*>(&saltTooShort), sizeof good},
         CKR_MECHANISM_PARAM_INVALID},
        {{CKM_SHA256_RSA_PKCS_PSS, const_cast<CK_RSA_PKCS_PSS_PARAMS*>(&good), sizeof good}, CKR_OK},
        // A parameter that the mechanism does not take is ignored.
        {{CKM_SHA256_RSA_PKCS, const_cast<CK_RSA_PKCS_PSS_PARAMS*>(&good), 3}, CKR_OK},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.mechanism.mechanism);
        // Something under way is replaced whatever the result.
        ASSERT_EQ(input.Start(CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0}, 256), CKR_OK);
        ASSERT_EQ(input.Update(reinterpret_cast<const std::uint8_t*>("ab"), 2), CKR_OK);
        EXPECT_EQ(input.Start(row.mechanism, 256), row.expected);
        EXPECT_EQ(input.IsActive(), row.expected == CKR_OK);
        EXPECT_EQ(input.Count(), 0u);
        EXPECT_TRUE(input.Data().empty());
    }
    CK_RSA_PKCS_PSS_PARAMS params = good;
    // Start keeps its own copy of the parameter, so Pss() still reports 32 after the caller's
    // struct is changed.
    ASSERT_EQ(input.Start(CK_MECHANISM{CKM_SHA256_RSA_PKCS_PSS, &params, sizeof params}, 256), CKR_OK);
    params.sLen = 0;  // the caller's parameter may change after the init
    ASSERT_NE(input.Pss(), nullptr);
    EXPECT_EQ(input.Pss()->sLen, 32u);
    // Starting a mechanism without PSS drops the kept parameter.
    EXPECT_EQ(input.Start(CK_MECHANISM{CKM_SHA256_RSA_PKCS, nullptr, 0}, 256), CKR_OK);
    EXPECT_EQ(input.Pss(), nullptr);
}

TEST(SignatureInput, Buffers_up_to_the_maximum_and_cuts_the_surplus) {
    SignatureInput input;
    // A 16-byte key under CKM_RSA_PKCS leaves room for 16 - 11 = 5 bytes of data.
    ASSERT_EQ(input.Start(CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0}, 16), CKR_OK);
    EXPECT_EQ(input.MaximumDataLength(), 5u);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(input.Update(bytes, 3), CKR_OK);
    // The 3 + 4 = 7 bytes would pass the limit of 5. The first two of the four are still kept, so
    // Data ends as 1..5 and the call reports CKR_DATA_LEN_RANGE.
    EXPECT_EQ(input.Update(bytes + 3, 4), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(input.Data(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(input.Count(), 5u);
    // Once the buffer is full, even one more byte is refused and the count does not move.
    EXPECT_EQ(input.Update(bytes, 1), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(input.Count(), 5u);
}

// The same rules hold for a buffering mechanism (CKM_RSA_X_509) and a hashing one
// (CKM_SHA256_RSA_PKCS).
TEST(SignatureInput, Null_data_with_a_length_is_refused_and_empty_data_ignored) {
    SignatureInput input;
    for (CK_MECHANISM_TYPE type : {CKM_RSA_X_509, CKM_SHA256_RSA_PKCS}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(input.Start(CK_MECHANISM{type, nullptr, 0}, 128), CKR_OK);
        EXPECT_EQ(input.Update(nullptr, 4), CKR_ARGUMENTS_BAD);
        EXPECT_EQ(input.Update(nullptr, 0), CKR_OK);
        const std::uint8_t byte = 7;
        EXPECT_EQ(input.Update(&byte, 0), CKR_OK);
        EXPECT_EQ(input.Count(), 0u);
    }
}

TEST(SignatureInput, Hashing_mechanisms_hash_in_parts_and_restart_on_reset) {
    SignatureInput input;
    // A 32-byte EC key gives a 64-byte signature. A hashing mechanism has no data limit, shown as
    // 0.
    ASSERT_EQ(input.Start(CK_MECHANISM{CKM_ECDSA_SHA256, nullptr, 0}, 32), CKR_OK);
    EXPECT_EQ(input.SignatureLength(), 64u);
    EXPECT_EQ(input.MaximumDataLength(), 0u);
    const std::uint8_t junk[] = {9, 9, 9};
    ASSERT_EQ(input.Update(junk, 3), CKR_OK);
    // Reset discards what was hashed but keeps the operation active. The final digest matching
    // SHA-256 of "abcd" alone proves the junk bytes were dropped.
    input.Reset();
    EXPECT_TRUE(input.IsActive());
    const std::uint8_t message[] = {'a', 'b', 'c', 'd'};
    ASSERT_EQ(input.Update(message, 1), CKR_OK);
    ASSERT_EQ(input.Update(message + 1, 3), CKR_OK);
    EXPECT_EQ(input.Count(), 4u);
    // A hashing mechanism feeds its Hash instead of buffering, so Count rises while Data stays
    // empty.
    EXPECT_TRUE(input.Data().empty());
    std::uint8_t got[32], expected[32];
    input.Hash()->Final(got);
    CryptoPP::SHA256().CalculateDigest(expected, message, sizeof message);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 32), std::vector<std::uint8_t>(expected, expected + 32));
    // End drops the hash object as well as the active state.
    input.End();
    EXPECT_FALSE(input.IsActive());
    EXPECT_EQ(input.Hash(), nullptr);
}

}  // namespace
