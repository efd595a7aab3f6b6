// The application profiles: each builder's application, files and keys, the
// mechanisms the fillers give, and a builder that finds its number taken.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "detection/TokenDetector.h"
#include "profiles/ProfileBuilders.h"
#include "token/TokenSlot.h"

namespace {

using Mechanisms = std::vector<CK_MECHANISM_TYPE>;

// The full list SetRsaKeyMechanisms gives, in its order, as the fillers test checks.
const Mechanisms kRsa = {CKM_RSA_PKCS,           CKM_RSA_PKCS_OAEP,   CKM_RSA_9796,
                         CKM_SHA1_RSA_PKCS_PSS,  CKM_SHA1_RSA_PKCS,   CKM_SHA_1,
                         CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS, CKM_SHA256,
                         CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS, CKM_SHA384,
                         CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS, CKM_SHA512,
                         CKM_RIPEMD160_RSA_PKCS, CKM_RIPEMD160,       CKM_RSA_X_509};
// The first 12 entries, up to CKM_SHA384, which form the Porvid signature key's list.
const Mechanisms kRsaThroughSha384(kRsa.begin(), kRsa.begin() + 12);
// ECDSA up to SHA-512, as SetEcdsaKeyMechanisms gives it with false.
const Mechanisms kEcdsa = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512};
// The three-entry ECDSA list of the ECC card keys and of the eSign key built without the model
// indicator.
const Mechanisms kEcdsaEccCard = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256};
// The full ECDSA list plus ECDH derivation, for EC keys that may also derive.
const Mechanisms kEc = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512,
                        CKM_ECDH1_DERIVE};
// The single mechanism SetEcdhKeyMechanisms gives.
const Mechanisms kEcdh = {CKM_ECDH1_DERIVE};

// Copies the AID's length bytes so that it compares with a profile's aid vector.
std::vector<std::uint8_t> Aid(const AidBytes& aid) { return {aid.bytes, aid.bytes + aid.length}; }

// One row per builder: the application number and AID it claims, its file layout and key count,
// and its CA-certificate places as (file, label) pairs in order. aid refers to a namespace-level
// AID constant that lives as long as the row.
struct ProfileCase {
    const char* name;
    std::function<AppProfile()> build;
    std::uint16_t number;
    const AidBytes& aid;
    bool recordStructured;
    std::uint16_t privateKeyFile;
    std::uint16_t keyInfoFile;
    std::size_t keys;
    std::vector<std::pair<std::uint16_t, const char*>> caCertificates;
};

// The four CA places, in the order the PV Plus and ECC card profiles list them.
const std::vector<std::pair<std::uint16_t, const char*>> kCspCas = {
    {0xC20E, "EF.C.CSP.RCA1"}, {0xC208, "EF.C.CSP.SCA1"}, {0xC10E, "EF.C.CSP.RCA2"}, {0xC108, "EF.C.CSP.SCA2"}};

