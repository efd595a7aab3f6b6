// One attribute of an object read through a session as a caller does: the
// length asked first, then the value into a buffer of that length.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

// The value; empty when the object does not have the attribute or hides it.
// Once the length came, the value must read.
inline std::vector<std::uint8_t> AttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                                CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (C_GetAttributeValue(session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
    std::vector<std::uint8_t> value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(C_GetAttributeValue(session, object, &a, 1), CKR_OK);
    return value;
}

}  // namespace testsupport
