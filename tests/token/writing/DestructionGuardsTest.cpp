// What a destroy must refuse before it touches the card, and answers it
// must not take for success: a ZEMA 4.0 key whose records the pair's number
// cannot name; a handle that several objects share (it names none of them
// alone); a search for a key's description answered with a record number
// and a status word other than 9000.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/images/Builder.h"
#include "sim/images/KeyDirectoryContent.h"
#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

class DestructionGuardsTest : public KeyUseFixture {};

// The key-recovery application on a ZEMA 4.0 card keeps a file per key: its
// pairs have no record number (0xFF), so no record of the key file can be
// named for its private key, and nothing goes to the card.
TEST_F(DestructionGuardsTest, A_zema4_private_key_without_a_record_number_is_not_destroyed) {
    auto image = sim::MakeImage("porvid-z4");
    const sim::CardKey& key = sim::images::Key("derived-rsa1024:guard-recovery");
    sim::File& recovery = sim::images::AddDf(*image->mf, 0xDF05, kRecoveryAid,
                                             sim::images::DfRules(sim::images::Pins({0x00})));
    const sim::AccessRules rules = sim::images::PublicRead(sim::images::Pins({0x00}));
    sim::images::AddRecords(recovery, 0x4E03, {key.Modulus(), key.Exponent()}, rules, 2, 0x200);
    sim::AccessRules keyRules;
    keyRules.Allow({0xE4}, sim::images::Pins({0x00}));
    sim::images::AddRecords(recovery, 0x5103, sim::images::RsaComponentRecords(key), keyRules, 6, 0x102).internal =
        true;
    sim::images::AddKey(recovery, 0x83, key, true, true, {0x00});
    StartImage(std::move(image));

    const CK_OBJECT_HANDLE privateKey = FindLabelled(CKO_PRIVATE_KEY, "Porvid Private Recovery Key 1");
    ASSERT_NE(privateKey, 0u);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Destroy(privateKey), CKR_FUNCTION_FAILED);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, "Porvid Private Recovery Key 1"), privateKey);
    NewProcess();
    EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, "Porvid Private Recovery Key 1"), privateKey);
    ExpectEveryListedKeyWorks(0x4101);
}

// Two key records of the key-directory card that name the same keys and
// certificate: their private keys and certificates share handles.
TEST_F(DestructionGuardsTest, A_handle_several_objects_share_is_not_destroyed) {
    sim::images::KeyDirectoryContent content = sim::images::StandardKeyDirectoryContent();
    content.keyRecords.push_back(sim::images::KeyDirectoryKeyRecord(
        0xB6, 0x17, 0x11, 0x81, 12, 0x4E11, sim::images::LabelText("Signature twin")));
    StartImage(sim::images::KeyDirectoryImage(content));
    const std::set<Listed> before = Objects();
    // The private keys (reference 81) and the certificate (file CE11) of
    // the key-directory application (prefix 7F92).
    for (CK_OBJECT_HANDLE shared : {CK_OBJECT_HANDLE{0x7F920381}, CK_OBJECT_HANDLE{0x7F92CE11}}) {
        SCOPED_TRACE(testing::Message() << std::hex << shared);
        ASSERT_EQ(std::count_if(before.begin(), before.end(), [&](const Listed& o) { return o.handle == shared; }), 1);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(Destroy(shared), CKR_FUNCTION_FAILED);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Objects(), before);
    }
    NewProcess();
    EXPECT_EQ(Objects(), before);
}

// The search for the description of the key (83 01 reference) answered
// with the number of another key's description and a warning: that record
// is no description of the key, and nothing is retired on its word.
TEST_F(DestructionGuardsTest, A_description_found_only_with_a_status_word_other_than_9000_is_not_retired) {
    StartKind();
    ASSERT_EQ(Create(KeyTemplate(sim::TestKey("rsa2048-d"), true, sim::FromHex("01"))), CKR_OK);
    NewProcess();
    const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA");
    ASSERT_NE(key, 0u);
    sim::InjectedFault fault = {0xA2, -1, -1, 1, 0x6300, 0};
    fault.data = {0x01};  // the description of EX1
    Readers().InjectFault(kReader, fault);
    EXPECT_NE(Destroy(key), CKR_OK);
    NewProcess();
    EXPECT_NE(FindLabelled(CKO_PRIVATE_KEY, "PrK.ICC.EX1.RSA"), 0u);
    ExpectEveryListedKeyWorks(0xDF08);
}

}  // namespace
}  // namespace keyuse
