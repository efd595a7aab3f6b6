#include "objects/TemplateReader.h"

namespace {

const CK_ATTRIBUTE* FindEntry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    return TemplateReader(entries, count).Find(type);
}

}  // namespace

const CK_ATTRIBUTE* TemplateReader::Find(CK_ATTRIBUTE_TYPE type, Pick pick, bool withValue) const {
    const CK_ATTRIBUTE* found = nullptr;
    for (const CK_ATTRIBUTE& entry : *this) {
        if (entry.type != type || (withValue && entry.pValue == nullptr)) continue;
        found = &entry;
        if (pick == Pick::First) break;
    }
    return found;
}

std::vector<std::uint8_t> TemplateReader::Copy(CK_ATTRIBUTE_TYPE type) const {
    const CK_ATTRIBUTE* entry = Find(type);
    if (entry == nullptr || entry->pValue == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(entry->pValue);
    return std::vector<std::uint8_t>(bytes, bytes + entry->ulValueLen);
}

TemplateReader::Bounded TemplateReader::CopyAtMost(CK_ATTRIBUTE_TYPE type, CK_ULONG limit,
                                                   std::vector<std::uint8_t>& out) const {
    out.clear();
    const CK_ATTRIBUTE* entry = Find(type, Pick::First, true);
    if (entry == nullptr) return Bounded::Absent;
    if (entry->ulValueLen > limit) return Bounded::TooLong;
    const auto* bytes = static_cast<const std::uint8_t*>(entry->pValue);
    out.assign(bytes, bytes + entry->ulValueLen);
    return Bounded::Copied;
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
