/*
 * Checks what a token slot reports about its mechanisms through the Cryptoki list and info calls
 * once tables are registered on its state. Each test registers one or more tables with
 * State().AddMechanisms, then reads the listed types in order through Types and single entries
 * through Info. Digest mechanisms come with the first table registered and are listed ahead of its
 * own types, taking that table's key sizes. A type registered again keeps its first entry, and
 * Reset leaves an empty list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "profiles/MechanismTables.h"
#include "token/TokenSlot.h"

namespace {

// Uses the two-call form: a null array asks only for the count, then an array of that size is
// filled. A failing call is reported, but the vector is still returned.
std::vector<CK_MECHANISM_TYPE> Types(const TokenSlot& slot) {
    CK_ULONG count = 0;
    EXPECT_EQ(slot.GetMechanismList(nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> types(count);
    EXPECT_EQ(slot.GetMechanismList(types.data(), &count), CKR_OK);
    return types;
}

CK_MECHANISM_INFO Info(const TokenSlot& slot, CK_MECHANISM_TYPE type) {
    // Zeroed so that a failed lookup yields zero sizes and zero flags; the type is printed with
    // any failure.
    CK_MECHANISM_INFO info = {0, 0, 0};
    EXPECT_EQ(slot.GetMechanismInfo(type, &info), CKR_OK) << type;
    return info;
}

class MechanismTablesTest : public ::testing::Test {
protected:
    // A fresh slot for each test, so no table registered by one test is seen by another.
    TokenSlot slot_{ProfileOf(Edition::Porvid), 1, "Reader"};
};

TEST_F(MechanismTablesTest, Zema4_lists_rsa_then_ec_and_digests_keep_the_rsa_sizes) {
    slot_.State().AddMechanisms(RsaMechanisms(1024, 3072, true));
    // The card's eccCard flag is left at its default here, and that default must give the full EC
    // set, including ECDSA_SHA384, ECDSA_SHA512 and key pair generation.
    slot_.State().AddMechanisms(EcMechanisms(256, 512, true, slot_.State().Card().eccCard));
    const std::vector<CK_MECHANISM_TYPE> expected = {
        CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_RIPEMD160, CKM_RSA_X_509, CKM_RSA_PKCS,
        CKM_RSA_PKCS_OAEP, CKM_RSA_9796, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS,
        CKM_SHA512_RSA_PKCS, CKM_SHA1_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS,
        CKM_SHA512_RSA_PKCS_PSS, CKM_RIPEMD160_RSA_PKCS, CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_ECDSA, CKM_ECDSA_SHA1,
        CKM_ECDSA_SHA256, CKM_ECDH1_DERIVE, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512, CKM_EC_KEY_PAIR_GEN};
    EXPECT_EQ(Types(slot_), expected);
    // SHA-1 carries the RSA table's range of 1024 to 3072 and only the digest flag.
    CK_MECHANISM_INFO sha1 = Info(slot_, CKM_SHA_1);
    EXPECT_EQ(sha1.ulMinKeySize, 1024u);
    EXPECT_EQ(sha1.ulMaxKeySize, 3072u);
    EXPECT_EQ(sha1.flags, static_cast<CK_FLAGS>(CKF_DIGEST));
    EXPECT_EQ(Info(slot_, CKM_RSA_X_509).flags, 0x2B01u);
    EXPECT_EQ(Info(slot_, CKM_RSA_9796).flags, 0x5000u);
    EXPECT_EQ(Info(slot_, CKM_ECDSA).flags, 0x1902801u);
    EXPECT_EQ(Info(slot_, CKM_ECDSA).ulMaxKeySize, 512u);
    EXPECT_EQ(Info(slot_, CKM_ECDH1_DERIVE).flags, 0x1980001u);
    EXPECT_EQ(Info(slot_, CKM_EC_KEY_PAIR_GEN).flags, static_cast<CK_FLAGS>(CKF_GENERATE_KEY_PAIR));
}

TEST_F(MechanismTablesTest, Ecc_card_lacks_the_larger_ecdsa_hashes_and_key_generation) {
    // Set before the table is built, because EcMechanisms takes the flag as an argument; the two
    // larger ECDSA hashes and EC key pair generation are then left out.
    slot_.State().Card().eccCard = true;
    slot_.State().AddMechanisms(EcMechanisms(201, 521, false, slot_.State().Card().eccCard));
    const std::vector<CK_MECHANISM_TYPE> expected = {CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_RIPEMD160,
                                                     CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDH1_DERIVE};
    EXPECT_EQ(Types(slot_), expected);
    EXPECT_EQ(Info(slot_, CKM_ECDSA).ulMinKeySize, 201u);
    CK_MECHANISM_INFO info;
    // A type absent from the list answers CKR_MECHANISM_INVALID rather than zeroed info.
    EXPECT_EQ(slot_.GetMechanismInfo(CKM_ECDSA_SHA384, &info), CKR_MECHANISM_INVALID);
}

TEST_F(MechanismTablesTest, Key_directory_card_has_its_fixed_table) {
    slot_.State().AddMechanisms(KeyDirectoryCardMechanisms());
    EXPECT_EQ(Types(slot_).size(), 18u);
    EXPECT_EQ(Types(slot_).back(), static_cast<CK_MECHANISM_TYPE>(CKM_ECDH1_DERIVE));
    EXPECT_EQ(Info(slot_, CKM_ECDSA).ulMinKeySize, 256u);
    EXPECT_EQ(Info(slot_, CKM_RSA_PKCS).ulMaxKeySize, 2048u);
    EXPECT_FALSE(slot_.State().MechanismCanGenerateKeyPair(CKM_RSA_PKCS_KEY_PAIR_GEN));
}

TEST_F(MechanismTablesTest, Registering_a_table_twice_adds_nothing_and_lists_each_type_once) {
    slot_.State().AddMechanisms(RsaMechanisms(1024, 2048, true));
    const auto once = Types(slot_);
    // The second call passes different sizes and a different flag, yet the list and the RSA_PKCS
    // minimum of 1024 stay those of the first call.
    slot_.State().AddMechanisms(RsaMechanisms(512, 4096, false));
    EXPECT_EQ(Types(slot_), once);
    EXPECT_EQ(Info(slot_, CKM_RSA_PKCS).ulMinKeySize, 1024u);
}

TEST_F(MechanismTablesTest, Short_arrays_get_the_count_and_mechanisms_answer_for_key_sizes_and_uses) {
    slot_.State().AddMechanisms(RsaMechanisms(1024, 2048, true));
    CK_MECHANISM_TYPE two[2];
    CK_ULONG count = 2;
    // With room for two of the 19 entries, the call fails with CKR_BUFFER_TOO_SMALL, writes the
    // needed count and still fills the first two, so two[1] is SHA256.
    EXPECT_EQ(slot_.GetMechanismList(two, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 19u);
    EXPECT_EQ(two[1], static_cast<CK_MECHANISM_TYPE>(CKM_SHA256));

    // Sizes here are in bytes, checked against a range in bits: 1024 to 2048 bits is 128 to 256
    // bytes, so 128 and 256 pass while 127 and 512 fail. Zero passes for a registered mechanism
    // and fails for an unregistered one such as ECDSA.
    EXPECT_TRUE(slot_.State().IsMechanismKeySizeSupported(CKM_RSA_PKCS, 256));
    EXPECT_TRUE(slot_.State().IsMechanismKeySizeSupported(CKM_RSA_PKCS, 128));
    EXPECT_FALSE(slot_.State().IsMechanismKeySizeSupported(CKM_RSA_PKCS, 512));
    EXPECT_FALSE(slot_.State().IsMechanismKeySizeSupported(CKM_RSA_PKCS, 127));
    EXPECT_TRUE(slot_.State().IsMechanismKeySizeSupported(CKM_RSA_PKCS, 0));
    EXPECT_FALSE(slot_.State().IsMechanismKeySizeSupported(CKM_ECDSA, 0));
    EXPECT_TRUE(slot_.State().MechanismCanSign(CKM_SHA256_RSA_PKCS));
    EXPECT_FALSE(slot_.State().MechanismCanSign(CKM_SHA256));
    EXPECT_TRUE(slot_.State().MechanismCanDecrypt(CKM_RSA_X_509));
    EXPECT_TRUE(slot_.State().MechanismCanVerifyRecover(CKM_RSA_9796));

    // Reset drops every registered entry, digests included, and a null query then writes a count
    // of 0 over the 5.
    slot_.Reset();
    count = 5;
    EXPECT_EQ(slot_.GetMechanismList(nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
}

}  // namespace
