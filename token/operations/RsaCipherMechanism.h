// The RSA mechanisms of encryption and decryption, as an operation keeps
// them once its init has read the caller's CK_MECHANISM: the type, and the
// hash and label of an OAEP parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptoki/pkcs11.h"

struct RsaCipherMechanism {
    CK_MECHANISM_TYPE type = 0;
    CK_MECHANISM_TYPE hashAlg = 0;     // CKM_RSA_PKCS_OAEP only
    std::vector<std::uint8_t> label;  // CKM_RSA_PKCS_OAEP only: the parameter's source data
};

// Reads CKM_RSA_PKCS, CKM_RSA_X_509 or CKM_RSA_PKCS_OAEP; any other type is
// CKR_MECHANISM_INVALID. The OAEP parameter must be there, exactly as large
// as CK_RSA_PKCS_OAEP_PARAMS, and one that CheckOaepParams accepts, else
// CKR_MECHANISM_PARAM_INVALID. Its hashAlg and mgf choose the hash, and its
// source data, when it has some, is the label (copied): a caller that
// encrypted with a label decrypts only with the same one. A length of source
// data without the data is CKR_MECHANISM_PARAM_INVALID.
CK_RV ReadRsaCipherMechanism(const CK_MECHANISM& mechanism, RsaCipherMechanism& out);

// The most data one encryption takes with a key of keyLength bytes; 0 when
// the key is too short for the mechanism's padding.
std::size_t MaximumEncryptLength(const RsaCipherMechanism& mechanism, std::size_t keyLength);
