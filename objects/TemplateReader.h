// The one reader of a caller's template, for every path that takes values
// out of one (search, attributes, creation, key import, key-pair generation,
// key derivation). It never reads past the count entries it is given and
// reads a null template as an empty one; a null pValue is never read. Each
// caller keeps its own rule: the first or the last entry of a type, entries
// without a value passed over or not, the bound on a value's length, and
// what a value of the wrong size answers. Below the class, the template
// primitives that take one value out of a caller's template, read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "cryptoki/pkcs11.h"

class TemplateReader {
public:
    TemplateReader(const CK_ATTRIBUTE* entries, CK_ULONG count)
        : entries_(entries), count_(entries != nullptr ? count : 0) {}

    // The entries in their order.
    const CK_ATTRIBUTE* begin() const { return entries_; }
    const CK_ATTRIBUTE* end() const { return entries_ + count_; }

    enum class Pick { First, Last };
    // The first or last entry of the type; with withValue, entries whose
    // pValue is null are passed over. Null when there is none.
    const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type, Pick pick = Pick::First, bool withValue = false) const;

    // A copy of the first entry's value; empty when there is none or it has
    // no pValue.
    std::vector<std::uint8_t> Copy(CK_ATTRIBUTE_TYPE type) const;

    // The value of the first entry of the type that has a pValue, copied when
    // it is at most limit bytes long.
    enum class Bounded { Absent, Copied, TooLong };
    Bounded CopyAtMost(CK_ATTRIBUTE_TYPE type, CK_ULONG limit, std::vector<std::uint8_t>& out) const;

    // The first entry of the type read as a T: Read with its bytes in out,
    // WrongSize when it has no pValue or is not sizeof(T) long, Absent
    // (out untouched) when the template has no such entry.
    enum class Fixed { Absent, Read, WrongSize };
    template <class T>
    Fixed ReadFixed(CK_ATTRIBUTE_TYPE type, T& out) const {
        const CK_ATTRIBUTE* entry = Find(type);
        if (entry == nullptr) return Fixed::Absent;
        return ReadFixed(*entry, out) ? Fixed::Read : Fixed::WrongSize;
    }
    // One entry read as a T; false when it has no pValue or another length.
    template <class T>
    static bool ReadFixed(const CK_ATTRIBUTE& entry, T& out) {
        if (entry.pValue == nullptr || entry.ulValueLen != sizeof(T)) return false;
        std::memcpy(&out, entry.pValue, sizeof(T));
        return true;
    }

    // The template of a call that makes or changes an object, looked at
    // whole before anything is taken from it, in this order:
    // CKR_ATTRIBUTE_VALUE_INVALID for an entry whose pValue is null while its
    // length is not 0, or whose CK_ULONG or CK_BBOOL value is not of that
    // type's size; then CKR_TEMPLATE_INCONSISTENT for a type given twice with
    // different values. The same value given twice is one value.
    CK_RV CheckWellFormed() const;

private:
    const CK_ATTRIBUTE* entries_;
    CK_ULONG count_;
};

// A template indexed by attribute type: a later entry of a type replaces an
// earlier one. The values stay in the caller's memory.
class TemplateIndex {
public:
    explicit TemplateIndex(const TemplateReader& reader) {
        for (const CK_ATTRIBUTE& entry : reader) byType_[entry.type] = entry;
    }
    const CK_ATTRIBUTE* Find(CK_ATTRIBUTE_TYPE type) const {
        const auto found = byType_.find(type);
        return found == byType_.end() ? nullptr : &found->second;
    }
    template <class Iterator>
    bool NamesAnyOf(Iterator begin, Iterator end) const {
        for (; begin != end; ++begin)
            if (Find(*begin) != nullptr) return true;
        return false;
    }
    void Set(const CK_ATTRIBUTE& entry) { byType_[entry.type] = entry; }
    void Remove(CK_ATTRIBUTE_TYPE type) { byType_.erase(type); }
    // The entries by type, one per type.
    std::vector<CK_ATTRIBUTE> Entries() const {
        std::vector<CK_ATTRIBUTE> entries;
        for (const auto& [type, entry] : byType_) entries.push_back(entry);
        return entries;
    }
    const std::map<CK_ATTRIBUTE_TYPE, CK_ATTRIBUTE>& All() const { return byType_; }

private:
    std::map<CK_ATTRIBUTE_TYPE, CK_ATTRIBUTE> byType_;
};

// The class GetTemplateClass gives for a template without CKA_CLASS.
constexpr CK_OBJECT_CLASS kNoTemplateClass = 0x80000001;

// pValue and ulValueLen of the first entry of type; CKR_ATTRIBUTE_TYPE_INVALID
// when there is none.
CK_RV FindTemplateAttribute(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE* entries, CK_ULONG count, const void** value,
                            CK_ULONG* length);
// A copy of the value of the first entry of type; empty when there is none
// or it has no pValue.
std::vector<std::uint8_t> CopyTemplateValue(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
// The value of the first entry of type at the end of size bytes, zero bytes
// before it; false when there is none or it is longer than size.
bool CopyTemplateValueRightAligned(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type,
                                   std::size_t size, std::vector<std::uint8_t>& out);
// The value of the first entry of type into buffer; length starts at 0;
// false when there is none or it is longer than capacity.
bool CopyTemplateValueInto(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, std::uint8_t* buffer,
                           CK_ULONG* length, CK_ULONG capacity);

// A CK_ULONG template value (CKA_CLASS, CKA_KEY_TYPE): CKR_ATTRIBUTE_VALUE_INVALID
// when pValue is null or ulValueLen is not sizeof(CK_ULONG).
CK_RV ReadTemplateUlong(const CK_ATTRIBUTE& entry, CK_ULONG& value);
// The class of the first CKA_CLASS entry; kNoTemplateClass without one.
CK_RV GetTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass);
// The class of the last CKA_CLASS entry; found is false without one. Any
// CKA_CLASS entry that cannot be read gives CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV GetLastTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass, bool& found);
// isEc: some CKA_CLASS entry holds CKO_PRIVATE_KEY, some CKA_KEY_TYPE entry
// CKK_EC and some CKA_EC_PARAMS entry has a pValue. A CKA_CLASS or
// CKA_KEY_TYPE entry that cannot be read gives CKR_ATTRIBUTE_VALUE_INVALID.
CK_RV IsEcPrivateKeyTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, bool& isEc);
