// One attribute of an object read through a session as a caller does: the
// length asked first, then the value into a buffer of that length; or a value
// of fixed width read straight into its type. The fixtures read attributes
// through these.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"

namespace testsupport {

// The value; none when the object does not have the attribute, hides it, or
// the value cannot be read after its length came.
inline std::optional<std::vector<std::uint8_t>> ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                                              CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return std::nullopt;
    std::vector<std::uint8_t> value(a.ulValueLen);
    a.pValue = value.data();
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen > value.size()) return std::nullopt;
    value.resize(a.ulValueLen);
    return value;
}

// The value; `unreadable` (empty unless the caller marks it) when the object
// does not have the attribute or hides it. Once the length came, the value
// must read.
inline std::vector<std::uint8_t> AttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                                CK_ATTRIBUTE_TYPE type,
                                                const std::vector<std::uint8_t>& unreadable = {}) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return unreadable;
    std::vector<std::uint8_t> value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(C_GetAttributeValue(session, object, &a, 1), CKR_OK);
    return value;
}

// The value as text (a label, an identifier); empty as AttributeValue.
inline std::string AttributeText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const std::vector<std::uint8_t> value = AttributeValue(session, object, type);
    return std::string(value.begin(), value.end());
}

// Whether a value read is a set flag: the one byte CK_TRUE.
inline bool IsSetFlag(const std::vector<std::uint8_t>& value) { return value.size() == 1 && value[0] == CK_TRUE; }

// The flag, read as AttributeValue reads; false when unreadable.
inline bool AttributeFlag(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    return IsSetFlag(AttributeValue(session, object, type));
}

// A value of fixed width (CK_ULONG, CK_KEY_TYPE, CK_BBOOL, ...) read straight
// into its type; the read must succeed, and `unread` comes back when it does
// not.
template <class T>
T AttributeAs(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, T unread = T()) {
    T value = unread;
    CK_ATTRIBUTE a = {type, &value, sizeof value};
    EXPECT_EQ(C_GetAttributeValue(session, object, &a, 1), CKR_OK) << std::hex << object << " " << type;
    return value;
}

// The same, without the expectation: none when the read fails.
template <class T>
std::optional<T> ReadAttributeAs(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    T value{};
    CK_ATTRIBUTE a = {type, &value, sizeof value};
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return std::nullopt;
    return value;
}

}  // namespace testsupport
