// The named curves the token knows: their object identifiers, the card's
// curve codes and the domain parameters for the explicit key templates, and
// the tests that name a curve from a CKA_EC_PARAMS value.
#pragma once

#include <cstdint>

enum class EcFamily : std::uint8_t { Sec, Brainpool };

// A run of constant bytes of the curve table.
struct CurveBytes {
    const std::uint8_t* data;
    std::uint32_t size;
};

struct EcCurve {
    const char* name;
    CurveBytes oid;  // the OID element: 06, length, value
    std::uint8_t code;
    std::uint8_t alternateCode;  // the code on key-directory cards
    EcFamily family;
    // Domain parameters as ready template elements: 81 prime p,
    // 82 coefficient a, 83 coefficient b, 84 base point G (04 || x || y),
    // 85 order n, 87 cofactor.
    CurveBytes prime;
    CurveBytes a;
    CurveBytes b;
    CurveBytes basePoint;
    CurveBytes order;
    CurveBytes cofactor;
};

// The card's code for "no known curve".
constexpr std::uint8_t kCurveCodeUnknown = 255;

extern const EcCurve kCurveP256;  // prime256v1, secp256r1
extern const EcCurve kCurveSecp384r1;
extern const EcCurve kCurveSecp256k1;
extern const EcCurve kCurveBrainpoolP256r1;
extern const EcCurve kCurveBrainpoolP384r1;
extern const EcCurve kCurveBrainpoolP512r1;

// True when the parameter bytes are the curve's whole OID element, or,
// two bytes shorter, its value without tag and length.
bool MatchCurveOid(const std::uint8_t* params, std::uint32_t length, const EcCurve& curve);

bool IsCurveP256(const std::uint8_t* params, std::uint32_t length);
bool IsCurveSecp384r1(const std::uint8_t* params, std::uint32_t length);
bool IsCurveSecp256k1(const std::uint8_t* params, std::uint32_t length);
bool IsCurveBrainpoolP256r1(const std::uint8_t* params, std::uint32_t length);
bool IsCurveBrainpoolP384r1(const std::uint8_t* params, std::uint32_t length);
bool IsCurveBrainpoolP512r1(const std::uint8_t* params, std::uint32_t length);

// The curve code of the parameters (18, 16, 17, 4, 6, 7), or
// kCurveCodeUnknown.
std::uint8_t ClassifyCurve(const std::uint8_t* params, std::uint32_t length);

// The card's curve code of EC parameters and the curve's family.
struct EcAlgorithmCode {
    std::uint8_t code = kCurveCodeUnknown;
    bool secFamily = false;
    bool brainpoolFamily = false;
};

// The curve code of the parameters, brainpoolP256r1 giving 13 instead of 4
// when alternate is set, and the curve's family; kCurveCodeUnknown with
// both family flags false when no curve matches.
EcAlgorithmCode GetEcAlgorithmCode(const std::uint8_t* params, std::uint32_t length, bool alternate);
