/*
 * Builds an INTEGER from an unsigned big-endian number through Encode.
 */
#include "card/CTlvInteger.h"

CTlvInteger::CTlvInteger(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr || length == 0) return;
    std::uint32_t skip = 0;
    while (skip < length && bytes[skip] == 0x00) ++skip;
    if (skip == length) {
        const std::uint8_t zero = 0x00;
        Encode(0x02, &zero, 1, false);
        return;
    }
    // Example: 00 00 80 01 skips two bytes and, since 80 has its top bit set, gives 02 03 00 80
    // 01.
    Encode(0x02, bytes + skip, length - skip, (bytes[skip] & 0x80) != 0);
}
