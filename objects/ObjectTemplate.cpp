#include "objects/ObjectTemplate.h"

#include <algorithm>
#include <cstring>

#include "objects/CKO_Object.h"
#include "objects/TemplateReader.h"

namespace {

// The failures of a template read, in the order in which one of them is the
// answer of the whole call.
const CK_RV kReadFailureOrder[] = {CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID, CKR_BUFFER_TOO_SMALL};

const CK_ATTRIBUTE* FindEntry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    return TemplateReader(entries, count).Find(type);
}

}  // namespace

bool CompareAttributeValue(const void* stored, CK_ULONG storedLength, const void* bytes, CK_ULONG length) {
    return stored != nullptr && bytes != nullptr && storedLength == length && std::memcmp(stored, bytes, length) == 0;
}

CK_RV CopyAttributeValueOut(const void* stored, CK_ULONG storedLength, CK_ATTRIBUTE& entry) {
    if (entry.pValue == nullptr) {
        entry.ulValueLen = storedLength;
        return CKR_OK;
    }
    if (entry.ulValueLen < storedLength) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(entry.pValue, stored, storedLength);
    entry.ulValueLen = storedLength;
    return CKR_OK;
}

CK_RV MatchTemplate(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) return CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i)
        if (!object.AttributeEquals(entries[i].type, entries[i].pValue, entries[i].ulValueLen))
            return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

CK_RV MatchTemplateIfPublic(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (object.IsPrivate()) return CKR_ATTRIBUTE_VALUE_INVALID;
    return MatchTemplate(object, entries, count);
}

CK_RV MatchTemplateVisible(const CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible) {
    return privateVisible ? MatchTemplate(object, entries, count) : MatchTemplateIfPublic(object, entries, count);
}

CK_RV GetAttributeValues(const CKO_Object& object, CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) return CKR_OK;
    bool failed[std::size(kReadFailureOrder)] = {};
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_RV rv = object.ReadAttribute(entries[i]);
        for (std::size_t f = 0; f < std::size(kReadFailureOrder); ++f)
            if (rv == kReadFailureOrder[f]) failed[f] = true;
    }
    for (std::size_t f = 0; f < std::size(kReadFailureOrder); ++f)
        if (failed[f]) return kReadFailureOrder[f];
    return CKR_OK;
}

CK_RV SetAttributeValues(CKO_Object& object, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    if (entries == nullptr) return CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i)
        if (object.HasAttribute(entries[i].type) && !object.IsAttributeReadOnly(entries[i].type))
            object.WriteAttribute(entries[i].type, entries[i].pValue, entries[i].ulValueLen);
    return CKR_OK;
}

CK_RV FindTemplateAttribute(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE* entries, CK_ULONG count, const void** value,
                            CK_ULONG* length) {
    const CK_ATTRIBUTE* entry = FindEntry(entries, count, type);
    if (entry == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (value != nullptr) *value = entry->pValue;
    if (length != nullptr) *length = entry->ulValueLen;
    return CKR_OK;
}

std::vector<std::uint8_t> CopyTemplateValue(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    return TemplateReader(entries, count).Copy(type);
}

bool CopyTemplateValueRightAligned(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                                   std::size_t size, std::vector<std::uint8_t>& out) {
    const CK_ATTRIBUTE* entry = FindEntry(entries, count, type);
    if (entry == nullptr || entry->ulValueLen > size || (entry->pValue == nullptr && entry->ulValueLen != 0))
        return false;
    out.assign(size, 0);
    if (entry->ulValueLen != 0) std::memcpy(out.data() + size - entry->ulValueLen, entry->pValue, entry->ulValueLen);
    return true;
}

bool CopyTemplateValueInto(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, std::uint8_t* buffer,
                           CK_ULONG* length, CK_ULONG capacity) {
    *length = 0;
    const CK_ATTRIBUTE* entry = FindEntry(entries, count, type);
    if (entry == nullptr || entry->ulValueLen > capacity || (entry->pValue == nullptr && entry->ulValueLen != 0))
        return false;
    if (entry->ulValueLen != 0) std::memcpy(buffer, entry->pValue, entry->ulValueLen);
    *length = entry->ulValueLen;
    return true;
}

CK_RV ReadTemplateUlong(const CK_ATTRIBUTE& entry, CK_ULONG& value) {
    return TemplateReader::ReadFixed(entry, value) ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV GetTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass) {
    objectClass = kNoTemplateClass;
    const CK_ATTRIBUTE* entry = FindEntry(entries, count, CKA_CLASS);
    return entry == nullptr ? CKR_OK : ReadTemplateUlong(*entry, objectClass);
}

CK_RV GetLastTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass, bool& found) {
    found = false;
    for (const CK_ATTRIBUTE& entry : TemplateReader(entries, count)) {
        if (entry.type != CKA_CLASS) continue;
        const CK_RV rv = ReadTemplateUlong(entry, objectClass);
        if (rv != CKR_OK) return rv;
        found = true;
    }
    return CKR_OK;
}

CK_RV IsEcPrivateKeyTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, bool& isEc) {
    isEc = false;
    bool privateKey = false;
    bool ecKey = false;
    bool parameters = false;
    for (const CK_ATTRIBUTE& entry : TemplateReader(entries, count)) {
        CK_ULONG value = 0;
        if (entry.type == CKA_CLASS || entry.type == CKA_KEY_TYPE) {
            const CK_RV rv = ReadTemplateUlong(entry, value);
            if (rv != CKR_OK) return rv;
        }
        privateKey = privateKey || (entry.type == CKA_CLASS && value == CKO_PRIVATE_KEY);
        ecKey = ecKey || (entry.type == CKA_KEY_TYPE && value == CKK_EC);
        parameters = parameters || (entry.type == CKA_EC_PARAMS && entry.pValue != nullptr);
    }
    isEc = privateKey && ecKey && parameters;
    return CKR_OK;
}
