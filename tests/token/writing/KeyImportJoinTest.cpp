// A private key imported to join the public key the token shows alone
// (pkcs11-tool's second --write-object with the same --id) confirms on the
// card that the place still holds that public key: another application
// (another token object on the same card, AnotherProcess.h) may have
// destroyed it and imported its own public key into the place between the
// two halves. The private key then goes to a place of its own with its
// public key, never beside the other application's public key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/images/Builder.h"
#include "tests/support/AnotherProcess.h"
#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

using testsupport::AnotherProcess;

class KeyImportJoinTest : public KeyUseFixture {
protected:
    // The public keys the token lists with the key's public value.
    std::vector<CK_OBJECT_HANDLE> PublicKeysOf(const sim::CardKey& key) {
        Template t;
        t.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
        if (key.type() == sim::CardKey::Type::Rsa)
            t.Add(CKA_MODULUS, key.Modulus());
        else
            t.Add(CKA_EC_POINT, OctetString(key.EcPoint()));
        return Find(t);
    }
};

TEST_F(KeyImportJoinTest, A_private_key_does_not_join_a_public_key_another_application_put_in_the_place) {
    const struct {
        const char* kind;
        const char* mine;
        const char* theirs;
    } cases[] = {
        {"porvid-z4", "derived-rsa2048:joining, mine", "derived-rsa2048:joining, theirs"},
        {"porvid-z4", "derived-ec:secp256r1:joining, mine", "derived-ec:secp256r1:joining, theirs"},
        {"porvid-z3-ext", "derived-rsa1024:joining, mine", "derived-rsa1024:joining, theirs"},
    };
    for (const auto& c : cases) {
        const sim::CardKey& mine = sim::images::Key(c.mine);
        const sim::CardKey& theirs = sim::images::Key(c.theirs);
        const bool rsa = mine.type() == sim::CardKey::Type::Rsa;
        SCOPED_TRACE(std::string(c.kind) + (rsa ? ", RSA" : ", EC"));
        StartKind(c.kind);
        CK_OBJECT_HANDLE place = 0;
        ASSERT_EQ(Create(KeyTemplate(mine, false, {0x31}), &place), CKR_OK);
        const std::string label = Label(place);
        {
            AnotherProcess b(Edition::Porvid, kSlot);
            ASSERT_TRUE(b.Ready());
            ASSERT_EQ(b.Destroy(b.Labelled(CKO_PUBLIC_KEY, label)), CKR_OK);
        }
        {
            AnotherProcess b(Edition::Porvid, kSlot);
            ASSERT_TRUE(b.Ready());
            Template t = KeyTemplate(theirs, false, {0x32});
            CK_OBJECT_HANDLE made = 0;
            ASSERT_EQ(b.Create(t, &made), CKR_OK);
            ASSERT_EQ(made, place);
        }
        CK_OBJECT_HANDLE privateKey = 0;
        ASSERT_EQ(Create(KeyTemplate(mine, true, {0x31}), &privateKey), CKR_OK);
        EXPECT_NE(privateKey & 0xFF, place & 0xFF);

        NewProcess();
        const std::vector<CK_OBJECT_HANDLE> theirKey = PublicKeysOf(theirs);
        ASSERT_EQ(theirKey.size(), 1u);
        EXPECT_EQ(Label(theirKey.front()), label);
        EXPECT_EQ(FindClass(CKO_PRIVATE_KEY, Attribute(theirKey.front(), CKA_ID)), std::vector<CK_OBJECT_HANDLE>{});
        const std::vector<CK_OBJECT_HANDLE> myKey = PublicKeysOf(mine);
        EXPECT_EQ(myKey.size(), 1u);
        for (CK_OBJECT_HANDLE key : myKey)
            EXPECT_EQ(FindClass(CKO_PRIVATE_KEY, Attribute(key, CKA_ID)).size(), 1u);
        ExpectEveryListedKeyWorks(place >> 16);
    }
}

}  // namespace
}  // namespace keyuse
