#include "token/operations/RsaCipherMechanism.h"

#include <cstring>

#include "hostcrypto/HostCrypto.h"

namespace {

struct CipherRow {
    CK_MECHANISM_TYPE type;
    bool oaepParameter;
    std::size_t overhead;  // bytes of the key that the padding takes, besides OAEP's two hashes
};

// Mechanism | parameter | most data at encryption: k - overhead, and for
// OAEP k - 2 hLen - 2. Raw X.509 encrypts exactly k bytes; decryption takes
// k bytes with every mechanism.
constexpr CipherRow kCipherRows[] = {
    {CKM_RSA_PKCS, false, 11},
    {CKM_RSA_X_509, false, 0},
    {CKM_RSA_PKCS_OAEP, true, 2},
};

const CipherRow* RowOf(CK_MECHANISM_TYPE type) {
    for (const CipherRow& row : kCipherRows)
        if (row.type == type) return &row;
    return nullptr;
}

// The digest length of an OAEP hash that CheckOaepParams accepts.
std::size_t HashLength(CK_MECHANISM_TYPE hashAlg) {
    const auto hash = NewHash(hashAlg);
    return hash != nullptr ? hash->DigestSize() : 0;
}

}  // namespace

CK_RV ReadRsaCipherMechanism(const CK_MECHANISM& mechanism, RsaCipherMechanism& out) {
    out = RsaCipherMechanism();
    const CipherRow* row = RowOf(mechanism.mechanism);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    if (row->oaepParameter) {
        if (mechanism.pParameter == nullptr || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS))
            return CKR_MECHANISM_PARAM_INVALID;
        CK_RSA_PKCS_OAEP_PARAMS parameter;
        std::memcpy(&parameter, mechanism.pParameter, sizeof parameter);
        if (!CheckOaepParams(mechanism.mechanism, parameter.hashAlg, parameter.mgf))
            return CKR_MECHANISM_PARAM_INVALID;
        if (parameter.ulSourceDataLen != 0 && parameter.pSourceData == nullptr) return CKR_MECHANISM_PARAM_INVALID;
        out.hashAlg = parameter.hashAlg;
        const auto* label = static_cast<const std::uint8_t*>(parameter.pSourceData);
        if (parameter.ulSourceDataLen != 0) out.label.assign(label, label + parameter.ulSourceDataLen);
    }
    out.type = mechanism.mechanism;
    return CKR_OK;
}

std::size_t MaximumEncryptLength(const RsaCipherMechanism& mechanism, std::size_t keyLength) {
    const CipherRow* row = RowOf(mechanism.type);
    if (row == nullptr) return 0;
    const std::size_t overhead = row->overhead + (row->oaepParameter ? 2 * HashLength(mechanism.hashAlg) : 0);
    return keyLength > overhead ? keyLength - overhead : 0;
}
