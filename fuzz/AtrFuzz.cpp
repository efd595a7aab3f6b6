// Every ATR test and version getter over arbitrary bytes. The input is copied
// into a buffer of exactly its size so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/AtrRecognition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> atr(data, data + size);
    const std::uint8_t* a = atr.empty() ? nullptr : atr.data();
    const auto n = static_cast<std::uint32_t>(atr.size());
    volatile unsigned sink = 0;
    sink = sink + MatchZema3HistoricalBytes(a, n) + MatchZema4HistoricalBytes(a, n) + IsKeyDirectoryCardAtr(a, n) +
           MatchZema3ShortAtr(a, n) + MatchZema4ShortAtr(a, n) + IsZema3Atr(a, n) + IsZema4Atr(a, n) +
           MatchEccCardAtr1(a, n) + MatchEccCardAtr2(a, n);
    sink = sink + GetAtrHardwareMajor(a, n) + GetAtrHardwareMinor(a, n) + GetAtrFirmwareMajor(a, n) +
           GetAtrFirmwareMinor(a, n);
    // A length that claims more than the buffer holds is the caller's fault;
    // shorter claims must stay inside what they name.
    if (n > 0) sink = sink + IsZema3Atr(a, n - 1) + GetAtrFirmwareMajor(a, n - 1);
    return 0;
}
