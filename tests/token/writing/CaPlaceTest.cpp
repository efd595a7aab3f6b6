// A CA place that the card does not hold yet is made by the module at the
// size the place keeps every certificate in (2048 bytes), whatever the
// length of the first certificate written to it: a file made at that
// certificate's length could not take the zero-padded place, nor a longer
// certificate later.
#include <gtest/gtest.h>

#include "sim/engine/Certificates.h"
#include "sim/images/Builder.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class CaPlaceTest : public ObjectWriteFixture {};

TEST_F(CaPlaceTest, A_missing_ca_place_is_made_at_2048_bytes_whatever_the_certificate_length) {
    StartLoggedIn("porvid-ecc");
    const char* kAid = "D276000003 0102";
    const std::uint16_t kPlace = 0xC10E;  // EF.C.CSP.RCA2, which this card lacks
    ASSERT_EQ(CardFile(kAid, kPlace), nullptr);

    // The file the module makes lets only the PINs 00, 01 and 82 update it,
    // which this card's user PIN is not: the certificate is refused, and the
    // place stays free, in the file the module made for it.
    const Bytes der = sim::TestCaCertificate();
    ASSERT_LT(der.size(), 2048u);
    Template t = Certificate(der, "EF.C.CSP.RCA2");
    CK_OBJECT_HANDLE made = 0;
    EXPECT_EQ(Create(t, made), CKR_FUNCTION_FAILED);
    sim::File* file = CardFile(kAid, kPlace);
    ASSERT_NE(file, nullptr) << "the module made no file for the place";
    EXPECT_EQ(file->data.size(), 2048u);
    EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "EF.C.CSP.RCA2"), 0u);

    // Opened to the user, the place takes the certificate, zero-padded.
    sim::AccessRules open;
    open.Allow({0xB0, 0xD6}, sim::Condition::Always());
    file->rules = open;
    Template again = Certificate(der, "EF.C.CSP.RCA2");
    ASSERT_EQ(Create(again, made), CKR_OK);
    file = CardFile(kAid, kPlace);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->data.size(), 2048u);
    EXPECT_EQ(Bytes(file->data.begin(), file->data.begin() + static_cast<long>(der.size())), der);
    EXPECT_EQ(Bytes(file->data.begin() + static_cast<long>(der.size()), file->data.end()), Bytes(2048 - der.size(), 0x00));
    Redetect();
    const CK_OBJECT_HANDLE read = FindLabelled(CKO_CERTIFICATE, "EF.C.CSP.RCA2");
    ASSERT_NE(read, 0u);
    EXPECT_EQ(Attribute(read, CKA_VALUE), der);
}

}  // namespace
