#include "objects/TemplateReader.h"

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
