// The RSA mechanisms of encryption and decryption, as an operation keeps
// them once its init has read the caller's CK_MECHANISM: the type, and the
// hash of an OAEP parameter.
#pragma once

#include <cstddef>

#include "cryptoki/pkcs11.h"

struct RsaCipherMechanism {
    CK_MECHANISM_TYPE type = 0;
    CK_MECHANISM_TYPE hashAlg = 0;  // CKM_RSA_PKCS_OAEP only
};

// Reads CKM_RSA_PKCS, CKM_RSA_X_509 or CKM_RSA_PKCS_OAEP; any other type is
// CKR_MECHANISM_INVALID. The OAEP parameter must be there, exactly as large
// as CK_RSA_PKCS_OAEP_PARAMS, and one that CheckOaepParams accepts, else
// CKR_MECHANISM_PARAM_INVALID. Only its hashAlg and mgf count; the label is
// always empty.
CK_RV ReadRsaCipherMechanism(const CK_MECHANISM& mechanism, RsaCipherMechanism& out);

// The most data one encryption takes with a key of keyLength bytes; 0 when
// the key is too short for the mechanism's padding.
std::size_t MaximumEncryptLength(const RsaCipherMechanism& mechanism, std::size_t keyLength);
