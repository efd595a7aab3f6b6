/*
 * Copies each part Fill is given into the fixed arrays of MdCardInfo through Keep, which cuts it
 * to the array's size, then sets the card type from the stored answer-to-reset image and writes
 * that type's name with MdCardTypeName.
 */
#include "minidriver/MdCardInfo.h"

#include <cstring>

namespace {

// Zeroes the whole array before copying, so no bytes from a longer earlier part linger past the
// new length; a 40-byte part kept in a 32-byte array keeps 32. A null or empty part leaves both
// array and length untouched.
template <std::size_t N>
void Keep(std::uint8_t (&array)[N], std::uint32_t& kept, const std::uint8_t* part, std::uint32_t length) {
    if (part == nullptr || length == 0) return;
    std::memset(array, 0, N);
    kept = length < N ? length : static_cast<std::uint32_t>(N);
    std::memcpy(array, part, kept);
}

}  // namespace

void MdCardInfo::Fill(const std::uint8_t* atr, std::uint32_t atrLength, const std::uint8_t* serial,
                      std::uint32_t serialLength, std::uint32_t total, std::uint32_t free, const std::uint8_t* fci,
                      std::uint32_t fciLength, const std::uint8_t* list, std::uint32_t listLength) {
    valid = 1;
    Keep(serialFile, serialFileLength, serial, serialLength);
    Keep(atrRecord, atrRecordLength, atr, atrLength);
    Keep(fci4753, fci4753Length, fci, fciLength);
    Keep(listAnswer06, listAnswer06Length, list, listLength);
    // The type comes from the kept, possibly cut image; when atr is null or empty, the image
    // stored earlier decides.
    cardType = MdCardTypeFromAtr(atrRecord, atrRecordLength);
    MdCardTypeName(cardType, name, sizeof name);
    totalMemory = total;
    freeMemory = free;
}
