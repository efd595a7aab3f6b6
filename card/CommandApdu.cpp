/*
 * Builds ISO/IEC 7816-4 command APDUs and reads the case of a finished one back from its bytes.
 * BuildCommandApdu does all the encoding, and the two wrappers only fix whether Le is present,
 * never forcing the extended form.
 */
#include "card/CommandApdu.h"

namespace {
// Data or an le above 128 switches to the extended form, so a short Lc is never more than 80.
constexpr std::uint32_t kShortLimit = 0x80;
constexpr std::uint32_t kMaxDataLength = 0xFFFF;
}  // namespace

std::vector<std::uint8_t> BuildCommandApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                           std::uint8_t p2, std::uint32_t le,
                                           const std::uint8_t* data, std::uint32_t length,
                                           bool hasLe, bool forceExtended) {
    // A null data pointer means no data, whatever length says.
    const std::uint32_t n = data != nullptr ? length : 0;
    if (n > kMaxDataLength) return {};
    // Only the low 16 bits count: an le of 0x10100 becomes 256 and goes out as the short Le 00.
    le &= 0xFFFF;

    std::vector<std::uint8_t> apdu = {cla, ins, p1, p2};
    if (n == 0) {
        if (!hasLe) return apdu;  // case 1
        if (le <= 256) {
            apdu.push_back(static_cast<std::uint8_t>(le));  // case 2 short
        } else {
            // An le of 300 gives 00 01 2C.
            apdu.insert(apdu.end(), {0x00, static_cast<std::uint8_t>(le >> 8), static_cast<std::uint8_t>(le)});
        }
        return apdu;
    }

    // With 200 data bytes, Lc becomes 00 00 C8.
    const bool extended = n > kShortLimit || le > kShortLimit || forceExtended;
    apdu.reserve(4 + 3 + n + 2);
    if (extended) {
        apdu.insert(apdu.end(), {0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    } else {
        apdu.push_back(static_cast<std::uint8_t>(n));
    }
    apdu.insert(apdu.end(), data, data + n);
    if (hasLe) {
        // Le is always zero here, asking for the card's maximum. The extended Le needs only two
        // bytes because the 00 marker already went out with Lc.
        apdu.push_back(0x00);
        if (extended) apdu.push_back(0x00);
    }
    return apdu;
}

std::vector<std::uint8_t> BuildCommandApduNoLe(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                               std::uint8_t p2, const std::uint8_t* data,
                                               std::uint32_t length) {
    return BuildCommandApdu(cla, ins, p1, p2, 0, data, length, false, false);
}

std::vector<std::uint8_t> BuildCommandApduWithLe(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                                 std::uint8_t p2, std::uint32_t le,
                                                 const std::uint8_t* data, std::uint32_t length) {
    return BuildCommandApdu(cla, ins, p1, p2, le, data, length, true, false);
}

bool CommandAsksForData(const std::uint8_t* apdu, std::size_t length) {
    if (apdu == nullptr || length < 4) return true;
    if (length == 4) return false;  // case 1
    if (length == 5) return true;   // case 2 short
    const std::size_t first = apdu[4];
    if (first != 0) {
        // Short Lc: data alone (case 3), or data and Le (case 4).
        if (length == 5 + first) return false;
        return true;
    }
    if (length == 7) return true;  // case 2 extended
    const std::size_t lc = (std::size_t(apdu[5]) << 8) | apdu[6];
    // Lc 01 00 with 256 data bytes makes 263 bytes; an extended Lc of 0 fits no case.
    if (lc != 0 && length == 7 + lc) return false;  // case 3 extended
    return true;
}