TEST(ApplicationProfiles, Each_builder_describes_its_application) {
    // Only the record-structured MSCP 4 and Ext. 4 have the private key file 0x5344, while Ext.
    // has the key-info file 0x5349 without being record-structured.
    const ProfileCase cases[] = {
        {"Porvid", PorvidProfile, 0xDF02, kPorvidApplication, false, 0xFFFF, 0xFFFF, 4, {}},
        {"PV Plus", [] { return PorvidPlusProfile(false); }, 0xDF02, kPorvidApplication, false, 0xFFFF, 0xFFFF, 7,
         kCspCas},
        {"ECC card", [] { return EccCardProfile(true); }, 0xDF02, kPorvidApplication, false, 0xFFFF, 0xFFFF, 4,
         kCspCas},
        {"key recovery", KeyRecoveryProfile, 0x4101, kKeyRecoveryApplication, false, 0xFFFF, 0xFFFF, 3, {}},
        {"MSCP", MscpProfile, 0xDF01, kMscpApplication, false, 0xFFFF, 0xFFFF, 6, {}},
        {"MSCP 4", [] { return Mscp4Profile(false); }, 0xDF07, kMscpApplication, true, 0x5344, 0x5349, 10, {}},
        {"Ext.", ExtProfile, 0xDF02, kExtApplication, false, 0xFFFF, 0x5349, 10, {}},
        {"Ext. 4", [] { return Ext4Profile(false); }, 0xDF08, kExtApplication, true, 0x5344, 0x5349, 32, {}},
        {"eSign", [] { return EsignProfile(true, false); }, 0xDF01, kEsignApplication, false, 0xFFFF, 0xFFFF, 1, {}},
    };
    // Each row's builder runs afresh, and SCOPED_TRACE names the row in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppProfile p = c.build();
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(p.aid, Aid(c.aid));
        EXPECT_EQ(p.recordStructured, c.recordStructured);
        EXPECT_EQ(p.privateKeyFile, c.privateKeyFile);
        EXPECT_EQ(p.keyInfoFile, c.keyInfoFile);
        EXPECT_EQ(p.keys.size(), c.keys);
        // ASSERT, so that the loop below never indexes past the profile's list.
        ASSERT_EQ(p.caCertificates.size(), c.caCertificates.size());
        for (std::size_t i = 0; i < c.caCertificates.size(); ++i) {
            EXPECT_TRUE(p.caCertificates[i].present);
            EXPECT_EQ(p.caCertificates[i].fid, c.caCertificates[i].first);
            EXPECT_EQ(p.caCertificates[i].label, c.caCertificates[i].second);
            // Every CA place carries the Porvid AID.
            EXPECT_EQ(p.caCertificates[i].aid, Aid(kPorvidApplication));
        }
        // Every key: labels that fit their 64-byte fields, the padding mode
        // of the key entries, at most 20 mechanisms and 4 certificates.
        for (const KeyEntry& key : p.keys) {
            EXPECT_LE(key.publicLabel.size(), KeyEntry::kMaxLabel);
            EXPECT_LE(key.privateLabel.size(), KeyEntry::kMaxLabel);
            EXPECT_LE(key.mechanisms.size(), KeyEntry::kMaxMechanisms);
            EXPECT_LE(key.certificateCount, KeyEntry::kMaxCertificates);
            EXPECT_TRUE(key.paddingMode == kPaddingByHost || key.paddingMode == kPaddingByCard);
        }
    }
}

struct CertificatePlace {
    std::uint16_t fid;
    const char* label;
    std::uint8_t record;
};

// One row per key: the builder and the key index, then each KeyEntry field the test compares, with
// the usage flags in the order the comment below gives.
struct KeyCase {
    const char* name;
    std::function<AppProfile()> build;
    std::size_t index;
    std::uint8_t keyType;
    const char* publicLabel;
    const char* privateLabel;
    std::uint16_t publicKeyFid, privateKeyFid;
    std::uint8_t publicRecord, privateRecord;
    std::uint8_t keyReference;
    // decrypt, sign, sign-recover, derive, fixed, always-authenticate
    std::uint8_t usage[6];
    std::uint32_t paddingMode;
    std::uint8_t curveCode;
    Mechanisms mechanisms;
    // The count can exceed the places given: the PV Plus RSA key counts three positions and has
    // one place.
    std::uint32_t certificateCount;
    std::vector<CertificatePlace> certificates;  // the places given, from the first position
};

