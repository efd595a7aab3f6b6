/*
 * Implements the template reader and the single-value helpers built on it, which find entries by
 * linear scans of the caller's array. A table of the types with CK_ULONG or CK_BBOOL values gives
 * the size each such value must have. CheckWellFormed enforces those sizes before it looks for
 * duplicates. The free functions read through a TemplateReader, so a null template behaves as an
 * empty one. Most of them take the first entry of a type; GetLastTemplateClass and
 * IsEcPrivateKeyTemplate walk every entry instead.
 */
#include "objects/TemplateReader.h"

#include <algorithm>
#include <iterator>

namespace {

// The attributes whose value has a fixed size: a CK_ULONG or a CK_BBOOL.
// Every other value is a byte string of any length.
struct FixedSize {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG size;
};
constexpr CK_ULONG kUlong = sizeof(CK_ULONG);
constexpr CK_ULONG kBool = sizeof(CK_BBOOL);
// Types not listed here take a value of any length, a zero-length one included.
const FixedSize kFixedSizes[] = {
    {CKA_CLASS, kUlong},           {CKA_TOKEN, kBool},
    {CKA_PRIVATE, kBool},          {CKA_CERTIFICATE_TYPE, kUlong},
    {CKA_TRUSTED, kBool},          {CKA_CERTIFICATE_CATEGORY, kUlong},
    {CKA_JAVA_MIDP_SECURITY_DOMAIN, kUlong}, {CKA_KEY_TYPE, kUlong},
    {CKA_SENSITIVE, kBool},        {CKA_ENCRYPT, kBool},
    {CKA_DECRYPT, kBool},          {CKA_WRAP, kBool},
    {CKA_UNWRAP, kBool},           {CKA_SIGN, kBool},
    {CKA_SIGN_RECOVER, kBool},     {CKA_VERIFY, kBool},
    {CKA_VERIFY_RECOVER, kBool},   {CKA_DERIVE, kBool},
    {CKA_MODULUS_BITS, kUlong},    {CKA_PRIME_BITS, kUlong},
    {CKA_SUBPRIME_BITS, kUlong},   {CKA_VALUE_BITS, kUlong},
    {CKA_VALUE_LEN, kUlong},       {CKA_EXTRACTABLE, kBool},
    {CKA_LOCAL, kBool},            {CKA_NEVER_EXTRACTABLE, kBool},
    {CKA_ALWAYS_SENSITIVE, kBool}, {CKA_KEY_GEN_MECHANISM, kUlong},
    {CKA_MODIFIABLE, kBool},       {CKA_SECONDARY_AUTH, kBool},
    {CKA_AUTH_PIN_FLAGS, kUlong},  {CKA_ALWAYS_AUTHENTICATE, kBool},
    {CKA_WRAP_WITH_TRUSTED, kBool}, {CKA_HW_FEATURE_TYPE, kUlong},
    {CKA_RESET_ON_INIT, kBool},    {CKA_HAS_RESET, kBool},
    {CKA_PIXEL_X, kUlong},         {CKA_PIXEL_Y, kUlong},
    {CKA_RESOLUTION, kUlong},      {CKA_CHAR_ROWS, kUlong},
    {CKA_CHAR_COLUMNS, kUlong},    {CKA_COLOR, kBool},
    {CKA_BITS_PER_PIXEL, kUlong},  {CKA_MECHANISM_TYPE, kUlong},
};

// The size a value of the type must have; 0 for a value of any length.
CK_ULONG FixedSizeOf(CK_ATTRIBUTE_TYPE type) {
    // CKA_CLASS gives sizeof(CK_ULONG) and CKA_LABEL gives 0.
    const auto* row = std::find_if(std::begin(kFixedSizes), std::end(kFixedSizes),
                                   [type](const FixedSize& r) { return r.type == type; });
    return row != std::end(kFixedSizes) ? row->size : 0;
}

bool SameValue(const CK_ATTRIBUTE& a, const CK_ATTRIBUTE& b) {
    // A zero length matches without touching either pValue. Otherwise both are read, which
    // CheckWellFormed allows only after its first pass has turned away null values that have a
    // length.
    return a.ulValueLen == b.ulValueLen &&
           (a.ulValueLen == 0 || std::memcmp(a.pValue, b.pValue, a.ulValueLen) == 0);
}

const CK_ATTRIBUTE* FindEntry(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    return TemplateReader(entries, count).Find(type);
}

}  // namespace

const CK_ATTRIBUTE* TemplateReader::Find(CK_ATTRIBUTE_TYPE type, Pick pick, bool withValue) const {
    const CK_ATTRIBUTE* found = nullptr;
    for (const CK_ATTRIBUTE& entry : *this) {
        // For the entries LABEL (null) then LABEL "a", withValue finds the second and no withValue
        // finds the first.
        if (entry.type != type || (withValue && entry.pValue == nullptr)) continue;
        found = &entry;
        // With Pick::Last the scan runs to the end, and found is overwritten by each later match.
        if (pick == Pick::First) break;
    }
    return found;
}

