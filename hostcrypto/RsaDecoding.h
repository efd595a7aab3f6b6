// The host's half of RSA decryption: the card applies the private key to the
// cryptogram, and these take the message out of the block it answers. Each
// reads only the length bytes of the block, and writes the message into the
// caller's buffer, which must hold length bytes (no message is longer than
// its block). A malformed block gives false and nothing else: every way a
// block can be wrong looks the same to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cryptoki/pkcs11.h"

// EME-PKCS1-v1_5 decoding: the block is 00 02, at least eight non-zero
// padding bytes, 00, then the message.
bool RemovePkcs1Type2(const std::uint8_t* block, std::size_t length, std::uint8_t* message,
                      std::size_t& messageLength);

// EME-OAEP decoding with the hash of hashAlg (CKM_SHA_1, CKM_RIPEMD160,
// CKM_SHA256, CKM_SHA384 or CKM_SHA512), MGF1 over the same hash and the
// label of labelLength bytes (none by default), of a block as long as the
// modulus: 00, the masked seed, the masked data block. An unknown hashAlg
// gives false, and so does a block encoded with another label.
bool DecodeOaep(const std::uint8_t* block, std::size_t length, CK_MECHANISM_TYPE hashAlg, std::uint8_t* message,
                std::size_t& messageLength, const std::uint8_t* label = nullptr, std::size_t labelLength = 0);
