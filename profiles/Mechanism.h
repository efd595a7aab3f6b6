// A mechanism the token offers: type, key sizes in bits and the
// CK_MECHANISM_INFO flags.
#pragma once

#include "cryptoki/pkcs11.h"

struct Mechanism {
    CK_MECHANISM_TYPE type;
    CK_ULONG minKeySize;
    CK_ULONG maxKeySize;
    // Holds the same bits the mechanism tables combine, such as 0x2801 for hardware sign and
    // verify.
    CK_FLAGS flags;

    // True when any bit of flag is set, so a combined mask passes if even one of its flags is
    // present.
    bool Has(CK_FLAGS flag) const { return (flags & flag) != 0; }
    // Each Can method tests one CK_MECHANISM_INFO flag through Has.
    bool CanSign() const { return Has(CKF_SIGN); }
    bool CanSignRecover() const { return Has(CKF_SIGN_RECOVER); }
    bool CanVerify() const { return Has(CKF_VERIFY); }
    bool CanVerifyRecover() const { return Has(CKF_VERIFY_RECOVER); }
    bool CanDigest() const { return Has(CKF_DIGEST); }
    bool CanEncrypt() const { return Has(CKF_ENCRYPT); }
    bool CanDecrypt() const { return Has(CKF_DECRYPT); }
    bool CanGenerateKeyPair() const { return Has(CKF_GENERATE_KEY_PAIR); }
    bool CanDerive() const { return Has(CKF_DERIVE); }
};
