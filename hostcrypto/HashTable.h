// The hashes of the host-side functions, one row each, with the mechanisms
// and the MGF1 variant that belong to them. Shared by the functions of this
// folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <cryptopp/cryptlib.h>

#include "cryptoki/pkcs11.h"

// A mechanism or MGF1 variant that a hash does not have.
constexpr CK_ULONG kNoneForHash = CK_UNAVAILABLE_INFORMATION;

struct HostHash {
    CK_MECHANISM_TYPE hashAlg;  // CKM_SHA_1, CKM_RIPEMD160, CKM_SHA256, ...
    std::size_t length;         // digest length in bytes
    std::unique_ptr<CryptoPP::HashTransformation> (*make)();  // a new hash object
    const std::uint8_t* digestInfoPrefix;  // DER DigestInfo up to the digest
    std::size_t digestInfoPrefixLength;
    CK_MECHANISM_TYPE rsaPkcs;  // hash-with-RSA PKCS #1 v1.5 mechanism
    CK_MECHANISM_TYPE rsaPss;   // hash-with-RSA PSS mechanism, or none
    CK_MECHANISM_TYPE ecdsa;    // ECDSA-with-hash mechanism, or none
    CK_RSA_PKCS_MGF_TYPE mgf1;  // MGF1 variant over this hash, or none
};

// The hashes: SHA-1, RIPEMD-160, SHA-256, SHA-384, SHA-512.
extern const HostHash kHostHashes[5];

// The row whose column (hashAlg, rsaPkcs, rsaPss, ecdsa or mgf1) holds value;
// null when none does, and for kNoneForHash.
const HostHash* FindHash(CK_ULONG HostHash::*column, CK_ULONG value);

// Leaves a caller's hash object restarted whichever way a verification ends
// (after Final it is restarted already).
struct RestartOnExit {
    CryptoPP::HashTransformation* hash;
    ~RestartOnExit() {
        if (hash != nullptr) hash->Restart();
    }
};
