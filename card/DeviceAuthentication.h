// Device authentication with key transport (1024-bit RSA keys, SHA-1): the
// module and the card authenticate each other, agree on a 32-byte shared
// secret and derive from it the keys and the counter of secure messaging. The
// module proves itself with an RSA key pair of its own and two
// card-verifiable certificates: the card verifies the first under its key 71,
// the second under the key 72 the first certified, and then knows the host's
// public key as 73.
//
// Here are the host's credentials as the token layer hands them in, their
// readers, and the free helpers of the protocol; the protocol itself belongs
// to the card object (ZEMA_Card_DeviceAuthentication.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/SecretBytes.h"

// The length of every big number of the protocol: the moduli, the messages
// and the enciphered blocks, big-endian with leading zeros kept.
constexpr std::size_t kDeviceAuthBlock = 128;

// One card-verifiable certificate as the card takes it: the signature data
// object (5F37, 128 bytes of signature) and the public-key remainder data
// object (5F38), each whole with tag and length field.
struct CvCertificate {
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> remainder;
};

// The host's key pair and the two certificates that make the card trust its
// public key. The private exponent lives in wiping memory only.
struct HostCredentials {
    SecretBytes modulus;          // N.IFD, kDeviceAuthBlock bytes
    SecretBytes publicExponent;   // e.IFD, 4 bytes
    SecretBytes privateExponent;  // d.IFD, kDeviceAuthBlock bytes
    CvCertificate first;          // verified under the card's key 71
    CvCertificate second;         // verified under 72
};

// The host key pair from length bytes of DER: a PKCS #8 PrivateKeyInfo of an
// RSA key whose modulus has exactly 1024 bits, whose public exponent fits in
// 4 bytes and whose parts belong together. False, with the key parts of
// credentials left empty, for anything else.
bool ReadHostKey(const std::uint8_t* der, std::size_t length, HostCredentials& credentials);

// A certificate from length bytes: DO 5F37 with a 128-byte value, then DO
// 5F38, and nothing after them. False, with certificate left empty, for
// anything else.
bool ReadCvCertificate(const std::uint8_t* data, std::size_t length, CvCertificate& certificate);

// length bytes from an automatically seeded random pool; returns length.
std::size_t FillRandomBytes(std::uint8_t* buffer, std::size_t length);

// Big-endian numbers of length bytes, over Crypto++ integers:
// out = a - b modulo 2^(8 length) (the borrow dropped; out may be a or b);
// whether a > b; out = in shifted left by one bit modulo 2^(8 length), the
// bit shifted out returned (out may be in).
void SubtractBigEndian(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t length);
bool IsGreaterBigEndian(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);
std::uint8_t ShiftLeftOneBit(const std::uint8_t* in, std::uint8_t* out, std::size_t length);
