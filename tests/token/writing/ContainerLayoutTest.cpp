// A Mavik card whose layout lacks a file the container step needs (the
// native store's key list or map, the "MSCP" directory; the container table,
// the emulated file system's directory "mscp") keeps no container data: the
// step does not apply, a certificate is written and destroyed as on any
// other card, the call succeeds, and the container files stay as they were.
#include <gtest/gtest.h>

#include <functional>

#include "tests/token/writing/ContainerModel.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

sim::File* Store(sim::File& mf) { return mf.FindByName(Bytes{'M', 'S', 'C', 'P'}); }
sim::File* FileSystem(sim::File& mf) { return mf.FindByName(sim::FromHex("D276000003 0B01")); }

class ContainerLayoutTest : public ObjectWriteFixture {};

TEST_F(ContainerLayoutTest, A_step_the_cards_layout_has_no_place_for_is_left_out_and_the_call_succeeds) {
    const struct {
        const char* what;
        const char* kind;
        const char* publicKey;
        const char* certificate;
        std::function<void(sim::File& mf)> reshape;
    } cases[] = {
        {"a native store without its map", "mavik-z3", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1",
         [](sim::File& mf) { Store(mf)->Remove(Store(mf)->Child(0x0002)); }},
        {"a native store without its key list", "mavik-z3", "MSCP Public Encryption Key 1",
         "MSCP Encryption Certificate 1", [](sim::File& mf) { Store(mf)->Remove(Store(mf)->Child(0x80FF)); }},
        {"no native store", "mavik-z3", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1",
         [](sim::File& mf) { mf.Remove(Store(mf)); }},
        {"no container table", "mavik-z4", "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA",
         [](sim::File& mf) { mf.Remove(mf.ChildBySfi(7)); }},
        {"no emulated file system", "mavik-z4", "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA",
         [](sim::File& mf) { mf.Remove(FileSystem(mf)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn(c.kind);
        c.reshape(Card().Mf());
        Redetect();
        const containermodel::Files before = containermodel::Capture(Card());
        const Bytes der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.publicKey));
        Template t = Certificate(der, c.certificate);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), CKR_OK);
        Redetect();
        const CK_OBJECT_HANDLE written = FindLabelled(CKO_CERTIFICATE, c.certificate);
        ASSERT_NE(written, 0u);
        EXPECT_EQ(Attribute(written, CKA_VALUE), der);
        EXPECT_EQ(Destroy(written), CKR_OK);
        Redetect();
        EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, c.certificate), 0u);
        const containermodel::Files after = containermodel::Capture(Card());
        EXPECT_EQ(after.keyList, before.keyList);
        EXPECT_EQ(after.map, before.map);
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.table, before.table);
    }
}

}  // namespace
