/*
 * Defines the host-hash table and a lookup over any one of its columns. Each row pairs a Crypto++
 * hash type with its PKCS #11 mechanisms. The three helper templates turn that type into a factory
 * function and into the DigestInfo prefix and its length taken from Crypto++'s PKCS #1 decoration.
 */
#include "hostcrypto/HashTable.h"

#include <cryptopp/pkcspad.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

namespace {

// Instantiated per hash, so the table can hold a plain function pointer that returns a new object
// on each call.
template <class H>
std::unique_ptr<CryptoPP::HashTransformation> Make() {
    return std::make_unique<H>();
}

template <class H>
const std::uint8_t* Prefix() {
    // Returns a pointer to Crypto++'s static decoration array, and the table stores that pointer.
    return CryptoPP::PKCS_DigestDecoration<H>::decoration;
}

template <class H>
std::size_t PrefixLength() {
    return CryptoPP::PKCS_DigestDecoration<H>::length;
}

}  // namespace

// Hash, digest length, Crypto++ hash, DigestInfo prefix, and the PKCS #1
// v1.5, PSS and ECDSA mechanisms and the MGF1 variant of that hash
// (RIPEMD-160 has neither PSS, ECDSA nor MGF1).
const HostHash kHostHashes[5] = {
    {CKM_SHA_1, 20, Make<CryptoPP::SHA1>, Prefix<CryptoPP::SHA1>(), PrefixLength<CryptoPP::SHA1>(),
     CKM_SHA1_RSA_PKCS, CKM_SHA1_RSA_PKCS_PSS, CKM_ECDSA_SHA1, CKG_MGF1_SHA1},
    {CKM_RIPEMD160, 20, Make<CryptoPP::RIPEMD160>, Prefix<CryptoPP::RIPEMD160>(),
     PrefixLength<CryptoPP::RIPEMD160>(), CKM_RIPEMD160_RSA_PKCS, kNoneForHash, kNoneForHash, kNoneForHash},
    {CKM_SHA256, 32, Make<CryptoPP::SHA256>, Prefix<CryptoPP::SHA256>(), PrefixLength<CryptoPP::SHA256>(),
     CKM_SHA256_RSA_PKCS, CKM_SHA256_RSA_PKCS_PSS, CKM_ECDSA_SHA256, CKG_MGF1_SHA256},
    {CKM_SHA384, 48, Make<CryptoPP::SHA384>, Prefix<CryptoPP::SHA384>(), PrefixLength<CryptoPP::SHA384>(),
     CKM_SHA384_RSA_PKCS, CKM_SHA384_RSA_PKCS_PSS, CKM_ECDSA_SHA384, CKG_MGF1_SHA384},
    {CKM_SHA512, 64, Make<CryptoPP::SHA512>, Prefix<CryptoPP::SHA512>(), PrefixLength<CryptoPP::SHA512>(),
     CKM_SHA512_RSA_PKCS, CKM_SHA512_RSA_PKCS_PSS, CKM_ECDSA_SHA512, CKG_MGF1_SHA512},
};

// column is a pointer to member; for example, FindHash(&HostHash::ecdsa, CKM_ECDSA_SHA256) returns
// the SHA-256 row.
const HostHash* FindHash(CK_ULONG HostHash::*column, CK_ULONG value) {
    // Checked first because the RIPEMD-160 row holds kNoneForHash in three columns and would
    // otherwise be returned for it.
    if (value == kNoneForHash) return nullptr;
    for (const HostHash& row : kHostHashes)
        if (row.*column == value) return &row;
    return nullptr;
}
