#include "objects/CKO_Object.h"

#include <algorithm>
#include <cstring>

#include "objects/AttributeValues.h"

namespace {

// The one attribute a caller may change; every other type, known or not, is
// read-only in every class.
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

bool CKO_Object::WriteAttribute(CK_ATTRIBUTE_TYPE type, const void* bytes, CK_ULONG length) {
    if (IsAttributeReadOnly(type) || !HasAttribute(type)) return false;
    ChangeLabel(bytes, length);
    return true;
}

void CKO_Object::ChangeLabel(const void* bytes, CK_ULONG length) {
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
