// Buffers that may hold secrets: card answers (unwrapped or deciphered data),
// PINs and key material. Their bytes are wiped before the memory goes back
// to the heap, so that no copy outlives its use.
#pragma once

#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>

#include <cstdint>
#include <vector>

// A growing buffer whose every block is wiped when it is released, also
// the smaller block it leaves behind when it grows.
using SecretBytes = std::vector<std::uint8_t, CryptoPP::AllocatorWithCleanup<std::uint8_t>>;

// Wipes the bytes of a vector and empties it; the vector keeps its memory,
// whose bytes beyond the size hold nothing of what was wiped.
template <class Allocator>
void WipeBytes(std::vector<std::uint8_t, Allocator>& bytes) {
    if (!bytes.empty()) CryptoPP::SecureWipeBuffer(bytes.data(), bytes.size());
    bytes.clear();
}
