/*
 * Turns an answer-to-reset image into a card type by trying a fixed list of match functions in
 * order, and turns a type code into its display name through a lookup table. MdCardInfo::Fill uses
 * both, the type first and then its name.
 */
#include "minidriver/MdCardType.h"

#include <cstring>

#include "minidriver/MdAtrRules.h"

namespace {

struct MdCardTypeEntry {
    std::uint32_t type;
    const char* name;
};

// The names as the card information stores them.
constexpr MdCardTypeEntry kNames[] = {
    {MdCardUnknown, "Unknown Card"},
    {MdCardZema3Mavik, "ZEMA 3.0 Mavik Card"},
    {MdCardZema3Signature, "ZEMA 3.0 Signature Card"},
    {MdCardZema4Mavik10, "ZEMA 4.0 MAVIK Card (10)"},
    {MdCardZema4MavikNfd10, "ZEMA 4.0 MAVIK Card VS_NFD (10)"},
    {MdCardZema4Mavik16, "ZEMA 4.0 MAVIK Card (16)"},
    {MdCardZema4MavikNfd16, "ZEMA 4.0 MAVIK Card VS_NFD (16)"},
};

using Rule = bool (*)(const std::uint8_t*, std::uint32_t);

struct MdTypeRule {
    Rule matches;
    MdCardType type;
};

// Tried in this order; the first that matches decides.
constexpr MdTypeRule kRules[] = {
    {MdMatchSignatureCard, MdCardZema3Signature},
    {MdMatchMavik3Atr, MdCardZema3Mavik},
    {MdMatchMavik3Short, MdCardZema3Mavik},
    {MdMatchMavik4Atr, MdCardZema4Mavik16},
    {MdMatchMavik4Short, MdCardZema4Mavik16},
};

}  // namespace

// The first rule that matches wins, so the order of kRules matters: the signature card is tested
// before either Mavik rule can claim the image.
MdCardType MdCardTypeFromAtr(const std::uint8_t* atr, std::uint32_t length) {
    for (const MdTypeRule& rule : kRules)
        if (rule.matches(atr, length)) return rule.type;
    return MdCardUnknown;
}

// A type with no table entry keeps the name of kNames[0]. strncpy does not terminate a name as
// long as the buffer, hence the forced NUL: with length 8, "Unknown Card" becomes "Unknown".
void MdCardTypeName(std::uint32_t type, char* buffer, std::uint32_t length) {
    if (buffer == nullptr || length == 0) return;
    const char* name = kNames[0].name;
    for (const MdCardTypeEntry& entry : kNames)
        if (entry.type == type) name = entry.name;
    std::strncpy(buffer, name, length);
    buffer[length - 1] = '\0';
}
