// The file-control templates (tag 62) of the files the module creates on the
// card, and the key-description records that tell the card where a key's
// components lie and how it may be used. Each is fixed byte for byte; only
// the file identifier, sizes, counts and key values named below vary.
//
// Access rules (tag AB): 84 names a command by its instruction byte, 90 00
// allows it always, A4 06 95 01 08 83 01 xx puts it behind authentication
// reference xx, and A0 joins such templates as alternatives.
#pragma once

#include <cstdint>
#include <vector>

namespace fcp {

// A DF in life cycle 05: SELECT, CREATE FILE and SEARCH RECORD always,
// DELETE FILE behind reference 00, and the DF name (84). The name must hold
// 1 to 16 bytes; an empty result otherwise.
std::vector<std::uint8_t> ApplicationDF(std::uint16_t fid, const std::uint8_t* name, std::uint32_t nameLength);

// The security-environment file of an application (record file, created in
// life cycle 01) and its one record, appended before activation.
std::vector<std::uint8_t> SecurityEnvironmentFile(std::uint16_t fid);
std::vector<std::uint8_t> SecurityEnvironmentRecord();

// The record file of an application's key-description records: reading and
// searching always, writing and deleting behind reference 00.
std::vector<std::uint8_t> KeyRecordFile(std::uint16_t fid, std::uint8_t recordCount);

// The internal record file of an RSA private key: 6 records of up to 128
// bytes, created in life cycle 03, only DELETE FILE once activated.
std::vector<std::uint8_t> RsaPrivateKeyFile(std::uint16_t fid);

// The public-key record file of cards other than ZEMA 4.0 (modulus, exponent).
std::vector<std::uint8_t> PublicKeyFile(std::uint16_t fid);

// The transparent file of a data object: reading, updating and deleting
// behind reference 00 when protected, always otherwise.
std::vector<std::uint8_t> DataObjectFile(std::uint16_t fid, std::uint16_t size, bool protect);

// A transparent file of the given size: reading always, updating and
// deleting behind any of the references 00, 01 or 82.
std::vector<std::uint8_t> BinaryFile(std::uint16_t fid, std::uint16_t size);

// The key-description record of an RSA private key in the internal file
// keyFid: keyReference | 80, the five CRT components of componentLength
// bytes in records firstRecord to firstRecord + 4 and the public exponent of
// exponentLength bytes in firstRecord + 5. The algorithm reference of its
// signature template (B6) is 01 on ZEMA 4.0 cards, 02 on others.
std::vector<std::uint8_t> RsaKeyDescription(std::uint8_t keyReference, std::uint16_t keyFid,
                                            std::uint8_t componentLength, std::uint8_t exponentLength,
                                            std::uint8_t firstRecord, bool zema4);

// The key-description record of an EC private key: the parameter byte
// (curve code) and key-length byte as given, its value in record `record`
// of keyFid.
std::vector<std::uint8_t> EcKeyDescription(std::uint8_t keyReference, std::uint16_t keyFid,
                                           std::uint8_t parameterByte, std::uint8_t keyLengthByte,
                                           std::uint8_t record);

// A key-description record that describes no key: free for the next one.
std::vector<std::uint8_t> FreeKeyDescription();
// A key-description record of the free record's shape that names the key
// (reference | 80) and no records: the key's place is in use (a public key
// or a certificate), and the card holds no private key under it.
std::vector<std::uint8_t> NamingKeyDescription(std::uint8_t keyReference);

}  // namespace fcp
