// A certificate place whose file or record holds what a write cut part-way
// leaves (the certificate's first byte not yet written, the first pieces and
// then the zeros of a new file, a record cut short, or nothing at all) is a
// free place: no certificate is listed for it, the key pair takes no CKA_ID
// from it, and a certificate for the pair's key goes into it.
#include <gtest/gtest.h>

#include <functional>

#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

struct Place {
    const char* kind;
    const char* aid;
    std::uint16_t fid;
    std::uint8_t record;  // 0: a transparent file
    const char* label;
    const char* publicKey;
};

// The place's bytes as the card holds them.
Bytes& Content(sim::Card& card, const Place& place) {
    sim::File* file = card.Mf().FindByName(sim::FromHex(place.aid))->Child(place.fid);
    return place.record == 0 ? file->data : file->records[place.record - 1];
}

class TornCertificateTest : public ObjectWriteFixture {};

TEST_F(TornCertificateTest, A_place_that_holds_no_whole_certificate_is_free_and_gives_its_pair_no_id) {
    const Place places[] = {
        // The second place of a pair whose first holds a certificate.
        {"porvid-z3", "D276000003 0102", 0x4331, 0, "Porvid Signature Certificate 2", "Porvid Public Signature Key"},
        // The only place of its pair: the pair's ID would come from it.
        {"porvid-z3-full", "D276000003 0C01", 0x4331, 0, "MSCP Encryption Certificate 1", "MSCP Public Encryption Key 1"},
        // A key pair's record on a ZEMA 4.0 card.
        {"porvid-z4", "D276000003 0C01", 0xC000, 1, "EF.C.ICC.WQ1.RSA", "PuK.ICC.WQ1.RSA"},
    };
    const struct {
        const char* what;
        std::function<void(Bytes& content, const Bytes& certificate, bool record)> tear;
    } tears[] = {
        {"the first byte not written",
         [](Bytes& c, const Bytes& der, bool) {
             c = der;
             c[0] = 0x00;
         }},
        {"the first piece, then the zeros of a new file",
         [](Bytes& c, const Bytes& der, bool record) {
             c.assign(der.begin(), der.begin() + 255);
             if (!record) c.resize(der.size(), 0x00);
         }},
        // A record holds what was written to it; a file keeps its size, and
        // zeros in place of the certificate's last bytes (inside its
        // signature) are no certificate the module would write: the first
        // byte goes last.
        {"a record cut short",
         [](Bytes& c, const Bytes& der, bool record) {
             c.assign(der.begin(), der.end() - 100);
             if (record) return;
             c.resize(der.size(), 0x00);
             c[0] = 0x00;
         }},
        {"cleared", [](Bytes& c, const Bytes& der, bool record) { c.assign(record ? 1 : der.size(), 0x00); }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.label);
        // The pair's ID when the place holds nothing at all.
        StartLoggedIn(place.kind);
        const Bytes der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, place.publicKey));
        Content(Card(), place) = place.record == 0 ? Bytes(der.size(), 0x00) : Bytes{0x00};
        Redetect();
        const Bytes freeId = Attribute(FindLabelled(CKO_PUBLIC_KEY, place.publicKey), CKA_ID);

        for (const auto& tear : tears) {
            SCOPED_TRACE(tear.what);
            StartLoggedIn(place.kind);
            const std::size_t listed = FindClass(CKO_CERTIFICATE).size();
            tear.tear(Content(Card(), place), der, place.record != 0);
            Redetect();
            EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, place.label), 0u);
            EXPECT_EQ(FindClass(CKO_CERTIFICATE).size(), listed - 1);
            const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, place.publicKey);
            EXPECT_EQ(Attribute(publicKey, CKA_ID), freeId);
            // The place is free: the key's certificate goes into it.
            Template t = Certificate(der, place.label);
            CK_OBJECT_HANDLE made = 0;
            EXPECT_EQ(Create(t, made), CKR_OK);
            Redetect();
            const CK_OBJECT_HANDLE written = FindLabelled(CKO_CERTIFICATE, place.label);
            ASSERT_NE(written, 0u);
            EXPECT_EQ(Attribute(written, CKA_VALUE), der);
        }
    }
}

}  // namespace
