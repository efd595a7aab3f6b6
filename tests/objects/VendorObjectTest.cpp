/*
 * Checks the vendor-defined object, which is built from an ID, a label, a second string, a flag
 * word and a number. It answers read-only attributes drawn from those values and refuses any
 * change to them. The second test checks that, after C_Initialize, each recognised token kind
 * carries zero or one such object on its slot, as its edition allows. Each case inserts one
 * simulated card and finalizes the module before the next case, so every case starts from a fresh
 * module.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module/ModuleState.h"
#include "objects/CKO_Vendor.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"

namespace {

std::string AttributeText(const CKO_Object& o, CK_ATTRIBUTE_TYPE type) {
    const void* value = nullptr;
    CK_ULONG length = 0;
    if (!o.GetAttribute(type, &value, &length)) return "<none>";
    return std::string(static_cast<const char*>(value), length);
}

TEST(VendorObject, Answers_its_attributes_and_takes_no_change) {
    const char id[] = "Veltrix_Vendor_Info";
    CKO_Vendor vendor(reinterpret_cast<const std::uint8_t*>(id), 19, "p11zema3porvid64.dll", "1.19.0.0", 0x28, 0x0815,
                      false);
    // The handle puts the number 0x0815 under the upper half 0xDF00.
    EXPECT_EQ(vendor.GetHandle(), 0xDF000815u);
    EXPECT_EQ(AttributeText(vendor, CKA_LABEL), "p11zema3porvid64.dll");
    EXPECT_EQ(AttributeText(vendor, CKA_ID), "Veltrix_Vendor_Info");
    EXPECT_EQ(AttributeText(vendor, CKA_SUBJECT), "1.19.0.0");
    const std::uint32_t flags = 0x28;
    // CKA_VALUE is the four bytes of the flag word in host order, so 0x28 is compared with the raw
    // bytes of a uint32_t holding it.
    EXPECT_EQ(AttributeText(vendor, CKA_VALUE), std::string(reinterpret_cast<const char*>(&flags), 4));
    EXPECT_EQ(AttributeText(vendor, CKA_TOKEN), std::string(1, CK_TRUE));
    EXPECT_EQ(AttributeText(vendor, CKA_PRIVATE), std::string(1, CK_FALSE));
    EXPECT_EQ(AttributeText(vendor, CKA_MODIFIABLE), std::string(1, CK_FALSE));
    const void* value = nullptr;
    CK_ULONG length = 0;
    ASSERT_TRUE(vendor.GetAttribute(CKA_CLASS, &value, &length));
    EXPECT_EQ(length, sizeof(CK_OBJECT_CLASS));
    EXPECT_EQ(*static_cast<const CK_OBJECT_CLASS*>(value), static_cast<CK_OBJECT_CLASS>(CKO_VENDOR_DEFINED));

    EXPECT_FALSE(vendor.GetAttribute(CKA_MODULUS, &value, &length));
    // With null value and length pointers the call still reports whether the attribute is known.
    EXPECT_TRUE(vendor.GetAttribute(CKA_ID, nullptr, nullptr));  // known
    // Not modifiable: not even its label changes, but the value it has is
    // no change.
    EXPECT_EQ(vendor.CheckChange(CKA_LABEL, "x", 1), CKR_ATTRIBUTE_READ_ONLY);
    // Writing the label it already has, all 20 bytes of it, counts as no change and passes.
    EXPECT_EQ(vendor.CheckChange(CKA_LABEL, "p11zema3porvid64.dll", 20), CKR_OK);
    EXPECT_EQ(vendor.CheckChange(CKA_VALUE, "x", 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(vendor.CheckChange(CKA_MODULUS, "x", 1), CKR_ATTRIBUTE_TYPE_INVALID);
}

class VendorObjectOnTokensTest : public ModuleFixture {};

struct VendorCase {
    const char* kind;
    Edition edition;
    int objects;
    std::uint32_t flags;
};

// Which tokens carry the vendor-information object, and its flag word
// (0x08 short ZEMA 3.0 ATR, 0x20 ECC card).
const VendorCase kVendorCases[] = {
    {"porvid-z3", Edition::Porvid, 1, 0x00}, {"porvid-ecc", Edition::Porvid, 1, 0x20},
    {"porvid-ecc13", Edition::Porvid, 1, 0x28}, {"keydir", Edition::Porvid, 1, 0x00},
    {"rvx-z4", Edition::RVX, 1, 0x00},          {"rvx-z3", Edition::RVX, 0, 0},
    {"vemo-rsa", Edition::Vemo, 1, 0x00},       {"vemo-ecc", Edition::Vemo, 0, 0},
    {"unknown", Edition::Porvid, 0, 0},
};

TEST_F(VendorObjectOnTokensTest, Recognised_tokens_carry_it_where_their_edition_says) {
    for (const auto& c : kVendorCases) {
        SCOPED_TRACE(c.kind);
        // Each case starts with no readers, then adds one reader holding that kind of card, so
        // only this case's card is seen after C_Initialize.
        Readers().Clear();
        SetTestEdition(c.edition);
        Readers().AddReader("Reader A");
        Readers().InsertCard("Reader A", std::shared_ptr<sim::CardPeer>(sim::MakeCard(c.kind)));
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        const TokenSlot* slot = State().module.load()->FindSlotById(4096);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->State().VendorObjects().size(), static_cast<std::size_t>(c.objects));
        if (c.objects == 1) {
            const CKO_Vendor& vendor = *slot->State().VendorObjects().front();
            EXPECT_EQ(vendor.GetFlags(), c.flags);
            EXPECT_EQ(AttributeText(vendor, CKA_LABEL), ModuleFileName(c.edition));
        }
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

}  // namespace
