// Byte values of objects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The first max bytes of a value at most.
inline std::vector<std::uint8_t> CutBytes(const std::vector<std::uint8_t>& bytes, std::size_t max) {
    return std::vector<std::uint8_t>(bytes.begin(),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), max)));
}

// Whether the value has exactly the given length and bytes; a null or empty
// given value never equals.
inline bool BytesEqual(const std::vector<std::uint8_t>& stored, const std::uint8_t* bytes, std::size_t length) {
    return bytes != nullptr && length != 0 && stored.size() == length &&
           std::equal(stored.begin(), stored.end(), bytes);
}
