// A CK_ATTRIBUTE template for the tests that hand one to the module: its
// entries own their values, so a copy is a template of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cryptoki/pkcs11.h"

namespace testsupport {

class Template {
public:
    using Bytes = std::vector<std::uint8_t>;

    Template& Add(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
        items_.emplace_back(type, value);
        return *this;
    }
    Template& Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
        Bytes bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return Add(type, bytes);
    }
    Template& Bool(CK_ATTRIBUTE_TYPE type, bool value) { return Add(type, {CK_BBOOL(value ? CK_TRUE : CK_FALSE)}); }
    Template& Text(CK_ATTRIBUTE_TYPE type, const std::string& text) { return Add(type, Bytes(text.begin(), text.end())); }
    // An entry whose value pointer is null, with this length; such entries
    // come after all the others.
    Template& Null(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
        nulls_.push_back({type, nullptr, length});
        return *this;
    }
    // Every entry of the type takes this value.
    Template& Replace(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
        for (auto& item : items_)
            if (item.first == type) item.second = value;
        return *this;
    }
    Template& Remove(CK_ATTRIBUTE_TYPE type) {
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> kept;
        for (const auto& item : items_)
            if (item.first != type) kept.push_back(item);
        items_ = kept;
        return *this;
    }

    // The entries, pointing into this template's values; valid until the
    // template changes or is asked again.
    CK_ATTRIBUTE* Entries() {
        entries_.clear();
        for (auto& item : items_)
            entries_.push_back({item.first, item.second.data(), static_cast<CK_ULONG>(item.second.size())});
        entries_.insert(entries_.end(), nulls_.begin(), nulls_.end());
        return entries_.data();
    }
    CK_ULONG Count() const { return static_cast<CK_ULONG>(items_.size() + nulls_.size()); }

private:
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> items_;
    std::vector<CK_ATTRIBUTE> nulls_;
    std::vector<CK_ATTRIBUTE> entries_;
};

}  // namespace testsupport
