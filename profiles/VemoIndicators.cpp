#include "profiles/VemoIndicators.h"

namespace {

// A pattern byte, or any byte where wildcard is set.
struct PatternByte {
    std::uint8_t value;
    bool wildcard;
};

// The marker of an ECC card of model M: "ESIGN-M".
const PatternByte kEsignModelMarker[] = {{'E', false}, {'S', false}, {'I', false}, {'G', false},
                                         {'N', false}, {'-', false}, {'M', false}};
// The description of the RSA card's signature key: 7A xx 93 02 00 01.
const PatternByte kSignatureKeyDescription[] = {{0x7A, false}, {0x00, true},  {0x93, false},
                                                {0x02, false}, {0x00, false}, {0x01, false}};

template <std::size_t N>
bool FoundBeforeLastPosition(const std::uint8_t* data, std::size_t length, const PatternByte (&pattern)[N]) {
    // Checked first: the start positions end at length - N, which must not
    // wrap round for data shorter than the pattern.
    if (data == nullptr || length <= N) return false;
    for (std::size_t start = 0; start < length - N; ++start) {
        bool match = true;
        for (std::size_t i = 0; i < N && match; ++i) match = pattern[i].wildcard || data[start + i] == pattern[i].value;
        if (match) return true;
    }
    return false;
}

}  // namespace

bool HasEsignModelMarker(const std::uint8_t* data, std::size_t length) {
    return FoundBeforeLastPosition(data, length, kEsignModelMarker);
}

bool HasVemoSignatureKeyDescription(const std::uint8_t* record, std::size_t length) {
    return FoundBeforeLastPosition(record, length, kSignatureKeyDescription);
}
