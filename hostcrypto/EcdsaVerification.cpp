/*
 * Verifies ECDSA signatures on a fixed table of curve ids, either in one call or with a key
 * prepared once and used again. A curve id selects a row of kCurves, and the row's position
 * selects a lazily built, precomputed group shared by every key on that curve. Prepare checks the
 * point against that group and wraps it in a Crypto++ public key. VerifyEcdsaSignature builds the
 * signed integer from the raw data or the caller's finished hash, truncates it to the order, and
 * runs the library's ECDSA check. RestartOnExit leaves the caller's hash restarted whichever way a
 * call ends.
 */
#include <vector>

#include <cryptopp/eccrypto.h>
#include <cryptopp/oids.h>

#include "hostcrypto/HashTable.h"
#include "hostcrypto/HostCrypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using CryptoPP::Integer;

// One table row: the id that callers pass, and a function returning the curve's object identifier,
// called when that curve's group is first built.
struct Curve {
    std::uint32_t id;
    CryptoPP::OID (*oid)();
};

// Curve ids of EC public keys and the curves they select: the card's curve
// codes (4, 6, 7, 13, 16, 17, 18) and those of the key-directory card's curve
// records (11 to 15).
const Curve kCurves[] = {
    {4, CryptoPP::ASN1::brainpoolP256r1},  {6, CryptoPP::ASN1::brainpoolP384r1},
    {7, CryptoPP::ASN1::brainpoolP512r1},  {11, CryptoPP::ASN1::brainpoolP224r1},
    {12, CryptoPP::ASN1::secp256r1},       {13, CryptoPP::ASN1::brainpoolP256r1},
    {14, CryptoPP::ASN1::brainpoolP320r1}, {15, CryptoPP::ASN1::secp384r1},
    {16, CryptoPP::ASN1::secp256r1},       {17, CryptoPP::ASN1::secp384r1},
    {18, CryptoPP::ASN1::secp256k1},
};

// A linear search that returns the first row with the id, or null for an id the table lacks.
const Curve* FindCurve(std::uint32_t id) {
    for (const Curve& curve : kCurves)
        if (curve.id == id) return &curve;
    return nullptr;
}

// The integer that ECDSA signs for a digest (or the data of CKM_ECDSA): its
// leftmost bits, at most as many as the order has.
Integer TruncatedToOrder(const Bytes& digest, const Integer& order) {
    if (digest.empty()) return Integer::Zero();
    Integer e(digest.data(), digest.size());
    const std::size_t bits = 8 * digest.size();
    // Keeps the leftmost bits. A 64-byte SHA-512 digest (512 bits) against a 256-bit order is
    // shifted right by 256, while a digest no longer than the order is used whole.
    if (bits > order.BitCount()) e >>= bits - order.BitCount();
    return e;
}

using Group = CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>;
using EcdsaKey = CryptoPP::DL_PublicKey_EC<CryptoPP::ECP>;

// The curve's group with the base point's precomputation, made once per
// curve and only read afterwards.
template <std::size_t I>
const Group& PrecomputedGroupAt() {
    // A function-local static, so each curve's group is built and precomputed once, on first use,
    // with initialization the language makes thread-safe.
    static const Group group = [] {
        Group g(kCurves[I].oid());
        g.Precompute();
        return g;
    }();
    return group;
}

const Group& PrecomputedGroup(const Curve& curve) {
    // One instantiation per table index, because each instantiation owns its own static group.
    static const Group& (*const kGroups[])() = {
        PrecomputedGroupAt<0>, PrecomputedGroupAt<1>, PrecomputedGroupAt<2>, PrecomputedGroupAt<3>,
        PrecomputedGroupAt<4>, PrecomputedGroupAt<5>, PrecomputedGroupAt<6>, PrecomputedGroupAt<7>,
        PrecomputedGroupAt<8>, PrecomputedGroupAt<9>, PrecomputedGroupAt<10>,
    };
    static_assert(sizeof kGroups / sizeof kGroups[0] == sizeof kCurves / sizeof kCurves[0], "one per curve");
    // curve must point into kCurves, as FindCurve's result does; its offset from the table start
    // is the index.
    return kGroups[&curve - kCurves]();
}

}  // namespace

