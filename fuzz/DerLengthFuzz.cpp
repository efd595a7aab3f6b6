// DER length fields over arbitrary bytes: a field is read only inside the
// bytes available, and what is read encodes back to the same field.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/DesCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::uint32_t length = 0;
    const int field = DecodeDerLength(bytes.empty() ? nullptr : bytes.data(), static_cast<std::uint32_t>(size), length);
    if (field == -1) return 0;
    if (field < 1 || field > 5 || static_cast<std::size_t>(field) > size) __builtin_trap();
    const std::vector<std::uint8_t> encoded = EncodeDerLength(length);
    std::uint32_t again = 0;
    std::vector<std::uint8_t> withValue(encoded);
    withValue.push_back(0);
    if (DecodeDerLength(withValue.data(), static_cast<std::uint32_t>(withValue.size()), again) !=
            static_cast<int>(encoded.size()) ||
        again != length)
        __builtin_trap();
    return 0;
}
