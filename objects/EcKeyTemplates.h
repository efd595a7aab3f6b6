// The EC key templates sent to the card: the public-key template 7F49 written
// into a key's public-key file, and the private-key template 7F48 behind the
// control template B8 03 84 01 kr (key reference kr) used for key import.
//
// Explicit form: { 06 0A 04 00 7F 00 07 01 01 02 02 01, 81 p, 82 a, 83 b,
// 84 G, 85 n, 86 value, 87 cofactor }; short form of the private template:
// { curve OID, 86 value }. The value is the public point (normally
// 04 || x || y) or the private scalar as given.
//
// Lengths are written one byte below 7F, 81 xx from 7F to FE and 82 xx xx
// from FF on, so 127 bytes are 81 7F and 255 bytes 82 00 FF; the card's
// templates are written that way.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/EcCurves.h"

// Clears out, then writes tag (two bytes when above FF), length and value.
// False, with out empty, when capacity is below length + 5 or the element
// is longer than capacity. For a plain buffer, and for one that wipes what
// it held (a private value's element).
template <class Allocator>
bool AppendTlv(std::uint16_t tag, const std::uint8_t* value, std::uint32_t length,
               std::vector<std::uint8_t, Allocator>& out, std::uint32_t capacity);

// Builds the public (isPrivate false) or private template of the curve into
// output. True with outSize set; false, with outSize 0 and nothing written,
// when the template does not fit the capacity. Its work buffers, which hold
// the value, are wiped when they go.
bool BuildEcKeyTemplate(const EcCurve& curve, bool isPrivate, bool shortForm, std::uint8_t keyReference,
                        const std::uint8_t* value, std::uint32_t valueLength, std::uint8_t* output,
                        std::uint32_t& outSize, std::uint32_t capacity);

bool BuildEcPublicKeyTemplateP256(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                  std::uint32_t& outSize, std::uint32_t capacity);
bool BuildEcPublicKeyTemplateSecp384r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                       std::uint32_t& outSize, std::uint32_t capacity);
bool BuildEcPublicKeyTemplateSecp256k1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                       std::uint32_t& outSize, std::uint32_t capacity);
bool BuildEcPublicKeyTemplateBrainpoolP256r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                             std::uint32_t& outSize, std::uint32_t capacity);
bool BuildEcPublicKeyTemplateBrainpoolP384r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                             std::uint32_t& outSize, std::uint32_t capacity);
bool BuildEcPublicKeyTemplateBrainpoolP512r1(const std::uint8_t* point, std::uint32_t pointLength, std::uint8_t* output,
                                             std::uint32_t& outSize, std::uint32_t capacity);

bool BuildEcPrivateKeyTemplateP256(std::uint8_t keyReference, const std::uint8_t* value, std::uint32_t valueLength,
                                   std::uint8_t* output, std::uint32_t& outSize, std::uint32_t capacity,
                                   bool shortForm);
bool BuildEcPrivateKeyTemplateSecp384r1(std::uint8_t keyReference, const std::uint8_t* value, std::uint32_t valueLength,
                                        std::uint8_t* output, std::uint32_t& outSize, std::uint32_t capacity,
                                        bool shortForm);
bool BuildEcPrivateKeyTemplateSecp256k1(std::uint8_t keyReference, const std::uint8_t* value, std::uint32_t valueLength,
                                        std::uint8_t* output, std::uint32_t& outSize, std::uint32_t capacity,
                                        bool shortForm);
bool BuildEcPrivateKeyTemplateBrainpoolP256r1(std::uint8_t keyReference, const std::uint8_t* value,
                                              std::uint32_t valueLength, std::uint8_t* output, std::uint32_t& outSize,
                                              std::uint32_t capacity, bool shortForm);
bool BuildEcPrivateKeyTemplateBrainpoolP384r1(std::uint8_t keyReference, const std::uint8_t* value,
                                              std::uint32_t valueLength, std::uint8_t* output, std::uint32_t& outSize,
                                              std::uint32_t capacity, bool shortForm);
bool BuildEcPrivateKeyTemplateBrainpoolP512r1(std::uint8_t keyReference, const std::uint8_t* value,
                                              std::uint32_t valueLength, std::uint8_t* output, std::uint32_t& outSize,
                                              std::uint32_t capacity, bool shortForm);
