#include "objects/CKO_Object.h"

#include <algorithm>
#include <cstring>

#include "objects/AttributeValues.h"

namespace {

// The one attribute a caller may change in every class; every other type,
// known or not, is read-only but where a class says otherwise.
const CK_ATTRIBUTE_TYPE kWritableAttributes[] = {CKA_LABEL};

}  // namespace

// Attributes every object answers: value and length as stored.
const AttributeRule<CKO_Object> CKO_Object::kAttributes[] = {
    {CKA_CLASS, [](const CKO_Object& o) { return AttributeValue::Of(o.class_); }},
    {CKA_TOKEN, [](const CKO_Object& o) { return AttributeValue::Of(o.token_); }},
    {CKA_PRIVATE, [](const CKO_Object& o) { return AttributeValue::Of(o.private_); }},
    {CKA_LABEL, [](const CKO_Object& o) { return AttributeValue::Of(o.label_); }},
    {CKA_MODIFIABLE, [](const CKO_Object& o) { return AttributeValue::Of(o.modifiable_); }},
};

CKO_Object::CKO_Object(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS objectClass, bool token, bool isPrivate,
                       bool modifiable, std::uint32_t fid, const std::uint8_t* aid, std::uint32_t aidLength,
                       std::uint8_t keyReference)
    : ZEMA_FileInfo(fid, aid, aidLength, keyReference),
      handle_(handle),
      class_(objectClass),
      token_(token ? CK_TRUE : CK_FALSE),
      private_(isPrivate ? CK_TRUE : CK_FALSE),
      modifiable_(modifiable ? CK_TRUE : CK_FALSE) {}

bool CKO_Object::Answer(const void* data, CK_ULONG size, const void** value, CK_ULONG* length) {
    if (length == nullptr) return true;
    if (value != nullptr) *value = data;
    *length = size;
    return size != 0;
}

bool CKO_Object::GetAttribute(CK_ATTRIBUTE_TYPE type, const void** value, CK_ULONG* length) const {
    return AnswerFrom(kAttributes, *this, type, value, length);
}

bool CKO_Object::IsAttributeReadOnly(CK_ATTRIBUTE_TYPE type) const {
    return std::find(std::begin(kWritableAttributes), std::end(kWritableAttributes), type) ==
           std::end(kWritableAttributes);
}

bool CKO_Object::AttributeEquals(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const {
    const void* stored = nullptr;
    CK_ULONG storedLength = 0;
    if (IsAttributeSensitive(type) || !GetAttribute(type, &stored, &storedLength)) return false;
    return CompareAttributeValue(stored, storedLength, bytes, length);
}

CK_RV CKO_Object::ReadAttribute(CK_ATTRIBUTE& entry) const {
    if (!HasAttribute(entry.type)) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (IsAttributeSensitive(entry.type)) {
        entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_SENSITIVE;
    }
    const void* stored = nullptr;
    CK_ULONG storedLength = 0;
    if (!GetAttribute(entry.type, &stored, &storedLength)) {
        entry.ulValueLen = 0;  // known, and empty
        return CKR_OK;
    }
    return CopyAttributeValueOut(stored, storedLength, entry);
}

bool CKO_Object::Holds(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const {
    const void* stored = nullptr;
    CK_ULONG storedLength = 0;
    if (IsAttributeSensitive(type)) return false;
    GetAttribute(type, &stored, &storedLength);
    if (storedLength != length) return false;
    return length == 0 || CompareAttributeValue(stored, storedLength, bytes, length);
}

// The order of the refusals: a type the class does not know, then anything
// but the value held already on an object that takes no change, or of an
// attribute it never changes, then the class's rule for the new value.
CK_RV CKO_Object::CheckChange(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) const {
    if (!HasAttribute(type)) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (Holds(type, bytes, length)) return CKR_OK;
    if (!IsModifiable() || IsAttributeReadOnly(type)) return CKR_ATTRIBUTE_READ_ONLY;
    return CheckNewValue(type, bytes, length);
}

bool CKO_Object::WriteAttribute(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
    if (CheckChange(type, bytes, length) != CKR_OK) return false;
    if (!Holds(type, bytes, length)) WriteNewValue(type, bytes, length);
    return true;
}

// A label is taken whole or not at all: one longer than an object keeps
// would not read back as it was given.
CK_RV CKO_Object::CheckNewValue(CK_ATTRIBUTE_TYPE type, const void*, CK_ULONG length) const {
    if (type != CKA_LABEL) return CKR_ATTRIBUTE_READ_ONLY;
    return length <= kMaxLabel ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

// A new label replaces the label whole; an empty or null one empties it,
// and an empty label can be set again. The change stays in memory: the
// card's label (CardLabel) stays what the card's place gives.
void CKO_Object::WriteNewValue(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
    if (type != CKA_LABEL) return;
    if (bytes == nullptr) length = 0;
    label_.assign(static_cast<const char*>(bytes), std::min<std::size_t>(length, kMaxLabel));
}

void CKO_Object::SetLabel(const std::uint8_t* label, std::size_t length) {
    if (label == nullptr) length = 0;
    label_.assign(reinterpret_cast<const char*>(label), std::min(length, kMaxLabel));
    cardLabel_ = label_;
}

bool CKO_Object::LabelEquals(const std::uint8_t* bytes, std::size_t length) const {
    return bytes != nullptr && length != 0 && length == label_.size() && std::memcmp(bytes, label_.data(), length) == 0;
}