TEST(ApplicationProfiles, Keys_have_their_files_references_usage_and_mechanisms) {
    const auto plus = [] { return PorvidPlusProfile(false); };
    const auto eccCard = [] { return EccCardProfile(true); };
    // The rows cover the first and last keys of a kind, keys with a private key file of their own,
    // the records of the record-structured MSCP 4 and Ext. 4 profiles, and eSign with and without
    // the model indicator.
    const KeyCase cases[] = {
        {"Porvid signature key: no decryption, card padding, 12 mechanisms", PorvidProfile, 0, CKK_RSA,
         "Porvid Public Signature Key", "Porvid Private Signature Key", 0x4531, 0, 0xFF, 0xFF, 0x80,
         {0, 1, 1, 0, 1, 0}, kPaddingByCard, 0, kRsaThroughSha384, 3,
         {{0xC000, "Porvid Signature Certificate 1", 0xFF}, {0x4331, "Porvid Signature Certificate 2", 0xFF},
          {0x4332, "Porvid Signature Certificate 3", 0xFF}}},
        {"Porvid authentication key", PorvidProfile, 2, CKK_RSA, "Porvid Public Auth. Key", "Porvid Private Auth. Key",
         0x4571, 0, 0xFF, 0xFF, 0x82, {1, 1, 1, 0, 1, 0}, kPaddingByHost, 0, kRsa, 3,
         {{0xC500, "Porvid Authentication Cert. 1", 0xFF}, {0x4371, "Porvid Authentication Cert. 2", 0xFF},
          {0x4372, "Porvid Authentication Cert. 3", 0xFF}}},
        {"Porvid 1024-bit key: one certificate", PorvidProfile, 3, CKK_RSA, "Porvid Public Enc. Key 1024",
         "Porvid Private Enc. Key 1024", 0x45B2, 0, 0xFF, 0xFF, 0x83, {1, 1, 1, 0, 1, 0}, kPaddingByHost, 0, kRsa, 1,
         {{0xC201, "Porvid Enc. Certificate 1024", 0xFF}}},
        {"PV Plus ECC signature key", plus, 0, CKK_EC, "Advanced Public Signature Key ECC",
         "Advanced Private Signature Key ECC", 0x4531, 0, 0xFF, 0xFF, 0x80, {0, 1, 1, 0, 1, 0}, kPaddingByHost, 12,
         kEcdsa, 1, {{0xC000, "ECC Signature Certificate", 0xFF}}},
        {"PV Plus ECC encryption key derives", plus, 1, CKK_EC, "Public Encryption Key ECC",
         "Private Encryption Key ECC", 0x45B1, 0, 0xFF, 0xFF, 0x81, {0, 1, 1, 1, 1, 0}, kPaddingByHost, 12, kEc, 1,
         {{0xC200, "ECC Encryption Certificate", 0xFF}}},
        {"PV Plus RSA key: three positions, one place", plus, 3, CKK_RSA, "Public Authentication Key RSA",
         "Private Authentication Key RSA", 0x4572, 0, 0xFF, 0xFF, 0x86, {0, 1, 1, 0, 1, 0}, kPaddingByHost, 0, kRsa, 3,
         {{0xC501, "Authentication Certificate RSA", 0xFF}}},
        {"PV Plus RSA 2K key decrypts", plus, 6, CKK_RSA, "Public Encryption Key RSA 2K",
         "Private Encryption Key RSA 2K", 0x45B3, 0, 0xFF, 0xFF, 0x89, {1, 1, 1, 0, 1, 0}, kPaddingByHost, 0, kRsa, 3,
         {{0xC202, "Encryption Certificate RSA 2K", 0xFF}}},
        {"ECC card signature key: three ECDSA mechanisms", eccCard, 0, CKK_EC, "Public Signature Key ECC",
         "Private Signature Key ECC", 0x4531, 0, 0xFF, 0xFF, 0x80, {0, 1, 0, 0, 1, 0}, kPaddingByHost, 13,
         kEcdsaEccCard, 2,
         {{0xC000, "ECC Signature Certificate", 0xFF}, {0x4331, "ECC Reserve Signature Certificate", 0xFF}}},
        {"ECC card external key: not fixed", eccCard, 3, CKK_EC, "Public External Key ECC", "Private External Key ECC",
         0x45B2, 0, 0xFF, 0xFF, 0x85, {0, 0, 0, 1, 0, 0}, kPaddingByHost, 13, kEcdh, 1,
         {{0xC201, "ECC External Certificate", 0xFF}}},
        {"key recovery key 3", KeyRecoveryProfile, 2, CKK_RSA, "Porvid Public Recovery Key 3",
         "Porvid Private Recovery Key 3", 0x4E05, 0x5105, 0xFF, 0xFF, 0x85, {1, 1, 1, 0, 0, 0}, kPaddingByHost, 0, kRsa,
         1, {{0x4354, "Porvid KeyRecovery Certificate 3", 0xFF}}},
        {"MSCP key 6", MscpProfile, 5, CKK_RSA, "MSCP Public Encryption Key 6", "MSCP Private Encryption Key 6", 0x4E08,
         0, 0xFF, 0xFF, 0x89, {1, 1, 1, 0, 1, 0}, kPaddingByHost, 0, kRsa, 1,
         {{0x4336, "MSCP Encryption Certificate 6", 0xFF}}},
        {"MSCP 4 key 4, the last RSA key", [] { return Mscp4Profile(false); }, 3, CKK_RSA, "PuK.ICC.WQ4.RSA",
         "PrK.ICC.WQ4.RSA", 0x4531, 0x5344, 4, 4, 0x84, {1, 1, 1, 0, 1, 0}, kPaddingByHost, 0, kRsa, 1,
         {{0xC000, "EF.C.ICC.WQ4.RSA", 4}}},
        {"MSCP 4 key 5, the first EC key", [] { return Mscp4Profile(true); }, 4, CKK_EC, "PuK.ICC.WQ5.ECC",
         "PrK.ICC.WQ5.ECC", 0x4531, 0x5344, 5, 5, 0x85, {0, 1, 1, 1, 1, 0}, kPaddingByHost, 0,
         Mechanisms{CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDH1_DERIVE}, 1,
         {{0xC000, "EF.C.ICC.WQ5.ECC", 5}}},
        {"Ext. key 9", ExtProfile, 8, CKK_RSA, "Ext. Public Encryption Key 9", "Ext. Private Encryption Key 9", 0x4E09,
         0x5348, 0xFF, 0xFF, 0x89, {1, 1, 1, 0, 0, 0}, kPaddingByHost, 0, kRsa, 1, {{0x4339, "Ext. Certificate 9", 0xFF}}},
        {"Ext. key 10 keeps its private key in 534A", ExtProfile, 9, CKK_RSA, "Ext. Public Encryption Key 10",
         "Ext. Private Encryption Key 10", 0x4E0A, 0x534A, 0xFF, 0xFF, 0x8A, {1, 1, 1, 0, 0, 0}, kPaddingByHost, 0, kRsa,
         1, {{0x433A, "Ext. Certificate 10", 0xFF}}},
        {"Ext. 4 key 16: private record 91", [] { return Ext4Profile(false); }, 15, CKK_RSA, "PuK.ICC.EX16.RSA",
         "PrK.ICC.EX16.RSA", 0x4531, 0x5344, 16, 91, 0x8F, {1, 1, 1, 0, 0, 0}, kPaddingByHost, 0, kRsa, 1,
         {{0xC000, "EF.C.ICC.EX16.RSA", 16}}},
        {"Ext. 4 key 17: private record 97", [] { return Ext4Profile(false); }, 16, CKK_EC, "PuK.ICC.EX17.ECC",
         "PrK.ICC.EX17.ECC", 0x4531, 0x5344, 17, 97, 0x90, {0, 1, 1, 1, 0, 0}, kPaddingByHost, 0, kEc, 1,
         {{0xC000, "EF.C.ICC.EX17.ECC", 17}}},
        {"Ext. 4 key 32", [] { return Ext4Profile(false); }, 31, CKK_EC, "PuK.ICC.EX32.ECC", "PrK.ICC.EX32.ECC", 0x4531,
         0x5344, 32, 112, 0x9F, {0, 1, 1, 1, 0, 0}, kPaddingByHost, 0, kEc, 1, {{0xC000, "EF.C.ICC.EX32.ECC", 32}}},
        {"eSign key: always authenticate without the model indicator", [] { return EsignProfile(true, false); }, 0,
         CKK_EC, "Public eSign Signature Key ECC", "Private eSign Signature Key ECC", 0xFFFF, 0, 0xFF, 0xFF, 0x84,
         {0, 1, 0, 0, 1, 1}, kPaddingByHost, 0, kEcdsaEccCard, 1, {{0xC001, "ECC eSign Signature Certificate", 0xFF}}},
        {"eSign key with the model indicator", [] { return EsignProfile(false, true); }, 0, CKK_EC,
         "Public eSign Signature Key ECC", "Private eSign Signature Key ECC", 0xFFFF, 0, 0xFF, 0xFF, 0x84,
         {0, 1, 0, 0, 1, 0}, kPaddingByHost, 0, kEcdsa, 1, {{0xC001, "ECC eSign Signature Certificate", 0xFF}}},
    };
    // Each row builds its own profile; the lambdas fix the flags passed to builders that take
    // them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppProfile p = c.build();
        // ASSERT keeps the index inside the key list before it is used.
        ASSERT_LT(c.index, p.keys.size());
        const KeyEntry& k = p.keys[c.index];
        EXPECT_EQ(k.keyType, c.keyType);
        EXPECT_EQ(k.publicLabel, c.publicLabel);
        EXPECT_EQ(k.privateLabel, c.privateLabel);
        EXPECT_EQ(k.publicKeyFid, c.publicKeyFid);
        EXPECT_EQ(k.privateKeyFid, c.privateKeyFid);
        EXPECT_EQ(k.publicRecord, c.publicRecord);
        EXPECT_EQ(k.privateRecord, c.privateRecord);
        EXPECT_EQ(k.keyReference, c.keyReference);
        EXPECT_EQ(k.decrypt, c.usage[0]);
        EXPECT_EQ(k.sign, c.usage[1]);
        EXPECT_EQ(k.signRecover, c.usage[2]);
        EXPECT_EQ(k.derive, c.usage[3]);
        EXPECT_EQ(k.fixed, c.usage[4]);
        EXPECT_EQ(k.alwaysAuthenticate, c.usage[5]);
        EXPECT_EQ(k.paddingMode, c.paddingMode);
        EXPECT_EQ(k.curveCode, c.curveCode);
        EXPECT_EQ(k.mechanisms, c.mechanisms);
        EXPECT_EQ(k.certificateCount, c.certificateCount);
        // All kMaxCertificates positions are checked, not just certificateCount of them, so a
        // stray place past the given ones fails.
        for (std::size_t l = 0; l < KeyEntry::kMaxCertificates; ++l) {
            SCOPED_TRACE(l);
            const CertEntry& place = k.certificates[l];
            if (l >= c.certificates.size()) {
                // A position counted but without a place has none.
                EXPECT_FALSE(place.present);
                EXPECT_EQ(place.fid, 0xFFFF);
                EXPECT_EQ(place.label, "");
                continue;
            }
            EXPECT_TRUE(place.present);
            EXPECT_EQ(place.fid, c.certificates[l].fid);
            EXPECT_EQ(place.label, c.certificates[l].label);
            EXPECT_EQ(place.recordNumber, c.certificates[l].record);
            // A key's certificate place carries the AID of the profile the key belongs to.
            EXPECT_EQ(place.aid, p.aid);
        }
    }
}

