// Security-environment and cryptographic commands of the card object, and
// the proprietary memory and file-list queries.
#include "card/CTlvBitString.h"
#include "card/CTlvEncoded.h"
#include "card/CTlvInteger.h"
#include "card/CTlvSeq.h"
#include "card/CommandApdu.h"
#include "iso7816/Instructions.h"
#include "card/ZEMA_Card.h"

using namespace plat;
using namespace ins;

namespace {

// These are the P1 selectors of the proprietary LIST instruction. GetMemoryValue chooses between
// the last two.
constexpr std::uint8_t kListFiles = 0x02;
constexpr std::uint8_t kTotalMemory = 0x04;
constexpr std::uint8_t kFreeMemory = 0x05;

}  // namespace

// ---- Memory and file-list queries ----------------------------------------------

LONG ZEMA_Card::GetMemoryValue(bool free) {
    // CLA is raised by kProprietaryClass. The answer is left in response, and its status words are
    // judged in the List family.
    return Send(BuildCommandApduWithLe(static_cast<std::uint8_t>(cla + kProprietaryClass), INS_LIST,
                                       free ? kFreeMemory : kTotalMemory, 0x00, 0, nullptr, 0),
                SwFamily::List);
}

LONG ZEMA_Card::ListFiles() {
    return Send(BuildCommandApduWithLe(static_cast<std::uint8_t>(cla + kProprietaryClass), INS_LIST, kListFiles, 0x00,
                                       0, nullptr, 0),
                SwFamily::List);
}

// A failed rv zeroes value and is passed back unchanged. Otherwise the size of response chooses
// the byte order, as in the cases below.
LONG ZEMA_Card::DecodeMemoryAnswer(LONG rv, std::uint32_t& value) {
    if (rv != SCARD_S_SUCCESS) {
        value = 0;
        return rv;
    }
    const std::vector<std::uint8_t>& r = response;
    switch (r.size()) {
    case 0: value = 0; break;
    case 1: value = r[0]; break;
    // Two bytes are read low byte first: 00 10 gives 4096.
    case 2: value = r[0] + 256u * r[1]; break;  // low byte first
    // Three bytes are read high byte first: 01 00 00 gives 65536.
    case 3: value = 65536u * r[0] + 256u * r[1] + r[2]; break;  // high byte first
    // An answer longer than three bytes still returns success, with the caller's value untouched.
    default: break;  // not a byte count: value stays
    }
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::GetTotalMemory(std::uint32_t& value) { return DecodeMemoryAnswer(GetMemoryValue(false), value); }

LONG ZEMA_Card::GetFreeMemory(std::uint32_t& value) { return DecodeMemoryAnswer(GetMemoryValue(true), value); }

// ---- Security environment and cryptographic commands -----------------------------

namespace {

constexpr std::uint32_t kSignatureLe = 288;  // written as 00 00 in extended form
constexpr std::uint8_t kPaddingIndicator = 0x00;
// These are the tags of the two data objects in the body that VerifySignature sends.
constexpr std::uint8_t TAG_SIGNATURE = 0x9E;
constexpr std::uint8_t TAG_SIGNED_INPUT = 0x9A;
// Security-environment data objects: the references of a public and a
// private key, and the algorithm reference 0A.
constexpr std::uint8_t TAG_PUBLIC_KEY_REF = 0x83;
constexpr std::uint8_t TAG_PRIVATE_KEY_REF = 0x84;
constexpr std::uint8_t TAG_ALGORITHM_REF = 0x80;
constexpr std::uint8_t kRsaAlgorithm = 0x0A;

// PKCS #1 v1.5 type 1: 00 01, at least eight FF, 00, the data.
constexpr std::uint32_t kMinimumPadding = 11;

// 0xC0: the value of CKR_SIGNATURE_INVALID, which the callers pass on.
constexpr LONG kSignatureRefused = 0xC0;

// The BER length field of a verification data object: one byte below 128,
// 81 and one byte up to 254, 82 and two bytes above.
void AppendBerLength(std::vector<std::uint8_t>& out, std::uint32_t length) {
    // For example, length 100 gives 64, length 200 gives 81 C8, and length 300 gives 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFE) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(length)});
    } else {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    }
}

}  // namespace

LONG ZEMA_Card::ManageSecurityEnvironment(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* data,
                                          std::uint32_t length) {
    // A transport failure is passed on as it is. A status word other than success becomes
    // SCARD_F_INTERNAL_ERROR.
    LONG rv = Send(BuildCommandApduNoLe(cla, INS_MANAGE_SECURITY_ENVIRONMENT, p1, p2, data, length));
    if (rv != SCARD_S_SUCCESS) return rv;
    return statusWord == kSwSuccess ? SCARD_S_SUCCESS : SCARD_F_INTERNAL_ERROR;
}

