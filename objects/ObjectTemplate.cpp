/*
 * Carries out four template operations on one object: matching, reading answers, checking changes
 * and writing them. Matching stops at the first unequal entry. Reading answers every entry and
 * then reports the highest-ranking failure. Writing checks the whole template first, so the object
 * changes all at once or not at all.
 */
#include "objects/ObjectTemplate.h"

#include <cstring>
#include <iterator>
#include <string>

#include "objects/CKO_Object.h"

namespace {

// The failures of a template read, in the order in which one of them is the
// answer of the whole call.
const CK_RV kReadFailureOrder[] = {CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID, CKR_BUFFER_TOO_SMALL};

// The object's label is the entry's value (an empty one, none).
bool HasLabel(const CKO_Object& object, const CK_ATTRIBUTE& entry) {
    const std::string& label = object.Label();
    // An empty label equals only a zero-length entry, whatever that entry's pValue is.
    return entry.ulValueLen == label.size() &&
           (label.empty() || (entry.pValue != nullptr && std::memcmp(entry.pValue, label.data(), label.size()) == 0));
}

}  // namespace

CK_RV MatchTemplate(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    // A null template matches whatever count says.
    if (entries == nullptr) return CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i)
        if (!object.AttributeEquals(entries[i].type, entries[i].pValue, entries[i].ulValueLen))
            return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

CK_RV MatchTemplateIfPublic(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    // This is refused before the template is looked at, so a private object fails even an empty
    // template.
    if (object.IsPrivate()) return CKR_ATTRIBUTE_VALUE_INVALID;
    return MatchTemplate(object, entries, count);
}

CK_RV MatchTemplateVisible(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible) {
    return privateVisible ? MatchTemplate(object, entries, count) : MatchTemplateIfPublic(object, entries, count);
}

CK_RV GetAttributeValues(const CKO_Object& object, CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) return CKR_OK;
    bool failed[std::size(kReadFailureOrder)] = {};
    // The loop never stops early, so every entry gets its answer even after a failure; a code
    // outside the three sets no flag.
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_RV rv = object.ReadAttribute(entries[i]);
        for (std::size_t f = 0; f < std::size(kReadFailureOrder); ++f)
            if (rv == kReadFailureOrder[f]) failed[f] = true;
    }
    for (std::size_t f = 0; f < std::size(kReadFailureOrder); ++f)
        if (failed[f]) return kReadFailureOrder[f];
    return CKR_OK;
}

CK_RV CheckAttributeValues(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool labelFixed) {
    if (entries == nullptr) return CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& entry = entries[i];
        CK_RV rv = object.CheckChange(entry.type, entry.pValue, entry.ulValueLen);
        // The label rule runs only after CheckChange has accepted the entry, so its refusal never
        // hides the object's own.
        if (rv == CKR_OK && labelFixed && entry.type == CKA_LABEL && !HasLabel(object, entry))
            rv = CKR_ATTRIBUTE_READ_ONLY;
        if (rv != CKR_OK) return rv;
    }
    return CKR_OK;
}

CK_RV SetAttributeValues(CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool labelFixed) {
    const CK_RV rv = CheckAttributeValues(object, entries, count, labelFixed);
    // Nothing is written unless every entry passed, and a null template writes nothing.
    if (rv != CKR_OK || entries == nullptr) return rv;
    for (CK_ULONG i = 0; i < count; ++i) object.WriteAttribute(entries[i].type, entries[i].pValue, entries[i].ulValueLen);
    return CKR_OK;
}