// Holds the Crypto++ key behind the class's opaque pointer, keeping the EC key type out of the
// header.
struct EcdsaPublicKey::Prepared {
    EcdsaKey key;
};

EcdsaPublicKey::EcdsaPublicKey(std::unique_ptr<Prepared> prepared) : prepared_(std::move(prepared)) {}
EcdsaPublicKey::~EcdsaPublicKey() = default;

std::shared_ptr<const EcdsaPublicKey> EcdsaPublicKey::Prepare(std::uint32_t curveId, const std::uint8_t* x,
                                                              std::size_t xLength, const std::uint8_t* y,
                                                              std::size_t yLength, bool repeatedUse) {
    const Curve* curve = FindCurve(curveId);
    // Empty or null coordinates are refused before any library call.
    if (curve == nullptr || x == nullptr || xLength == 0 || y == nullptr || yLength == 0) return nullptr;
    try {
        const Group& group = PrecomputedGroup(*curve);
        const CryptoPP::ECP::Point point(Integer(x, xLength), Integer(y, yLength));
        // Coordinates are read as big-endian integers of any length, and a point the curve check
        // rejects gives null.
        if (!group.GetCurve().VerifyPoint(point)) return nullptr;
        auto prepared = std::make_unique<Prepared>();
        prepared->key.Initialize(group, point);
        // Precomputing the key's own point costs time up front and pays off only when the key
        // verifies many times.
        if (repeatedUse) prepared->key.Precompute();
        // make_shared cannot reach the private constructor, hence the explicit new.
        return std::shared_ptr<const EcdsaPublicKey>(new EcdsaPublicKey(std::move(prepared)));
    } catch (...) {
        return nullptr;
    }
}

bool VerifyEcdsaSignature(const EcdsaPublicKey& key, const std::uint8_t* data, std::size_t dataLength,
                          const std::uint8_t* signature, std::size_t signatureLength, CK_MECHANISM_TYPE mechanism,
                          CryptoPP::HashTransformation* hash) {
    // Declared first, so the hash is restarted on every later return, the early ones and the
    // exception path included.
    const RestartOnExit restart{hash};
    // r and s are the two equal halves, so an odd or empty signature cannot be split.
    if (signature == nullptr || signatureLength == 0 || signatureLength % 2 != 0) return false;
    try {
        // What is signed: the data as given, or the digest of the hashed message.
        Bytes signedBytes;
        if (mechanism == CKM_ECDSA) {
            if (data == nullptr && dataLength != 0) return false;
            signedBytes.assign(data, data + dataLength);
        } else if (FindHash(&HostHash::ecdsa, mechanism) != nullptr && hash != nullptr) {
            signedBytes.resize(hash->DigestSize());
            hash->Final(signedBytes.data());
        } else {
            return false;
        }
        const EcdsaKey& publicKey = key.prepared_->key;
        const Group& group = publicKey.GetGroupParameters();
        const std::size_t half = signatureLength / 2;
        // For a 64-byte signature, r is bytes 0 to 31 and s bytes 32 to 63, each read as
        // big-endian.
        const Integer r(signature, half), s(signature + half, half);
        const Integer e = TruncatedToOrder(signedBytes, group.GetSubgroupOrder());
        return CryptoPP::DL_Algorithm_ECDSA<CryptoPP::ECP>().Verify(group, publicKey, e, r, s);
    } catch (...) {
        return false;
    }
}

bool VerifyEcdsaSignature(const std::uint8_t* data, std::size_t dataLength, const std::uint8_t* signature,
                          std::size_t signatureLength, const std::uint8_t* x, std::size_t xLength,
                          const std::uint8_t* y, std::size_t yLength, CK_MECHANISM_TYPE mechanism,
                          std::uint32_t curveId, CryptoPP::HashTransformation* hash) {
    const RestartOnExit restart{hash};
    const std::shared_ptr<const EcdsaPublicKey> key = EcdsaPublicKey::Prepare(curveId, x, xLength, y, yLength, false);
    // The throwaway key skips its own precomputation. The outer restart also covers the case where
    // Prepare fails and the inner call never runs.
    return key != nullptr && VerifyEcdsaSignature(*key, data, dataLength, signature, signatureLength, mechanism, hash);
}
