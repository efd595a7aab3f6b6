// Attribute tables: which attribute types a class answers and where each
// value lives. Every class keeps its table as data and answers a query from
// its base first, then from its own rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"

// A stored attribute value: its bytes (not a copy) and their number.
struct AttributeValue {
    const void* data;
    CK_ULONG size;

    // A fixed-size value: a CK_ULONG, a CK_BBOOL.
    template <class T>
    static AttributeValue Of(const T& fixed) {
        return {&fixed, static_cast<CK_ULONG>(sizeof fixed)};
    }
    static AttributeValue Of(const std::string& text) { return {text.data(), static_cast<CK_ULONG>(text.size())}; }
    // Bytes, or an array such as the allowed mechanisms.
    template <class T>
    static AttributeValue Of(const std::vector<T>& items) {
        return {items.data(), static_cast<CK_ULONG>(items.size() * sizeof(T))};
    }
};

template <class T>
struct AttributeRule {
    CK_ATTRIBUTE_TYPE type;
    AttributeValue (*value)(const T&);
};

// The row of type in rules; null when the table has none.
template <class T, std::size_t N>
const AttributeRule<T>* FindAttributeRule(const AttributeRule<T> (&rules)[N], CK_ATTRIBUTE_TYPE type) {
    for (const auto& rule : rules)
        if (rule.type == type) return &rule;
    return nullptr;
}

// Constant answers that live as long as the module.
inline const CK_BBOOL kAttributeTrue = CK_TRUE;
inline const CK_BBOOL kAttributeFalse = CK_FALSE;