LONG ZEMA_Card::SetPrivateKeyEnvironment(std::uint8_t templateTag, std::uint8_t keyReference, bool withAlgorithm) {
    constexpr std::uint8_t kSet = 0x41;
    // With key reference 02, the data is 84 01 02 80 01 0A. Without the algorithm, only the first
    // three bytes are sent.
    const std::uint8_t data[] = {TAG_PRIVATE_KEY_REF, 0x01, keyReference, TAG_ALGORITHM_REF, 0x01, kRsaAlgorithm};
    return ManageSecurityEnvironment(kSet, templateTag, data, withAlgorithm ? sizeof data : 3);
}

LONG ZEMA_Card::Sign(const std::uint8_t* data, std::uint32_t length, std::uint32_t keyLength, bool viaDecipher,
                     std::uint32_t paddingMode, bool prepadded) {
    if (data == nullptr || length == 0) return SCARD_E_INVALID_PARAMETER;
    // The host pads only when prepadded is false. IsKeyDirectoryCard reads the ATR only when
    // neither earlier condition holds.
    const bool hostPads = (viaDecipher || paddingMode == kHostPadding || IsKeyDirectoryCard()) && !prepadded;

    std::vector<std::uint8_t> block(data, data + length);
    // Data already as long as the key is sent unchanged. Otherwise at least 11 bytes must be free,
    // so that eight FF bytes fit.
    if (hostPads && length != keyLength) {
        if (length > keyLength || keyLength - length < kMinimumPadding) return SCARD_E_INVALID_PARAMETER;
        block.assign({0x00, 0x01});
        // For keyLength 128 and length 35, the block is 00 01, then 90 FF bytes, then 00, then the
        // 35 data bytes: 128 bytes in all.
        block.insert(block.end(), keyLength - length - 3, 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), data, data + length);
    }
    const auto n = static_cast<std::uint32_t>(block.size());
    // The deciphering path prepends the padding indicator and uses the card's decipher operation
    // on the block.
    if (viaDecipher) return DecipherWithIndicator(block.data(), n);
    // Unlike Decipher, the status word is not checked here, so the caller must look at statusWord.
    return Send(BuildCommandApdu(cla, INS_PERFORM_SECURITY_OPERATION, 0x9E, 0x9A, kSignatureLe, block.data(), n, true, true));
}

LONG ZEMA_Card::SignRaw(const std::uint8_t* data, std::uint32_t length) {
    // Because prepadded is true, no padding is ever added, and the keyLength of 0 is never used.
    return Sign(data, length, 0, false, kHostPadding, true);
}

LONG ZEMA_Card::Decipher(const std::uint8_t* data, std::uint32_t length, bool withIndicator) {
    std::vector<std::uint8_t> body;
    if (withIndicator) body.push_back(kPaddingIndicator);
    // A null data pointer sends the indicator alone, or an empty body when there is no indicator.
    if (data != nullptr) body.insert(body.end(), data, data + length);
    LONG rv = Send(BuildCommandApduWithLe(cla, INS_PERFORM_SECURITY_OPERATION, 0x80, 0x86, 0, body.data(),
                                          static_cast<std::uint32_t>(body.size())));
    if (rv != SCARD_S_SUCCESS) return rv;
    return statusWord == kSwSuccess ? SCARD_S_SUCCESS : SCARD_F_INTERNAL_ERROR;
}

LONG ZEMA_Card::DecipherWithIndicator(const std::uint8_t* data, std::uint32_t length) {
    return Decipher(data, length, true);
}

LONG ZEMA_Card::PsoVerifyCertificate(const std::uint8_t* signature, std::uint32_t signatureLength,
                                     const std::uint8_t* remainder, std::uint32_t remainderLength) {
    std::vector<std::uint8_t> body;
    if (signature != nullptr) body.insert(body.end(), signature, signature + signatureLength);
    if (remainder != nullptr) body.insert(body.end(), remainder, remainder + remainderLength);
    // The signature comes first and the remainder follows. Only Send's result is returned, so the
    // status word is left for the caller.
    return Send(BuildCommandApduNoLe(cla, INS_PERFORM_SECURITY_OPERATION, 0x00, 0xAE, body.data(),
                                     static_cast<std::uint32_t>(body.size())));
}

