/*
 * Tests the template and attribute functions of the objects library against fixture objects. The
 * functions covered are MatchTemplate and its visibility variants, the readers of class and key
 * type, the lookup and copy helpers for template values, SetAttributeValues and
 * GetAttributeValues. Most tests are tables of cases run in a loop under SCOPED_TRACE, so a
 * failure names its case. Objects come from the ObjectFixtures.h builders, and Entry turns a type,
 * pointer and length into a CK_ATTRIBUTE.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/ObjectTemplate.h"
#include "objects/TemplateReader.h"
#include "tests/objects/ObjectFixtures.h"

namespace {

using namespace objtest;

// Key types are held in named constants so that template entries can point at them with a length
// of sizeof(CK_KEY_TYPE).
const CK_KEY_TYPE kEcType = CKK_EC;
const CK_KEY_TYPE kRsaType = CKK_RSA;
// kShort gives a one-byte value, and kLong gives sizeof(CK_ULONG) + 1 bytes whose first byte is 3
// and the rest zero. Both are used to present values whose lengths differ from a CK_ULONG's.
const std::uint8_t kShort[1] = {3};
const std::uint8_t kLong[sizeof(CK_ULONG) + 1] = {3};

// Each entry must equal the object's attribute byte for byte and in length. A 4-byte prefix of the
// label fails, and CKA_TOKEN only matches as a single CK_BBOOL byte. One failing entry fails the
// whole template, even after a matching one.
TEST(ObjectTemplate, Object_matches_when_every_entry_has_its_exact_bytes) {
    // The label and ID given here are the values the "label" and "class and ID" cases must
    // reproduce.
    const auto key = RsaPrivateKey(kPorvid, 0x84, "signing key", FromHex("A1B2"));
    const std::string label = "signing key";
    const std::uint8_t id[] = {0xA1, 0xB2};
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> entries;
        bool match;
    } cases[] = {
        {"empty template", {}, true},
        {"class and ID", {Entry(CKA_CLASS, &kPrivateKeyClass, sizeof kPrivateKeyClass), Entry(CKA_ID, id, 2)}, true},
        {"label", {Entry(CKA_LABEL, label.data(), label.size())}, true},
        {"label prefix", {Entry(CKA_LABEL, label.data(), 4)}, false},
        {"other class", {Entry(CKA_CLASS, &kDataClass, sizeof kDataClass)}, false},
        {"CKA_TOKEN as one byte", {Entry(CKA_TOKEN, &kTrue, 1)}, true},
        {"CKA_TOKEN as a CK_ULONG", {Entry(CKA_TOKEN, &kTrueAsUlong, sizeof kTrueAsUlong)}, false},
        {"type no class knows", {Entry(CKA_START_DATE, id, 2)}, false},
        {"null value", {Entry(CKA_ID, nullptr, 2)}, false},
        {"matching then failing", {Entry(CKA_ID, id, 2), Entry(CKA_LABEL, id, 2)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A template that does not match is reported as CKR_ATTRIBUTE_VALUE_INVALID, the same code
        // as a malformed entry.
        const CK_RV expected = c.match ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
        EXPECT_EQ(MatchTemplate(*key, c.entries.data(), static_cast<CK_ULONG>(c.entries.size())), expected);
    }
    // A null template with a count of 0 behaves like the empty template and matches.
    EXPECT_EQ(MatchTemplate(*key, nullptr, 0), CKR_OK);
}

// The key's label and ID are both empty, yet a zero-length entry for either still fails, so an
// empty value is never treated as equal.
TEST(ObjectTemplate, Empty_value_never_matches) {
    const auto key = RsaPrivateKey(kPorvid, 0x84, "", Bytes{});
    const CK_ATTRIBUTE entries[] = {Entry(CKA_LABEL, "", 0), Entry(CKA_ID, "", 0)};
    EXPECT_EQ(MatchTemplate(*key, &entries[0], 1), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(MatchTemplate(*key, &entries[1], 1), CKR_ATTRIBUTE_VALUE_INVALID);
}

// MatchTemplateIfPublic refuses a private object even for an empty template. MatchTemplateVisible
// lets its last argument decide whether private objects may match.
TEST(ObjectTemplate, Private_object_matches_only_where_private_objects_are_visible) {
    const auto privateKey = RsaPrivateKey(kPorvid, 0x84, "k", Bytes{});
    const auto publicKey = RsaPublicKey(kPorvid, 0xB000, "k", Bytes{});
    EXPECT_EQ(MatchTemplateIfPublic(*privateKey, nullptr, 0), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(MatchTemplateIfPublic(*publicKey, nullptr, 0), CKR_OK);
    EXPECT_EQ(MatchTemplateVisible(*privateKey, nullptr, 0, true), CKR_OK);
    EXPECT_EQ(MatchTemplateVisible(*privateKey, nullptr, 0, false), CKR_ATTRIBUTE_VALUE_INVALID);
}

// Each of the three readers refuses a class or key-type value that is null or whose length is not
// sizeof(CK_ULONG), with CKR_ATTRIBUTE_VALUE_INVALID.
TEST(ObjectTemplate, Class_and_key_type_values_are_read_only_with_the_length_of_a_CK_ULONG) {
    struct Case {
        const char* what;
        const void* value;
        CK_ULONG length;
    };
    const Case bad[] = {{"null value", nullptr, sizeof(CK_ULONG)},
                        {"null value, length 0", nullptr, 0},
                        {"one byte", kShort, 1},
                        {"four bytes", kLong, 4},
                        {"longer than a CK_ULONG", kLong, sizeof kLong}};
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        const CK_ATTRIBUTE classEntry[] = {Entry(CKA_CLASS, c.value, c.length)};
        CK_OBJECT_CLASS objectClass = 0;
        bool found = true;
        // isEc starts true so the check at the end of the loop shows that the failing calls leave
        // it false.
        bool isEc = true;
        EXPECT_EQ(GetTemplateClass(classEntry, 1, objectClass), CKR_ATTRIBUTE_VALUE_INVALID);
        EXPECT_EQ(GetLastTemplateClass(classEntry, 1, objectClass, found), CKR_ATTRIBUTE_VALUE_INVALID);
        EXPECT_EQ(IsEcPrivateKeyTemplate(classEntry, 1, isEc), CKR_ATTRIBUTE_VALUE_INVALID);
        // Class and EC parameters are valid here, so the failure can only come from the malformed
        // key-type entry.
        const CK_ATTRIBUTE keyType[] = {Entry(CKA_CLASS, &kPrivateKeyClass, sizeof kPrivateKeyClass),
                                        Entry(CKA_KEY_TYPE, c.value, c.length),
                                        Entry(CKA_EC_PARAMS, kP256Params.data(), kP256Params.size())};
        EXPECT_EQ(IsEcPrivateKeyTemplate(keyType, 3, isEc), CKR_ATTRIBUTE_VALUE_INVALID);
        EXPECT_FALSE(isEc);
    }
}

// GetTemplateClass reads the first CKA_CLASS entry and GetLastTemplateClass the last, so this
// template yields CKO_DATA and then CKO_PRIVATE_KEY.
TEST(ObjectTemplate, Template_class_is_the_first_and_the_search_class_the_last_entry) {
    const CK_ATTRIBUTE two[] = {Entry(CKA_CLASS, &kDataClass, sizeof kDataClass), Entry(CKA_LABEL, "x", 1),
                                Entry(CKA_CLASS, &kPrivateKeyClass, sizeof kPrivateKeyClass)};
    CK_OBJECT_CLASS objectClass = 0;
    bool found = false;
    EXPECT_EQ(GetTemplateClass(two, 3, objectClass), CKR_OK);
    EXPECT_EQ(objectClass, CKO_DATA);
    EXPECT_EQ(GetLastTemplateClass(two, 3, objectClass, found), CKR_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(objectClass, CKO_PRIVATE_KEY);
    // &two[1] is a one-entry template holding only the label. GetTemplateClass still returns
    // CKR_OK, with kNoTemplateClass, and GetLastTemplateClass reports the absence through found.
    EXPECT_EQ(GetTemplateClass(&two[1], 1, objectClass), CKR_OK);
    EXPECT_EQ(objectClass, kNoTemplateClass);
    EXPECT_EQ(GetLastTemplateClass(&two[1], 1, objectClass, found), CKR_OK);
    EXPECT_FALSE(found);
}

// The answer is true only with a private-key class, an EC key type and parameters that have a
// value, in any order; "all three" lists them reversed. A missing or different piece is a CKR_OK
// answer of false, not an error.
TEST(ObjectTemplate, EC_private_key_template_needs_class_key_type_and_parameters) {
    const CK_ATTRIBUTE classEntry = Entry(CKA_CLASS, &kPrivateKeyClass, sizeof kPrivateKeyClass);
    const CK_ATTRIBUTE ecType = Entry(CKA_KEY_TYPE, &kEcType, sizeof kEcType);
    const CK_ATTRIBUTE rsaType = Entry(CKA_KEY_TYPE, &kRsaType, sizeof kRsaType);
    const CK_ATTRIBUTE params = Entry(CKA_EC_PARAMS, kP256Params.data(), kP256Params.size());
    // A null pointer with a nonzero length counts as no parameters at all.
    const CK_ATTRIBUTE noParams = Entry(CKA_EC_PARAMS, nullptr, 10);
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> entries;
        bool ec;
    } cases[] = {
        {"all three", {params, ecType, classEntry}, true},
        {"RSA key type", {classEntry, rsaType, params}, false},
        {"no parameters", {classEntry, ecType}, false},
        {"parameters without a value", {classEntry, ecType, noParams}, false},
        {"no class", {ecType, params}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // isEc starts as the opposite of the expected answer, so the check proves the call wrote
        // it.
        bool isEc = !c.ec;
        EXPECT_EQ(IsEcPrivateKeyTemplate(c.entries.data(), static_cast<CK_ULONG>(c.entries.size()), isEc), CKR_OK);
        EXPECT_EQ(isEc, c.ec);
    }
}

// Lookups take the first entry of a type: CKA_ID resolves to the 3-byte entry, not the 1-byte one
// after it. An absent type is CKR_ATTRIBUTE_TYPE_INVALID, and a null value copies as empty.
TEST(ObjectTemplate, Template_values_are_copied_within_their_bounds) {
    const std::uint8_t value[] = {1, 2, 3};
    const CK_ATTRIBUTE entries[] = {Entry(CKA_ID, value, 3), Entry(CKA_ID, value, 1), Entry(CKA_LABEL, nullptr, 5)};
    const void* found = nullptr;
    CK_ULONG length = 0;
    EXPECT_EQ(FindTemplateAttribute(CKA_ID, entries, 3, &found, &length), CKR_OK);
    EXPECT_EQ(found, value);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(FindTemplateAttribute(CKA_VALUE, entries, 3, &found, &length), CKR_ATTRIBUTE_TYPE_INVALID);

    EXPECT_EQ(ToHex(CopyTemplateValue(entries, 3, CKA_ID)), "010203");
    EXPECT_TRUE(CopyTemplateValue(entries, 3, CKA_LABEL).empty());
    EXPECT_TRUE(CopyTemplateValue(entries, 3, CKA_VALUE).empty());

    std::vector<std::uint8_t> aligned;
    // Right alignment pads with zero bytes on the left: 01 02 03 in 5 bytes gives 00 00 01 02 03.
    // A width smaller than the value (2 < 3), a null value or an absent type all return false.
    EXPECT_TRUE(CopyTemplateValueRightAligned(entries, 3, CKA_ID, 5, aligned));
    EXPECT_EQ(ToHex(aligned), "0000010203");
    EXPECT_TRUE(CopyTemplateValueRightAligned(entries, 3, CKA_ID, 3, aligned));
    EXPECT_FALSE(CopyTemplateValueRightAligned(entries, 3, CKA_ID, 2, aligned));
    EXPECT_FALSE(CopyTemplateValueRightAligned(entries, 3, CKA_LABEL, 8, aligned));
    EXPECT_FALSE(CopyTemplateValueRightAligned(entries, 3, CKA_VALUE, 8, aligned));

    std::uint8_t buffer[3] = {};
    EXPECT_TRUE(CopyTemplateValueInto(entries, 3, CKA_ID, buffer, &length, 3));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(ToHex(Bytes(buffer, buffer + 3)), "010203");
    // A capacity of 2 for the 3-byte value fails and sets length to 0 rather than copying part of
    // it.
    EXPECT_FALSE(CopyTemplateValueInto(entries, 3, CKA_ID, buffer, &length, 2));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(CopyTemplateValueInto(entries, 3, CKA_LABEL, buffer, &length, 3));
}

// A new label replaces the old one whole and is not written over its start. "shorter" gives
// "ABCDE", not "ABCDE56789", and a null value of length 0 leaves an empty label.
TEST(ObjectTemplate, New_label_replaces_the_current_one_whole) {
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    const struct {
        const char* what;
        const char* current;
        const void* value;
        CK_ULONG length;
        const char* result;
    } cases[] = {
        {"shorter", "0123456789", twenty.data(), 5, "ABCDE"},
        {"longer", "0123456789", twenty.data(), 20, "ABCDEFGHIJKLMNOPQRST"},
        {"same length", "0123456789", twenty.data(), 10, "ABCDEFGHIJ"},
        {"empty value", "0123456789", twenty.data(), 0, ""},
        {"null value", "0123456789", nullptr, 0, ""},
        {"object without a label", "", twenty.data(), 20, "ABCDEFGHIJKLMNOPQRST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertificateFields fields = Certificate(kPorvid, 0xC001, c.current, Bytes{});
        // modifiable is set on the fields before the certificate is constructed from them.
        fields.modifiable = true;
        CKO_Certificate certificate(fields);
        const CK_ATTRIBUTE entry = Entry(CKA_LABEL, c.value, c.length);
        EXPECT_EQ(SetAttributeValues(certificate, &entry, 1), CKR_OK);
        EXPECT_EQ(certificate.Label(), c.result);
    }
}

// A derived key made sensitive or unextractable stays so, and its value is
// no longer handed out; CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE keep
// what the key has been since it was made.
TEST(ObjectTemplate, Secret_key_changes_go_one_way_only) {
    // Named CK_BBOOL values give the entries addresses to point at.
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    const struct {
        const char* what;
        CK_ATTRIBUTE_TYPE type;     // the attribute changed
        CK_ATTRIBUTE_TYPE history;  // the attribute that tells its past
        const CK_BBOOL* to;         // the one way
        const CK_BBOOL* back;
    } cases[] = {
        {"made sensitive", CKA_SENSITIVE, CKA_ALWAYS_SENSITIVE, &yes, &no},
        {"made unextractable", CKA_EXTRACTABLE, CKA_NEVER_EXTRACTABLE, &no, &yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a fresh key so the first case's change cannot carry into the second.
        const auto key = DerivedKey(kPorvid, 1, Counting(16));
        // The history attribute is read before any change; it must read the same afterwards.
        const std::string history = ValueHex(*key, c.history);
        const CK_ATTRIBUTE back = Entry(c.type, c.back, 1), to = Entry(c.type, c.to, 1);
        EXPECT_EQ(SetAttributeValues(*key, &back, 1), CKR_OK);  // the value it has
        // ASSERT stops the case here, since every later check assumes the change was taken.
        ASSERT_EQ(SetAttributeValues(*key, &to, 1), CKR_OK);
        EXPECT_EQ(ValueHex(*key, c.type), ToHex(Bytes{*c.to}));
        EXPECT_EQ(ValueHex(*key, c.history), history);
        CK_ATTRIBUTE value = Entry(CKA_VALUE, nullptr, 0);
        // Once the key is sensitive or unextractable, reading CKA_VALUE, even just for its length,
        // is refused with CKR_ATTRIBUTE_SENSITIVE.
        EXPECT_EQ(key->ReadAttribute(value), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(SetAttributeValues(*key, &to, 1), CKR_OK);  // again: no change
        // Never back, not even beside a change it takes.
        const std::string label = "new";
        // The label change is valid on its own, but the write back makes the whole call fail with
        // CKR_ATTRIBUTE_READ_ONLY. The checks after it show that neither the flag nor the label
        // "derived" changed.
        const CK_ATTRIBUTE both[] = {Entry(CKA_LABEL, label.data(), 3), back};
        EXPECT_EQ(SetAttributeValues(*key, both, 2), CKR_ATTRIBUTE_READ_ONLY);
        EXPECT_EQ(ValueHex(*key, c.type), ToHex(Bytes{*c.to}));
        EXPECT_EQ(key->Label(), "derived");
    }
}

// (pValue given, buffer length) against a 5-byte label and a type the
// object does not know.
struct ReadCase {
    const char* what;
    CK_ATTRIBUTE_TYPE type;
    // Chooses between the 9-byte buffer and a null pValue.
    bool withBuffer;
    // Passed in as ulValueLen before the call.
    CK_ULONG bufferLength;
    CK_ULONG length;  // ulValueLen afterwards
    CK_RV rv;
};

// With a null pValue the length 5 is reported whatever length was passed. A 4-byte buffer for the
// 5-byte label gives CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL, and a type the object
// lacks gives CK_UNAVAILABLE_INFORMATION either way.
const ReadCase kReadCases[] = {
    {"known, no buffer", CKA_LABEL, false, 0, 5, CKR_OK},
    {"known, no buffer, any length", CKA_LABEL, false, 2, 5, CKR_OK},
    {"known, short buffer", CKA_LABEL, true, 4, CK_UNAVAILABLE_INFORMATION, CKR_BUFFER_TOO_SMALL},
    {"known, exact buffer", CKA_LABEL, true, 5, 5, CKR_OK},
    {"known, larger buffer", CKA_LABEL, true, 9, 5, CKR_OK},
    {"unknown, no buffer", CKA_MODULUS, false, 0, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID},
    {"unknown, buffer", CKA_MODULUS, true, 9, CK_UNAVAILABLE_INFORMATION, CKR_ATTRIBUTE_TYPE_INVALID},
};

TEST(GetAttributeValues, Each_entry_gets_its_length_or_is_unavailable) {
    // The label "hello" is the 5-byte value the cases are written against.
    const CKO_Data data(Data(kDataApp, 0x4401, "hello", false));
    for (const auto& c : kReadCases) {
        SCOPED_TRACE(c.what);
        // Nine bytes covers the largest bufferLength in the cases.
        char buffer[9] = {};
        CK_ATTRIBUTE entry = Entry(c.type, c.withBuffer ? buffer : nullptr, c.bufferLength);
        EXPECT_EQ(GetAttributeValues(data, &entry, 1), c.rv);
        EXPECT_EQ(entry.ulValueLen, c.length);
        if (c.rv == CKR_OK && c.withBuffer) {
            EXPECT_EQ(std::string(buffer, 5), "hello");
        }
    }
}

// A failing entry does not stop the loop: every entry gets a length or CK_UNAVAILABLE_INFORMATION,
// and the ID after two failures is still copied. The 16-byte modulus buffer is too small (see
// shortOnly below) and CKA_VALUE is a type error. When both kinds of failure occur,
// CKR_ATTRIBUTE_TYPE_INVALID is the code returned.
TEST(GetAttributeValues, Every_entry_is_processed_and_any_failure_is_reported) {
    const auto key = RsaPrivateKey(kPorvid, 0x84, "signer", FromHex("A1"));
    std::uint8_t modulus[16];
    std::uint8_t id[4];
    CK_ATTRIBUTE entries[] = {Entry(CKA_LABEL, nullptr, 0), Entry(CKA_MODULUS, modulus, sizeof modulus),
                              Entry(CKA_VALUE, nullptr, 0), Entry(CKA_ID, id, sizeof id)};
    EXPECT_EQ(GetAttributeValues(*key, entries, 4), CKR_ATTRIBUTE_TYPE_INVALID);
    // Six is the length of "signer".
    EXPECT_EQ(entries[0].ulValueLen, 6u);
    EXPECT_EQ(entries[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(entries[3].ulValueLen, 1u);  // the last entry is answered too
    EXPECT_EQ(id[0], 0xA1);

    CK_ATTRIBUTE shortOnly[] = {Entry(CKA_LABEL, nullptr, 0), Entry(CKA_MODULUS, modulus, sizeof modulus)};
    EXPECT_EQ(GetAttributeValues(*key, shortOnly, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortOnly[0].ulValueLen, 6u);

    CK_ATTRIBUTE valueOnly[] = {Entry(CKA_VALUE, nullptr, 0)};
    EXPECT_EQ(GetAttributeValues(*key, valueOnly, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(valueOnly[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

}  // namespace
