/*
 * These tests check C_GetSlotList and C_GetSlotInfo against the readers configured in the registry
 * and the readers the service lists. Configured readers come first under their registry ids, even
 * when not attached. Listed readers without a configuration are numbered from 4096 in list order,
 * unless a white list admits only the configured ones. The slot set is fixed at C_Initialize and
 * is read again only after C_Finalize.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ModuleFixture.h"

namespace {

using SlotListTest = ModuleFixture;

// Uses the two-call form: a null array asks for the count, then a second call fills the ids, which
// is skipped when the count is zero; the vector is cut to the count the second call returns.
std::vector<CK_SLOT_ID> SlotList(CK_BBOOL tokenPresent = CK_FALSE) {
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(tokenPresent, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> ids(count);
    if (count != 0) {
        EXPECT_EQ(C_GetSlotList(tokenPresent, ids.data(), &count), CKR_OK);
    }
    ids.resize(count);
    return ids;
}

struct SlotListCase {
    const char* name;
    std::string registry;
    std::vector<std::string> readers;
    bool serviceRunning;
    std::vector<CK_SLOT_ID> expected;
};

// Configured readers first with their ids, then the listed ones from 4096.
const SlotListCase kCases[] = {
    {"nothing", "", {}, true, {}},
    {"two listed readers", "", {"Reader A", "Reader B"}, true, {4096, 4097}},
    {"configured reader also listed", "\"Reader B\"=dword:00000005\r\n", {"Reader A", "Reader B", "Reader C"}, true,
     {5, 4096, 4097}},
    {"configured but not attached", "\"Absent\"=dword:00000009\r\n", {"Reader A"}, true, {9, 4096}},
    {"white list", "\"Reader A\"=dword:00000002\r\n\"WhiteList\"=\"true\"\r\n", {"Reader A", "Reader B"}, true, {2}},
    {"two configured with one id", "\"X\"=dword:00000003\r\n\"Y\"=dword:00000003\r\n", {}, true, {3, 3}},
    {"configured names compare with case", "\"reader a\"=dword:00000001\r\n", {"Reader A"}, true, {1, 4096}},
    {"no smart-card service", "\"Reader A\"=dword:00000007\r\n", {"Reader A"}, false, {7}},
};

TEST_F(SlotListTest, Slots_are_the_configured_readers_then_the_listed_ones) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty reader set and is finalised at its end, so the registry
        // is read again for every case.
        Readers().Clear();
        for (const auto& r : c.readers) Readers().AddReader(r);
        Readers().SetServiceAvailable(c.serviceRunning);
        RegistryFile file = RegistryFile::WithValues(c.registry);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(SlotList(), c.expected);
        EXPECT_EQ(SlotList(2), c.expected);  // only CK_TRUE asks for present tokens
        // No case inserts a card, so asking only for slots with a token present gives none.
        EXPECT_TRUE(SlotList(CK_TRUE).empty());
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(SlotListTest, Short_array_gets_what_fits_and_the_count) {
    Readers().AddReader("Reader A");
    Readers().AddReader("Reader B");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // 0xDEAD marks the element beyond the given count, to show the module writes nothing past
    // count.
    CK_SLOT_ID ids[2] = {0, 0xDEAD};
    CK_ULONG count = 1;
    // The call reports the full count of 2 in count, fills the one id that fits, and leaves the
    // sentinel as it was.
    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 4096u);
    EXPECT_EQ(ids[1], 0xDEADu);
    // A null count pointer is rejected even when an array is given.
    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SlotListTest, Readers_attached_later_get_no_slot) {
    Readers().AddReader("Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // The slot set is taken at C_Initialize: Reader B, attached later, gets no slot, and Reader A
    // keeps 4096 after it is removed.
    Readers().AddReader("Reader B");
    EXPECT_EQ(SlotList(), std::vector<CK_SLOT_ID>{4096});
    Readers().RemoveReader("Reader A");
    EXPECT_EQ(SlotList(), std::vector<CK_SLOT_ID>{4096});
}

TEST_F(SlotListTest, Finalize_and_initialize_read_the_registry_again) {
    {
        RegistryFile file = RegistryFile::WithValues("\"First\"=dword:00000001\r\n");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(SlotList(), std::vector<CK_SLOT_ID>{1});
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
    RegistryFile file = RegistryFile::WithValues("\"Second\"=dword:00000002\r\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(SlotList(), std::vector<CK_SLOT_ID>{2});
}

TEST_F(SlotListTest, An_empty_reader_gives_its_slot_information) {
    RegistryFile file = RegistryFile::WithValues("\"Configured Reader\"=dword:00000005\r\n");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SLOT_INFO info;
    // Filling with 0xEE shows any field the call leaves unwritten.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(C_GetSlotInfo(5, &info), CKR_OK);
    // Configured Reader is 17 characters, so the 64-byte description holds the name and 47 blanks,
    // with no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 64),
              "Configured Reader" + std::string(64 - 17, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), std::string(32, ' '));
    // The reader is not attached and no token is present, so only the removable and hardware flags
    // are set.
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT));
    EXPECT_EQ(info.hardwareVersion.major, 0);
    EXPECT_EQ(info.firmwareVersion.minor, 0);

    EXPECT_EQ(C_GetSlotInfo(6, &info), CKR_SLOT_ID_INVALID);
    // A null info pointer gives CKR_ATTRIBUTE_VALUE_INVALID here, not CKR_ARGUMENTS_BAD.
    EXPECT_EQ(C_GetSlotInfo(5, nullptr), CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST_F(SlotListTest, Long_reader_names_are_cut_to_the_description_field) {
    // An 80-character name is cut to the first 64 characters, filling the whole description field.
    const std::string longName(80, 'L');
    Readers().AddReader(longName);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SLOT_INFO info;
    ASSERT_EQ(C_GetSlotInfo(4096, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.slotDescription), 64), std::string(64, 'L'));
}

}  // namespace