LONG ZEMA_Card::PsoVerifySignature(const std::uint8_t* data, std::uint32_t length) {
    LONG rv = Send(BuildCommandApduNoLe(cla, INS_PERFORM_SECURITY_OPERATION, 0x00, 0xA8, data, length));
    if (rv != SCARD_S_SUCCESS) return rv;
    // A refused status becomes kSignatureRefused, not SCARD_F_INTERNAL_ERROR, so callers can
    // report an invalid signature.
    return statusWord == kSwSuccess ? SCARD_S_SUCCESS : kSignatureRefused;
}

LONG ZEMA_Card::GenerateAsymmetricKeyPair(const std::uint8_t* data, std::uint32_t length, std::uint8_t p1) {
    // Empty input gives SCARD_F_INTERNAL_ERROR here, not SCARD_E_INVALID_PARAMETER.
    if (data == nullptr || length == 0) return SCARD_F_INTERNAL_ERROR;
    return Send(BuildCommandApdu(cla, INS_GENERATE_KEY_PAIR, p1, 0x00, 0, data, length, true, true), SwFamily::Select);
}

LONG ZEMA_Card::ReadPublicKeyOf(std::uint8_t keyReference) {
    // The template's length byte 03 covers exactly the key-reference object 84 01 keyReference.
    const std::uint8_t data[] = {kConfidentialityTemplate, 0x03, 0x84, 0x01, keyReference};
    return GenerateAsymmetricKeyPair(data, sizeof data, kReadPublicKey);
}

LONG ZEMA_Card::PutKeyData(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* data, std::uint32_t length) {
    return Send(BuildCommandApduNoLe(static_cast<std::uint8_t>(cla + kProprietaryClass), INS_PUT_KEY_DATA, p1, p2,
                                     data, length),
                SwFamily::Select);
}

bool ZEMA_Card::VerifySignature(const std::uint8_t* input, std::uint32_t inputLength, const std::uint8_t* signature,
                                std::uint32_t signatureLength, const std::uint8_t* aid, std::uint32_t aidLength,
                                std::uint8_t keyRef) {
    if (input == nullptr || signature == nullptr) return false;
    // The order matters: the application is selected first, then the public key is set in the
    // environment, then verification runs.
    if (!Succeeded(SelectByName(aid, aidLength))) return false;
    const std::uint8_t environment[] = {TAG_PUBLIC_KEY_REF, 0x01, keyRef};
    if (ManageSecurityEnvironment(0x81, 0xB6, environment, sizeof environment) != SCARD_S_SUCCESS) return false;

    // A 128-byte signature and a 32-byte input give 9E 81 80 followed by the signature, then 9A 20
    // followed by the input.
    std::vector<std::uint8_t> body = {TAG_SIGNATURE};
    AppendBerLength(body, signatureLength);
    body.insert(body.end(), signature, signature + signatureLength);
    body.push_back(TAG_SIGNED_INPUT);
    AppendBerLength(body, inputLength);
    body.insert(body.end(), input, input + inputLength);
    // Every failure, including a refused signature, comes out as false.
    return PsoVerifySignature(body.data(), static_cast<std::uint32_t>(body.size())) == SCARD_S_SUCCESS;
}

// ---- DER encodings of public keys ------------------------------------------------

std::vector<std::uint8_t> BuildEcPublicKeyInfo(const ZEMA_Card*, const std::uint8_t* parameters,
                                               std::uint32_t parametersLength, const std::uint8_t* point,
                                               std::uint32_t pointLength) {
    // Missing parameters or a missing point give an empty vector.
    if (parameters == nullptr || parametersLength == 0 || point == nullptr || pointLength == 0) return {};
    static const std::uint8_t kEcPublicKeyOid[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    // The inner sequence joins the fixed OID encoding with the caller's parameters, which are
    // already encoded. The outer sequence then adds the point as a bit string.
    const CTlvSeq algorithm(CTlvEncoded(kEcPublicKeyOid, sizeof kEcPublicKeyOid)
                                .Concat(CTlvEncoded(parameters, parametersLength)));
    const CTlvBitString key(point, pointLength);
    return CTlvSeq(algorithm.Concat(key)).Encoding();
}

std::vector<std::uint8_t> BuildRsaPublicKeyDer(const ZEMA_Card*, const std::uint8_t* modulus,
                                               std::uint32_t modulusLength, const std::uint8_t* exponent,
                                               std::uint32_t exponentLength) {
    const CTlvInteger n(modulus, modulusLength);
    const CTlvInteger e(exponent, exponentLength);
    // The result is empty when either integer has size zero; otherwise it is a sequence of the
    // modulus followed by the exponent.
    if (n.GetSize() == 0 || e.GetSize() == 0) return {};
    return CTlvSeq(n.Concat(e)).Encoding();
}
