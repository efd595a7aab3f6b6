/*
 * Tests TemplateReader, a read-only view over a CK_ATTRIBUTE array and its count, and
 * TemplateIndex built from it. The reader's Find picks the first or last entry of a type,
 * optionally skipping entries without a value. The bounded-copy and fixed-size read helpers report
 * their outcome through small enums. CheckWellFormed validates a whole template before a write.
 * Most tests share kEntries, whose repeated CKA_ID entries tell the first, the first-with-a-value
 * and the last apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "objects/TemplateReader.h"

namespace {

// The cast removes const only because CK_ATTRIBUTE's pValue is a non-const pointer; nothing in
// these tests writes through it.
CK_ATTRIBUTE Entry(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    return {type, const_cast<void*>(value), length};
}

const std::uint8_t kFirst[] = {0x01, 0x02};
const std::uint8_t kLast[] = {0x03, 0x04, 0x05};
// A CK_ULONG-sized value, so ReadFixed accepts the CKA_VALUE_LEN entry.
const CK_ULONG kUlong = 7;

// CKA_ID three times: without a value, two bytes, three bytes.
const CK_ATTRIBUTE kEntries[] = {
    Entry(CKA_ID, nullptr, 5),
    Entry(CKA_ID, kFirst, sizeof kFirst),
    Entry(CKA_VALUE_LEN, &kUlong, sizeof kUlong),
    Entry(CKA_ID, kLast, sizeof kLast),
};

// A plain Find returns kEntries[0] even though it has no value. Passing true skips to kEntries[1],
// and Pick::Last gives kEntries[3].
TEST(TemplateReader, Finds_the_first_or_last_entry_with_or_without_a_value) {
    const TemplateReader reader(kEntries, 4);
    EXPECT_EQ(reader.Find(CKA_ID), &kEntries[0]);
    EXPECT_EQ(reader.Find(CKA_ID, TemplateReader::Pick::First, true), &kEntries[1]);
    EXPECT_EQ(reader.Find(CKA_ID, TemplateReader::Pick::Last), &kEntries[3]);
    EXPECT_EQ(reader.Find(CKA_LABEL), nullptr);
    // Never past the count it was given, and a null template is empty.
    EXPECT_EQ(TemplateReader(kEntries, 3).Find(CKA_ID, TemplateReader::Pick::Last), &kEntries[1]);
    EXPECT_EQ(TemplateReader(nullptr, 4).Find(CKA_ID), nullptr);
    // A null array yields equal begin and end, so iterating it does nothing.
    EXPECT_EQ(TemplateReader(nullptr, 4).begin(), TemplateReader(nullptr, 4).end());
}

// Copy takes the first CKA_ID, which has no value, while CopyAtMost uses the 2-byte entry. The
// 0xFF placed in out first shows out is replaced, not appended to. A bound of 1 gives TooLong and
// empties out.
TEST(TemplateReader, Copies_values_within_their_bound_and_reads_fixed_sizes) {
    const TemplateReader reader(kEntries, 4);
    EXPECT_TRUE(reader.Copy(CKA_ID).empty());  // the first entry has no value
    std::vector<std::uint8_t> out = {0xFF};
    EXPECT_EQ(reader.CopyAtMost(CKA_ID, 2, out), TemplateReader::Bounded::Copied);
    EXPECT_EQ(out, std::vector<std::uint8_t>(kFirst, kFirst + 2));
    EXPECT_EQ(reader.CopyAtMost(CKA_ID, 1, out), TemplateReader::Bounded::TooLong);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader.CopyAtMost(CKA_LABEL, 8, out), TemplateReader::Bounded::Absent);

    CK_ULONG value = 0;
    EXPECT_EQ(reader.ReadFixed(CKA_VALUE_LEN, value), TemplateReader::Fixed::Read);
    EXPECT_EQ(value, kUlong);
    // WrongSize is reported when the entry's length differs from sizeof(CK_ULONG); no bytes are
    // converted.
    EXPECT_EQ(reader.ReadFixed(CKA_ID, value), TemplateReader::Fixed::WrongSize);
    EXPECT_EQ(reader.ReadFixed(CKA_LABEL, value), TemplateReader::Fixed::Absent);
}

// Typed values must have their type's exact size, while byte strings may be empty and unknown
// types pass at any length. A repeated type passes only with identical bytes. The last case puts
// the bad CK_BBOOL after the conflicting IDs, so value errors win regardless of position.
TEST(TemplateReader, Template_of_a_write_is_well_formed_or_refused_whole) {
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // Classes are held as CK_ULONG so sizeof gives the length a class value needs.
    const CK_ULONG classData = CKO_DATA, classKey = CKO_PRIVATE_KEY;
    // Serves as a 4-byte CK_BBOOL and, with length 1, as a 1-byte CK_ULONG, both wrong sizes.
    const std::uint8_t four[4] = {1, 0, 0, 0};
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> entries;
        CK_RV expected;
    } cases[] = {
        {"values of their types' sizes", {Entry(CKA_CLASS, &classData, sizeof classData), Entry(CKA_TOKEN, &yes, 1)},
         CKR_OK},
        {"an empty value of a byte string", {Entry(CKA_LABEL, nullptr, 0), Entry(CKA_ID, kFirst, 0)}, CKR_OK},
        {"a type no object knows, of any length", {Entry(0x80001234, kLast, sizeof kLast)}, CKR_OK},
        {"the same value twice", {Entry(CKA_ID, kFirst, 2), Entry(CKA_TOKEN, &yes, 1), Entry(CKA_ID, kFirst, 2)},
         CKR_OK},
        {"a null value with a length", {Entry(CKA_LABEL, nullptr, 3)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a CK_ULONG of one byte", {Entry(CKA_CLASS, four, 1)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a CK_ULONG without value", {Entry(CKA_KEY_TYPE, nullptr, 0)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a CK_BBOOL of four bytes", {Entry(CKA_SIGN, four, 4)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"a type twice with different values", {Entry(CKA_ID, kFirst, 2), Entry(CKA_ID, kLast, 3)},
         CKR_TEMPLATE_INCONSISTENT},
        {"a flag both ways", {Entry(CKA_TOKEN, &yes, 1), Entry(CKA_TOKEN, &no, 1)}, CKR_TEMPLATE_INCONSISTENT},
        {"two classes", {Entry(CKA_CLASS, &classData, sizeof classData), Entry(CKA_CLASS, &classKey, sizeof classKey)},
         CKR_TEMPLATE_INCONSISTENT},
        // A value that cannot be read answers before an inconsistency.
        {"both faults", {Entry(CKA_ID, kFirst, 2), Entry(CKA_ID, kLast, 3), Entry(CKA_SIGN, four, 4)},
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TemplateReader(c.entries.data(), static_cast<CK_ULONG>(c.entries.size())).CheckWellFormed(),
                  c.expected);
    }
}

// The index keeps the last entry per type, so CKA_ID resolves to kLast. The four entries collapse
// to two types. NamesAnyOf is true only through CKA_VALUE_LEN, since CKA_LABEL is absent, and
// turns false once that type is removed.
TEST(TemplateIndex, Keeps_the_last_entry_of_each_type) {
    TemplateIndex index(TemplateReader(kEntries, 4));
    EXPECT_EQ(index.Find(CKA_ID)->pValue, kLast);
    EXPECT_EQ(index.Entries().size(), 2u);
    const CK_ATTRIBUTE_TYPE named[] = {CKA_LABEL, CKA_VALUE_LEN};
    EXPECT_TRUE(index.NamesAnyOf(std::begin(named), std::end(named)));
    index.Remove(CKA_VALUE_LEN);
    EXPECT_FALSE(index.NamesAnyOf(std::begin(named), std::end(named)));
}

}  // namespace
