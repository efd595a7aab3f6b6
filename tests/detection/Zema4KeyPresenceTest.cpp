// Which keys a ZEMA 4.0 card's record-structured applications show. The
// card's private-key records cannot be read: a key place holds a private key
// exactly when its key description names the key's records; a place that
// the token's writes left with a public key or a certificate alone carries
// a description that names the key and no records, and shows no private key.
// On the stock cards every private key listed is one the card signs with.
#include <gtest/gtest.h>

#include "sim/images/Builder.h"
#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

class Zema4KeyPresenceTest : public KeyUseFixture {};

TEST_F(Zema4KeyPresenceTest, Stock_cards_list_only_private_keys_the_card_holds_and_each_signs) {
    for (const char* kind : {"porvid-z4", "mavik-z4"}) {
        SCOPED_TRACE(kind);
        StartKind(kind);
        const std::vector<CK_OBJECT_HANDLE> keys = FindClass(CKO_PRIVATE_KEY);
        EXPECT_FALSE(keys.empty());
        for (CK_OBJECT_HANDLE key : keys) EXPECT_TRUE(CardKeyOf(key).has_value()) << Label(key);
        ExpectEveryListedKeyWorks();
    }
}

// A key description that names a key and no records: A0 03 83 01 reference.
Bytes NamingOnly(std::uint8_t reference) { return {0xA0, 0x03, 0x83, 0x01, reference}; }

TEST_F(Zema4KeyPresenceTest, A_place_described_without_its_records_shows_no_private_key) {
    auto image = sim::MakeImage("porvid-z4");
    sim::File* ext = image->mf->FindByName(kExtAid);
    ASSERT_NE(ext, nullptr);
    sim::File& publicKeys = *ext->Child(0x4531);
    sim::File& certificates = *ext->Child(0xC000);
    sim::File& privateKeys = *ext->Child(0x5344);
    sim::File& descriptions = *ext->Child(0x5349);
    const sim::CardKey& alone = sim::images::Key("rsa2048-d");
    const sim::CardKey& certified = sim::images::Key("rsa2048-b");
    const sim::CardKey& held = sim::images::Key("derived-rsa1024:presence-6");
    const sim::CardKey& point = sim::images::Key("p256-c");
    // EX4: a public key alone.
    publicKeys.records[3] = sim::images::RsaPublicDer(alone);
    descriptions.records.push_back(NamingOnly(0x83));
    // EX5: a certificate alone.
    certificates.records[4] = sim::images::Certificate("Certified alone", certified, 900, true);
    descriptions.records.push_back(NamingOnly(0x84));
    // EX6: a private key alone, its description naming its records 31-36.
    const std::vector<Bytes> parts = sim::images::RsaComponentRecords(held, 8);
    for (std::size_t i = 0; i < parts.size(); ++i) privateKeys.records[30 + i] = parts[i];
    descriptions.records.push_back(sim::images::RsaKeyRecord(0x85, 0x5344, held.ModulusBytes() / 2, 8, 31, true));
    // EX7: a public key without any description.
    publicKeys.records[6] = sim::images::RsaPublicDer(certified);
    // EX18: an EC public key alone.
    publicKeys.records[17] = point.SubjectPublicKeyInfo();
    descriptions.records.push_back(NamingOnly(0x91));
    StartImage(std::move(image));

    EXPECT_TRUE(Lists(CKO_PUBLIC_KEY, "PuK.ICC.EX4.RSA"));
    EXPECT_FALSE(Lists(CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA"));
    EXPECT_TRUE(Lists(CKO_CERTIFICATE, "EF.C.ICC.EX5.RSA"));
    EXPECT_FALSE(Lists(CKO_PRIVATE_KEY, "PrK.ICC.EX5.RSA"));
    EXPECT_TRUE(Lists(CKO_PRIVATE_KEY, "PrK.ICC.EX6.RSA"));
    EXPECT_FALSE(Lists(CKO_PUBLIC_KEY, "PuK.ICC.EX6.RSA"));
    EXPECT_FALSE(Lists(CKO_PUBLIC_KEY, "PuK.ICC.EX7.RSA"));
    EXPECT_FALSE(Lists(CKO_PRIVATE_KEY, "PrK.ICC.EX7.RSA"));
    EXPECT_TRUE(Lists(CKO_PUBLIC_KEY, "PuK.ICC.EX18.ECC"));
    EXPECT_FALSE(Lists(CKO_PRIVATE_KEY, "PrK.ICC.EX18.ECC"));
    ExpectEveryListedKeyWorks();
}

}  // namespace
}  // namespace keyuse
