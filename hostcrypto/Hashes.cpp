/*
 * One-shot hash functions and a factory for incremental hash objects. Each named function is
 * HashInto over its Crypto++ type. NewHash looks the mechanism up in the shared hash table and
 * calls that row's factory.
 */
#include "hostcrypto/HostCrypto.h"

#include "hostcrypto/HashTable.h"

#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>

namespace {

template <class H>
std::int32_t HashInto(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    // Null data with length 0 hashes the empty message. out must hold the whole digest, 20 to 64
    // bytes, since its size is not passed.
    if (out == nullptr || (data == nullptr && length != 0)) return kHostInvalidParameter;
    // A new hash object per call, so calls share no hashing state.
    H().CalculateDigest(out, data, length);
    return 0;
}

}  // namespace

std::int32_t HashSha1(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    return HashInto<CryptoPP::SHA1>(data, length, out);
}

std::int32_t HashSha256(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    return HashInto<CryptoPP::SHA256>(data, length, out);
}

std::int32_t HashSha384(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    return HashInto<CryptoPP::SHA384>(data, length, out);
}

std::int32_t HashSha512(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    return HashInto<CryptoPP::SHA512>(data, length, out);
}

std::int32_t HashRipemd160(const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    return HashInto<CryptoPP::RIPEMD160>(data, length, out);
}

std::unique_ptr<CryptoPP::HashTransformation> NewHash(CK_MECHANISM_TYPE hashAlg) {
    const HostHash* hash = FindHash(&HostHash::hashAlg, hashAlg);
    // Null for a mechanism that no row's hashAlg holds.
    return hash != nullptr ? hash->make() : nullptr;
}
