// A key pair takes its CKA_ID from a certificate it holds; when that
// certificate is destroyed, the pair's keys show at once the ID a new
// process shows them: another certificate's of the pair, or the one of the
// pair's place.
#include <gtest/gtest.h>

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

}  // namespace
