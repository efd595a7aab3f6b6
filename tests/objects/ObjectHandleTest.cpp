/*
 * Checks how object handles are built. The upper 16 bits come from the whole AID of the object's
 * application, and an unlisted, altered, empty or null AID gives 0xDF00. The lower 16 bits come
 * from the object's place on the card: a file ID, a key reference or a numbered slot. Further
 * tests check that the same place gives the same handle whatever the label, ID or privacy, that
 * IsDataObjectHandle accepts only prefix 0xDF44 with a file high byte of 0x44, and that a bundle's
 * key-information file ID follows its key's AID.
 */
#include <gtest/gtest.h>

#include <memory>

#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/ObjectHandle.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

struct PrefixCase {
    const char* aid;
    CK_OBJECT_HANDLE handle;  // of high byte 0x12, low byte 0x34
};

// The near misses, one byte short and one byte longer, fall back to 0xDF00, so an AID must match
// over its full length, not as a prefix.
const PrefixCase kPrefixCases[] = {
    {"D27600006601", 0xDF011234},
    {"D2760000030102", 0xDF021234},
    {"D2760001050002", 0x41011234},
    {"D276000003 0C01", 0xDF071234},
    {"D276000003 0D01", 0xDF081234},
    {"D276000003 0E01", 0xDF441234},
    {"D27600013244454 24F533033", 0x7F921234},
    {"D27600000301", 0xDF001234},      // one byte short of the Porvid application
    {"D276000003010200", 0xDF001234},  // one byte longer
    {"A000000063", 0xDF001234},        // not listed
    {"", 0xDF001234},                  // no AID
};

TEST(ObjectHandle, Prefix_comes_from_the_whole_AID_of_the_application) {
    for (const auto& c : kPrefixCases) {
        SCOPED_TRACE(c.aid);
        const Bytes aid = FromHex(c.aid);
        EXPECT_EQ(MakeObjectHandle(aid.data(), aid.size(), 0x12, 0x34), c.handle);
    }
    // A null AID gives 0xDF00 even when a length of 6 is passed.
    EXPECT_EQ(MakeObjectHandle(nullptr, 6, 0x12, 0x34), 0xDF001234u);
}

TEST(ObjectHandle, Objects_get_the_handle_of_their_place_on_the_card) {
    struct Case {
        const char* what;
        CK_OBJECT_HANDLE handle;
        CK_OBJECT_HANDLE expected;
    };
    // Each object is a temporary destroyed at the end of its full-expression, but the handle taken
    // from it is a plain number and stays valid.
    const Case cases[] = {
        {"private key 0x85 of the signature application", RsaPrivateKey(kSigG, 0x85, "k", Bytes{})->GetHandle(),
         0xDF010385},
        {"certificate C000 without number", CKO_Certificate(Certificate(kPorvid, 0xC000, "c", Bytes{})).GetHandle(),
         0xDF02C000},
        {"certificate with record number 5", CKO_Certificate(Certificate(kPorvid, 0xC000, "c", Bytes{}, 5)).GetHandle(),
         0xDF020105},
        {"public key by file", RsaPublicKey(kPorvid, 0xB001, "p", Bytes{})->GetHandle(), 0xDF02B001},
        {"public key with number 7",
         std::make_unique<CKO_RSAPublicKey>(Key(CKK_RSA, kPorvid, "p", Bytes{}, 0xB001, 7), PublicUsage(),
                                            SignedModulus(128), FromHex("03"))
             ->GetHandle(),
         0xDF020207},
        {"derived key with number 3", DerivedKey(kPorvid, 3, Counting(16))->GetHandle(), 0xDF020203},
        {"data object 4401", CKO_Data(Data(kDataApp, 0x4401, "d", false)).GetHandle(), 0xDF444401},
        {"vendor object", Vendor()->GetHandle(), 0xDF000815},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.handle, c.expected);
    }
}

TEST(ObjectHandle, Same_place_gives_the_same_handle_again) {
    // Nothing is counted: a token detected again shows the same handles.
    EXPECT_EQ(RsaPrivateKey(kPorvid, 0x84, "a", Bytes{})->GetHandle(),
              RsaPrivateKey(kPorvid, 0x84, "b", FromHex("01"))->GetHandle());
    // The labels and privacy differ, yet file 4402 in the data application gives one handle.
    EXPECT_EQ(CKO_Data(Data(kDataApp, 0x4402, "x", false)).GetHandle(),
              CKO_Data(Data(kDataApp, 0x4402, "y", true)).GetHandle());
}

TEST(ObjectHandle, Data_object_test_needs_the_data_application_and_a_44nn_file) {
    const struct {
        CK_OBJECT_HANDLE handle;
        bool data;
    } cases[] = {{0xDF444401, true},  {0xDF4444FF, true},  {0xDF020385, false},
                 {0xDF024401, false}, {0xDF444301, false}, {0xDF000815, false},
                 // Every bit of the prefix and of the file's high byte counts.
                 {0xFFFFFFFF, false}, {0xDFDF44FF, false}, {0xDF44C401, false}, {0xFF444400, false}};
    // 0xDF024401 has the file but not the application, and 0xDF444301 has the application but not
    // the file, so both must be false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(IsDataObjectHandle(c.handle), c.data);
    }
}

TEST(ObjectHandle, Key_information_file_follows_the_application_of_the_bundle) {
    const struct {
        const char* aid;
        std::uint16_t fid;
    } cases[] = {{"D27600006601", 0x5349},    {"D2760000030102", 0x5349}, {"D276000003 0C01", 0x5349},
                 {"D276000003 0D01", 0x5349}, {"D2760001050002", 0x5183}, {"D276000003 0E01", 0},
                 {"D27600000301", 0},         {"D27600006601 00", 0},     {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aid);
        // The bundle holds only a private key with reference 0x81 and no public key. That key's
        // AID decides the file ID, and an AID matching none of the listed ones, a longer one
        // included, gives 0.
        const CKO_KeyCert_Bundle bundle(RsaPrivateKey(FromHex(c.aid), 0x81, "k", Bytes{}), nullptr, BundleFields{});
        EXPECT_EQ(bundle.GetKeyInfoFid(), c.fid);
    }
}

}  // namespace