std::vector<std::uint8_t> TemplateReader::Copy(CK_ATTRIBUTE_TYPE type) const {
    // Only the first entry counts, so a first entry without a pValue gives empty even when a later
    // one has a value.
    const CK_ATTRIBUTE* entry = Find(type);
    if (entry == nullptr || entry->pValue == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(entry->pValue);
    return std::vector<std::uint8_t>(bytes, bytes + entry->ulValueLen);
}

TemplateReader::Bounded TemplateReader::CopyAtMost(CK_ATTRIBUTE_TYPE type, CK_ULONG limit,
                                                   std::vector<std::uint8_t>& out) const {
    // out is cleared first, so Absent and TooLong leave it empty; a zero-length value answers
    // Copied with out empty.
    out.clear();
    // withValue makes sure pValue is not null before the copy.
    const CK_ATTRIBUTE* entry = Find(type, Pick::First, true);
    if (entry == nullptr) return Bounded::Absent;
    if (entry->ulValueLen > limit) return Bounded::TooLong;
    const auto* bytes = static_cast<const std::uint8_t*>(entry->pValue);
    out.assign(bytes, bytes + entry->ulValueLen);
    return Bounded::Copied;
}

CK_RV TemplateReader::CheckWellFormed() const {
    // This pass covers the whole template first, so a malformed value anywhere wins over a
    // duplicate found earlier.
    for (const CK_ATTRIBUTE& entry : *this) {
        if (entry.pValue == nullptr && entry.ulValueLen != 0) return CKR_ATTRIBUTE_VALUE_INVALID;
        const CK_ULONG size = FixedSizeOf(entry.type);
        if (size != 0 && entry.ulValueLen != size) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    std::map<CK_ATTRIBUTE_TYPE, const CK_ATTRIBUTE*> first;
    for (const CK_ATTRIBUTE& entry : *this) {
        // The map keeps the first entry of each type, and every later one is compared with that
        // first: CKA_TOKEN true twice passes, while true then false gives
        // CKR_TEMPLATE_INCONSISTENT.
        const auto [seen, added] = first.emplace(entry.type, &entry);
        if (!added && !SameValue(*seen->second, entry)) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

CK_RV FindTemplateAttribute(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE* entries, CK_ULONG count, const void** value,
                            CK_ULONG* length) {
    const CK_ATTRIBUTE* entry = FindEntry(entries, count, type);
    if (entry == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    // Either output may be null to skip it.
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
    // A 30-byte value with size 32 gives two zero bytes and then the value, and a zero-length
    // value gives size zero bytes. On false, out is left as it was.
    out.assign(size, 0);
    if (entry->ulValueLen != 0) std::memcpy(out.data() + size - entry->ulValueLen, entry->pValue, entry->ulValueLen);
    return true;
}

bool CopyTemplateValueInto(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_ATTRIBUTE_TYPE type, std::uint8_t* buffer,
                           CK_ULONG* length, CK_ULONG capacity) {
    *length = 0;
    // length was set to 0 before the lookup, so every false leaves 0 there; buffer is written only
    // when the value has bytes.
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
    // This is set before the lookup, so a missing entry answers CKR_OK with kNoTemplateClass, and
    // an unreadable one leaves that value in place too.
    objectClass = kNoTemplateClass;
    const CK_ATTRIBUTE* entry = FindEntry(entries, count, CKA_CLASS);
    return entry == nullptr ? CKR_OK : ReadTemplateUlong(*entry, objectClass);
}

CK_RV GetLastTemplateClass(const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_CLASS& objectClass, bool& found) {
    found = false;
    for (const CK_ATTRIBUTE& entry : TemplateReader(entries, count)) {
        if (entry.type != CKA_CLASS) continue;
        const CK_RV rv = ReadTemplateUlong(entry, objectClass);
        // Every CKA_CLASS entry is read, and one bad entry fails the call even after a good one;
        // found and objectClass then keep what earlier entries set.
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
        // Each flag stays set once set: CLASS CKO_PRIVATE_KEY followed by CLASS CKO_PUBLIC_KEY
        // still counts as private.
        privateKey = privateKey || (entry.type == CKA_CLASS && value == CKO_PRIVATE_KEY);
        ecKey = ecKey || (entry.type == CKA_KEY_TYPE && value == CKK_EC);
        parameters = parameters || (entry.type == CKA_EC_PARAMS && entry.pValue != nullptr);
    }
    isEc = privateKey && ecKey && parameters;
    return CKR_OK;
}
