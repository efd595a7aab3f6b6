#include "objects/CKO_Object.h"

#include <algorithm>
#include <cstring>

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
    switch (type) {
        case CKA_CLASS:
            return Answer(&class_, sizeof class_, value, length);
        case CKA_TOKEN:
            return Answer(&token_, sizeof token_, value, length);
        case CKA_PRIVATE:
            return Answer(&private_, sizeof private_, value, length);
        case CKA_LABEL:
            return Answer(label_.data(), static_cast<CK_ULONG>(label_.size()), value, length);
        case CKA_MODIFIABLE:
            return Answer(&modifiable_, sizeof modifiable_, value, length);
        default:
            return false;
    }
}

void CKO_Object::SetLabel(const std::uint8_t* label, std::size_t length) {
    if (label == nullptr) length = 0;
    label_.assign(reinterpret_cast<const char*>(label), std::min(length, kMaxLabel));
}

bool CKO_Object::LabelEquals(const std::uint8_t* bytes, std::size_t length) const {
    return bytes != nullptr && length != 0 && length == label_.size() &&
           std::memcmp(bytes, label_.data(), length) == 0;
}
