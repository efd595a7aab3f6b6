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

// A CA certificate the card refuses, in the place's file that the write
// made: the call takes back what it made, the file deleted, where the card
// lets the user delete it (here a card that lets him delete the files he
// makes); where the card refuses that too, the file stays, holding no
// certificate. Either way the place is free, in this process and the next.
TEST_F(CaPlaceTest, A_refused_ca_certificate_takes_back_the_file_the_write_made) {
    const char* kAid = "D276000003 0102";
    const std::uint16_t kPlace = 0xC10E;
    const struct {
        const char* what;
        bool userDeletes;
    } cases[] = {{"the card lets the user delete the file", true}, {"the card refuses that too", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::CardOptions options;
        bool made = false;
        if (c.userDeletes) {
            // Once the card has made the place's file, the user may delete it.
            options.trace = [this, &made, kAid, kPlace](const std::string& line) {
                if (line.rfind("> 00E0", 0) == 0) made = true;
                if (!made || line != "< 9000") return;
                made = false;
                if (sim::File* file = CardFile(kAid, kPlace)) file->rules.Allow({0xE4}, sim::Condition::Always());
            };
        }
        Start("porvid-ecc", Edition::Porvid, options);
        Login();
        ASSERT_EQ(CardFile(kAid, kPlace), nullptr);
        Readers().ClearTrace(kReader);
        Template t = Certificate(sim::TestCaCertificate(), "EF.C.CSP.RCA2");
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(Create(t, handle), CKR_FUNCTION_FAILED);
        const std::vector<std::string> writes = Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "00E40000") << "the file made is not taken back";
        sim::File* file = CardFile(kAid, kPlace);
        if (c.userDeletes) {
            EXPECT_EQ(file, nullptr);
        } else {
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->data, Bytes(2048, 0x00));
        }
        EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "EF.C.CSP.RCA2"), 0u);
        Redetect();
        EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "EF.C.CSP.RCA2"), 0u);
    }
}

}  // namespace
