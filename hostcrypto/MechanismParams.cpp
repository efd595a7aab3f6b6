#include "hostcrypto/HashTable.h"
#include "hostcrypto/HostCrypto.h"

namespace {

// An mgf column value that accepts every mgf.
constexpr CK_RSA_PKCS_MGF_TYPE kAnyMgf = CK_UNAVAILABLE_INFORMATION;

struct OaepRule {
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
};

// The OAEP parameters accepted: SHA-1 with MGF1-SHA-1, SHA-256 with
// MGF1-SHA-256, RIPEMD-160 with any mgf.
constexpr OaepRule kOaepRules[] = {
    {CKM_SHA_1, CKG_MGF1_SHA1},
    {CKM_SHA256, CKG_MGF1_SHA256},
    {CKM_RIPEMD160, kAnyMgf},
};

}  // namespace

bool CheckPssParams(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf,
                    CK_ULONG sLen) {
    // A hash with a PSS mechanism (RIPEMD-160 has none), a salt as long as its
    // digest, any of the four MGF1 variants, and the generic PSS mechanism
    // or that hash's own.
    const HostHash* hash = FindHash(&HostHash::hashAlg, hashAlg);
    return hash != nullptr && hash->rsaPss != kNoneForHash && sLen == hash->length &&
           FindHash(&HostHash::mgf1, mgf) != nullptr && (mechanism == CKM_RSA_PKCS_PSS || mechanism == hash->rsaPss);
}

bool CheckOaepParams(CK_MECHANISM_TYPE, CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf) {
    for (const OaepRule& rule : kOaepRules)
        if (rule.hashAlg == hashAlg) return rule.mgf == kAnyMgf || rule.mgf == mgf;
    return false;
}