TEST(ApplicationProfiles, Fillers_replace_the_list_and_pass_over_a_null_entry) {
    KeyEntry entry;
    entry.mechanisms = {CKM_SHA_1};
    // Each filler replaces the list, so the CKM_SHA_1 put in first is gone.
    SetEcdhKeyMechanisms(&entry);
    EXPECT_EQ(entry.mechanisms, kEcdh);
    SetEcKeyMechanisms(&entry, true);
    // With true the ECDSA part stops at CKM_ECDSA_SHA256, and ECDH derivation follows it.
    EXPECT_EQ(entry.mechanisms, (Mechanisms{CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDH1_DERIVE}));
    SetEcdsaKeyMechanisms(&entry, false);
    // With false the ECDSA list runs to CKM_ECDSA_SHA512 and has no derivation.
    EXPECT_EQ(entry.mechanisms, kEcdsa);
    SetRsaKeyMechanisms(&entry);
    EXPECT_EQ(entry.mechanisms, kRsa);
    // A null entry is passed over, so these calls pass simply by returning.
    SetRsaKeyMechanisms(nullptr);
    SetEcdhKeyMechanisms(nullptr);
    SetEcdsaKeyMechanisms(nullptr, true);
    SetEcKeyMechanisms(nullptr, false);
}

TEST(ApplicationProfiles, Every_key_of_a_numbered_application_follows_its_number) {
    const AppProfile ext4 = Ext4Profile(false);
    for (int n = 1; n <= 32; ++n) {
        SCOPED_TRACE(n);
        const KeyEntry& k = ext4.keys[std::size_t(n - 1)];
        // Key n has reference 0x7F + n: key 1 has 0x80 and key 32 has 0x9F.
        EXPECT_EQ(k.keyReference, 0x7F + n);
        EXPECT_EQ(k.publicRecord, n);
        // RSA keys 1 to 16 keep their private keys at record 6n - 5, so key 16 is at 91. EC keys
        // 17 to 32 are at n + 80, so key 17 is at 97 and key 32 at 112.
        EXPECT_EQ(k.privateRecord, n <= 16 ? 6 * n - 5 : n + 80);
        EXPECT_EQ(k.certificates[0].recordNumber, n);
        // The first 16 keys are RSA and the rest are EC.
        EXPECT_EQ(k.IsRsa(), n <= 16);
    }
    const AppProfile ext = ExtProfile();
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        // Keys 1 to 9 use 0x533F + n, so key 9 is at 0x5348. Key 10 uses 0x534A rather than
        // 0x5349, which the Ext. profile has as its key-info file.
        EXPECT_EQ(ext.keys[std::size_t(n - 1)].privateKeyFid, n < 10 ? 0x533F + n : 0x534A);
        // Certificate files run from 0x4331 to 0x433A.
        EXPECT_EQ(ext.keys[std::size_t(n - 1)].certificates[0].fid, 0x4330 + n);
    }
}

