// Protected answers over arbitrary bytes. The first byte chooses whether the
// rest goes as it is (the MAC check fails nearly always) or with a valid MAC
// appended, so that the walk over the data objects, the deciphering of DO 87
// and its padding removal see every shape. Whatever comes out lies inside
// the answer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/DesCipher.h"
#include "card/SecureMessagingChannel.h"

namespace {

const std::uint8_t kEnc[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::uint8_t kMac[16] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
const std::uint8_t kCounter[8] = {};

}  // namespace

// The exchange through a card object is not part of this target.
plat::LONG SecureMessagingChannel::SendApduSecure(ZEMA_Card&, const std::uint8_t*, plat::DWORD) {
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    std::vector<std::uint8_t> answer(data + 1, data + size);
    if (data[0] & 1) {
        // The MAC the channel expects: its counter becomes 1 first.
        std::uint8_t counter[8] = {0, 0, 0, 0, 0, 0, 0, 1}, iv[8], mac[8];
        std::vector<std::uint8_t> input = answer;
        PadIso9797Method2(input);
        DesCipher(true, kDesEcb, kMac, 8, counter, iv, 8);
        ComputeRetailMac(kMac, input.data(), static_cast<std::uint32_t>(input.size()), mac, iv);
        answer.insert(answer.end(), {0x8E, 0x08});
        answer.insert(answer.end(), mac, mac + 8);
    }
    SecureMessagingChannel channel(kEnc, kMac, kCounter);
    std::vector<std::uint8_t> plain;
    std::uint8_t sw1 = 0, sw2 = 0;
    // A copy of exactly the answer's size, so that a read past it is caught.
    std::vector<std::uint8_t> exact(answer);
    if (channel.UnwrapSecureResponse(exact.empty() ? nullptr : exact.data(), static_cast<std::uint32_t>(exact.size()),
                                     plain, sw1, sw2) == 0 &&
        plain.size() > exact.size())
        __builtin_trap();
    return 0;
}
