// Byte-level primitives shared by secure messaging, device authentication
// and the challenge-response functions: DES and triple-DES in ECB and CBC
// mode, ISO/IEC 9797-1 padding method 2, the retail MAC (MAC algorithm 3),
// the 8-byte counter, and DER length fields.
#pragma once

#include <cstdint>
#include <vector>

constexpr char kDesEcb = 'E';
constexpr char kDesCbc = 'C';

// DES with an 8-byte key, triple-DES (EDE) with a 16-byte key (K1 K2 K1) or
// a 24-byte key, over length bytes (a multiple of 8); iv is 8 bytes, zero
// when null. Returns false and writes nothing for another mode, another key
// length or a length that is not a multiple of 8.
bool DesCipher(bool encrypt, char mode, const std::uint8_t* key, std::uint32_t keyLength,
               const std::uint8_t* input, std::uint8_t* output, std::uint32_t length,
               const std::uint8_t* iv = nullptr);

// Appends 80 and as many 00 as bring the length to the next multiple of 8
// (a whole block when it is one already). A buffer that holds a secret is a
// SecretBytes, so that growing leaves no copy behind.
template <class Allocator>
void PadIso9797Method2(std::vector<std::uint8_t, Allocator>& buffer) {
    buffer.push_back(0x80);
    while (buffer.size() % 8 != 0) buffer.push_back(0x00);
}

// ISO/IEC 9797-1 MAC algorithm 3 under a 16-byte key over padded data (a
// non-empty multiple of 8 bytes): DES-CBC under K1 from iv (zero when null)
// over all blocks, the last one finished by decryption under K2 and
// encryption under K1. 0, or -1 when the data is not a whole number of blocks.
int ComputeRetailMac(const std::uint8_t* key16, const std::uint8_t* data, std::uint32_t length,
                     std::uint8_t mac[8], const std::uint8_t* iv = nullptr);

// Adds 1 to an 8-byte big-endian number, wrapping to zero after FF..FF.
void IncrementCounter8(std::uint8_t counter[8]);

// The DER length field: one byte below 128, then 81 to 84 and the length in
// one to four bytes, high byte first.
std::vector<std::uint8_t> EncodeDerLength(std::uint32_t length);

// Reads a DER length field from at most available bytes. Returns the size of
// the field (1 to 5) and sets length, or -1 when nothing is available, the
// first byte is 80 or announces more than 4 bytes, or fewer than the field's
// size + 1 bytes are available.
int DecodeDerLength(const std::uint8_t* bytes, std::uint32_t available, std::uint32_t& length);
