// Asymmetric keys held by the simulated card: RSA and EC (prime curves),
// private or public only, with the card-side operations on them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <cryptopp/eccrypto.h>
#include <cryptopp/ecp.h>
#include <cryptopp/rsa.h>

#include "sim/engine/Apdu.h"

namespace sim {

class CardKey {
public:
    enum class Type { Rsa, Ec };

    static CardKey FromPkcs8(const Bytes& der);
    static CardKey GenerateRsa(unsigned bits, unsigned long exponent = 65537);
    // Curve by its DER object identifier (06 len value).
    static std::optional<CardKey> GenerateEc(const Bytes& curveOidDer);
    static CardKey RsaPublic(const Bytes& modulus, const Bytes& exponent);
    static std::optional<CardKey> EcPublic(const Bytes& curveOidDer, const Bytes& point);
    static std::optional<CardKey> EcPrivate(const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>& group,
                                            const Bytes& privateValue);

    Type type() const { return type_; }
    bool HasPrivate() const { return hasPrivate_; }

    // RSA
    std::size_t ModulusBytes() const;
    Bytes Modulus() const;
    Bytes Exponent() const;
    // Raw RSA with the private key (x^d mod n); nothing when x >= n or no private key.
    std::optional<Bytes> RsaPrivateRaw(const Bytes& x) const;
    // Raw RSA with the public key, result as long as the modulus.
    std::optional<Bytes> RsaPublicRaw(const Bytes& x) const;

    // EC
    std::size_t FieldBytes() const;
    std::size_t OrderBytes() const;
    Bytes EcPoint() const;          // 04 || X || Y
    Bytes EcPrivateValue() const;   // the private scalar, OrderBytes long
    Bytes CurveOidDer() const;      // 06 len value, empty for an unnamed curve
    Bytes EcdsaSign(const Bytes& hash) const;  // r || s, each OrderBytes long
    bool EcdsaVerify(const Bytes& hash, const Bytes& signature) const;
    // X coordinate of d * P for the peer point P (uncompressed form).
    std::optional<Bytes> EcdhSharedX(const Bytes& peerPoint) const;

    // DER SubjectPublicKeyInfo of the public key.
    Bytes SubjectPublicKeyInfo() const;
    // PKCS #8 of the private key (empty for a public-only key).
    Bytes Pkcs8() const;

    const CryptoPP::InvertibleRSAFunction& rsa() const { return rsa_; }

private:
    Type type_ = Type::Rsa;
    bool hasPrivate_ = false;
    CryptoPP::InvertibleRSAFunction rsa_;  // modulus and exponent also for public-only keys
    CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group_;
    CryptoPP::Integer ecPrivate_;
    CryptoPP::ECP::Point ecPublic_;
};

// The fixed test keys (RSA 1024/2048/3072, P-256, brainpoolP256r1, P-384).
CardKey TestKey(const std::string& name);
std::vector<std::string> TestKeyNames();

// DER object identifiers of the curves the card knows.
Bytes CurveOid(const std::string& name);  // "secp256r1", "brainpoolP256r1", ...
std::optional<CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>> CurveFromOid(const Bytes& oidDer);

Bytes IntegerBytes(const CryptoPP::Integer& i, std::size_t length);  // big-endian, left-padded
Bytes RandomBytes(std::size_t n);

}  // namespace sim
