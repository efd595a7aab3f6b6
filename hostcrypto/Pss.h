// The verifying half of EMSA-PSS, beside EncodePss: the check of a message
// representative recovered from a signature (EMSA-PSS-VERIFY of RFC 8017).
#pragma once

#include <cstddef>
#include <cstdint>

#include <cryptopp/integer.h>

#include "cryptoki/pkcs11.h"

// True when representative (signature^e mod n) is the EMSA-PSS encoding of
// messageHash (hashLength bytes) for a modulus of modulusBits bits, under the
// hash, MGF1 variant and salt length of pss; hashAlg must be one that
// EncodePss knows.
bool VerifyPssEncoding(const std::uint8_t* messageHash, std::size_t hashLength, const CK_RSA_PKCS_PSS_PARAMS& pss,
                       const CryptoPP::Integer& representative, std::size_t modulusBits);
