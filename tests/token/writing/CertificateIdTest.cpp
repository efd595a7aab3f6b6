// A key pair takes its CKA_ID from a certificate it holds; when a
// certificate is written or destroyed, the pair's keys show at once the ID a
// new process shows them: that of the pair's first certificate, in the order
// of its places, or the one of the pair's place.
#include <gtest/gtest.h>

#include "sim/engine/Certificates.h"
#include "sim/engine/Keys.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class CertificateIdTest : public ObjectWriteFixture {};

TEST_F(CertificateIdTest, A_pair_whose_certificate_goes_shows_the_id_a_new_process_shows) {
    const struct {
        const char* kind;
        const char* certificate;
        const char* publicKey;
        const char* privateKey;
    } cases[] = {
        // The pair's only certificate, in a file and in a record.
        {"porvid-z3-full", "MSCP Encryption Certificate 1", "MSCP Public Encryption Key 1", "MSCP Private Encryption Key 1"},
        {"porvid-z4", "EF.C.ICC.WQ1.RSA", "PuK.ICC.WQ1.RSA", "PrK.ICC.WQ1.RSA"},
        {"porvid-ecc", "ECC Encryption Certificate", "Public Encryption Key ECC", "Private Encryption Key ECC"},
        // One of two: the other gives the ID.
        {"porvid-z3", "Porvid Signature Certificate 1", "Porvid Public Signature Key", "Porvid Private Signature Key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        StartLoggedIn(c.kind);
        const CK_OBJECT_HANDLE certificate = FindLabelled(CKO_CERTIFICATE, c.certificate);
        ASSERT_NE(certificate, 0u);
        const Bytes certificateId = Attribute(certificate, CKA_ID);
        ASSERT_EQ(Destroy(certificate), CKR_OK);
        const Bytes publicId = Attribute(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), CKA_ID);
        const Bytes privateId = Attribute(FindLabelled(CKO_PRIVATE_KEY, c.privateKey), CKA_ID);
        Redetect();
        const Bytes detected = Attribute(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), CKA_ID);
        EXPECT_EQ(publicId, detected);
        EXPECT_EQ(privateId, detected);
        EXPECT_EQ(Attribute(FindLabelled(CKO_PRIVATE_KEY, c.privateKey), CKA_ID), detected);
        if (std::string(c.kind) != "porvid-z3") {
            EXPECT_NE(detected, certificateId);
        }
    }
}

// Porvid Signature Certificate 1 and 2 belong to one pair; a certificate of
// another key (so of another CKA_ID) goes under either label.
TEST_F(CertificateIdTest, A_pair_whose_certificate_is_replaced_shows_the_id_a_new_process_shows) {
    const sim::CardKey other = sim::TestKey("rsa2048-d");
    sim::CertificateRequest request;
    request.subjectCommonName = "Another key";
    request.subjectKey = &other;
    request.serial = 4242;
    const Bytes der = sim::IssueCertificate(request);
    const struct {
        const char* replaced;
        bool idIsNew;  // the pair shows the new certificate's ID, else the first one's
    } cases[] = {{"Porvid Signature Certificate 2", false}, {"Porvid Signature Certificate 1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replaced);
        StartLoggedIn("porvid-z3");
        const Bytes firstId = Attribute(FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 1"), CKA_ID);
        Template t = Certificate(der, c.replaced);
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, made), CKR_OK);
        const Bytes newId = sim::KeyIdentifier(other);
        ASSERT_NE(newId, firstId);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "as written" : "detected anew");
            const Bytes expected = c.idIsNew ? newId : firstId;
            EXPECT_EQ(Attribute(FindLabelled(CKO_PUBLIC_KEY, "Porvid Public Signature Key"), CKA_ID), expected);
            EXPECT_EQ(Attribute(FindLabelled(CKO_PRIVATE_KEY, "Porvid Private Signature Key"), CKA_ID), expected);
            EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, c.replaced), CKA_ID), newId);  // its own
            if (pass == 0) Redetect();
        }
    }
}

}  // namespace