// A TokenDetector builder adds a profile only when the slot holds none with the builder's number
// yet.
TEST(ApplicationProfiles, A_builder_whose_number_the_slot_holds_changes_nothing) {
    TokenSlot slot(ProfileOf(Edition::Porvid), 1, "Reader A");
    TokenDetector detector(Edition::Porvid);
    // The first builder takes the number 0xDF02 in the slot.
    detector.BuildPorvidProfile(slot);
    ASSERT_EQ(slot.State().Profiles().size(), 1u);
    // The Porvid, PV Plus, ECC card and Ext. profiles share 0xDF02.
    detector.BuildPorvidPlusProfile(slot);
    detector.BuildEccCardProfile(slot);
    detector.BuildExtProfile(slot);
    // The builders that share 0xDF02 add no profile: the first profile's keys stay, and the ECC
    // flag stays unset.
    ASSERT_EQ(slot.State().Profiles().size(), 1u);
    EXPECT_EQ(slot.State().FindProfile(0xDF02)->keys.front().publicLabel, "Porvid Public Signature Key");
    EXPECT_FALSE(slot.State().Card().eccProfile);
    // The Porvid builder registers its RSA table.
    CK_MECHANISM_INFO info;
    ASSERT_EQ(slot.GetMechanismInfo(CKM_RSA_PKCS_KEY_PAIR_GEN, &info), CKR_OK);
    // The Porvid RSA table allows key-pair generation up to 2048 bits.
    EXPECT_EQ(info.ulMaxKeySize, 2048u);

    detector.BuildKeyRecoveryProfile(slot);
    detector.BuildMscpProfile(slot);
    detector.BuildMscp4Profile(slot);
    detector.BuildExt4Profile(slot);
    std::vector<std::uint16_t> numbers;
    for (const auto& profile : slot.State().Profiles()) numbers.push_back(profile->number);
    // Profiles with new numbers are appended in build order, so MSCP 4 and Ext. 4 get 0xDF07 and
    // 0xDF08.
    EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0xDF02, 0x4101, 0xDF01, 0xDF07, 0xDF08}));
    // Reset empties the slot's profiles, which frees 0xDF02 again.
    slot.Reset();
    EXPECT_TRUE(slot.State().Profiles().empty());

    // Now the ECC card builder is first at 0xDF02, so it sets the flag and its four keys stand.
    detector.BuildEccCardProfile(slot);
    EXPECT_TRUE(slot.State().Card().eccProfile);
    EXPECT_EQ(slot.State().FindProfile(0xDF02)->keys.size(), 4u);
}

}  // namespace
