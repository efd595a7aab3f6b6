// The checks of the PSS and OAEP parameters as tables of accepted and refused
// values, and the sizes of the parameter structures that callers compare a
// parameter's length with.
#include <gtest/gtest.h>

#include <string>

#include "cryptoki/pkcs11.h"
#include "hostcrypto/HostCrypto.h"

namespace {

struct PssCase {
    const char* what;
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_ULONG sLen;
    bool accepted;
};

// A hash with a PSS mechanism, a salt of its length, any of the four MGF1
// variants, and the generic PSS mechanism or that hash's own.
const PssCase kPssCases[] = {
    {"generic, SHA-256, MGF1-SHA-512", CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA512, 32, true},
    {"generic, SHA-1", CKM_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20, true},
    {"generic, SHA-384, MGF1-SHA-1", CKM_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA1, 48, true},
    {"generic, SHA-512, MGF1-SHA-256", CKM_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA256, 64, true},
    {"SHA1 PSS with SHA-1", CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA384, 20, true},
    {"SHA256 PSS with SHA-256", CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, true},
    {"SHA384 PSS with SHA-384", CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384, 48, true},
    {"SHA512 PSS with SHA-512", CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA1, 64, true},
    {"SHA256 PSS with SHA-1", CKM_SHA256_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20, false},
    {"SHA1 PSS with SHA-256", CKM_SHA1_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, false},
    {"SHA1 PSS, salt 32", CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 32, false},
    {"SHA256 PSS, salt 20", CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 20, false},
    {"salt 0", CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 0, false},
    {"RIPEMD-160", CKM_RSA_PKCS_PSS, CKM_RIPEMD160, CKG_MGF1_SHA1, 20, false},
    {"RIPEMD-160 any mgf", CKM_RSA_PKCS_PSS, CKM_RIPEMD160, CKG_MGF1_SHA256, 20, false},
    {"SHA-224", CKM_RSA_PKCS_PSS, CKM_SHA224, CKG_MGF1_SHA224, 28, false},
    {"mgf 0", CKM_RSA_PKCS_PSS, CKM_SHA256, 0, 32, false},
    {"mgf SHA-224", CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA224, 32, false},
    {"PKCS #1 v1.5 mechanism", CKM_SHA256_RSA_PKCS, CKM_SHA256, CKG_MGF1_SHA256, 32, false},
    {"SHA224 PSS mechanism", CKM_SHA224_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, false},
};

TEST(MechanismParamsTest, Pss_parameters_are_judged_by_hash_salt_mgf_and_mechanism) {
    for (const PssCase& c : kPssCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckPssParams(c.mechanism, c.hashAlg, c.mgf, c.sLen), c.accepted);
    }
}

struct OaepCase {
    const char* what;
    CK_MECHANISM_TYPE hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    bool accepted;
};

// SHA-1 with MGF1-SHA-1, SHA-256 with MGF1-SHA-256, RIPEMD-160 with any mgf.
const OaepCase kOaepCases[] = {
    {"SHA-1, MGF1-SHA-1", CKM_SHA_1, CKG_MGF1_SHA1, true},
    {"SHA-256, MGF1-SHA-256", CKM_SHA256, CKG_MGF1_SHA256, true},
    {"RIPEMD-160, MGF1-SHA-512", CKM_RIPEMD160, CKG_MGF1_SHA512, true},
    {"RIPEMD-160, MGF1-SHA-1", CKM_RIPEMD160, CKG_MGF1_SHA1, true},
    {"RIPEMD-160, mgf 0", CKM_RIPEMD160, 0, true},
    {"SHA-256, MGF1-SHA-1", CKM_SHA256, CKG_MGF1_SHA1, false},
    {"SHA-1, MGF1-SHA-256", CKM_SHA_1, CKG_MGF1_SHA256, false},
    {"SHA-384, MGF1-SHA-384", CKM_SHA384, CKG_MGF1_SHA384, false},
    {"SHA-512, MGF1-SHA-512", CKM_SHA512, CKG_MGF1_SHA512, false},
    {"SHA-224, MGF1-SHA-224", CKM_SHA224, CKG_MGF1_SHA224, false},
};

TEST(MechanismParamsTest, Oaep_parameters_are_judged_by_hash_and_mgf_whatever_the_mechanism) {
    for (const OaepCase& c : kOaepCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckOaepParams(CKM_RSA_PKCS_OAEP, c.hashAlg, c.mgf), c.accepted);
        EXPECT_EQ(CheckOaepParams(CKM_RSA_PKCS, c.hashAlg, c.mgf), c.accepted);
    }
}

// The sizes of the parameter structures in this build. The Windows builds
// pack to 1 byte with a 32-bit CK_ULONG (PSS 12 bytes, OAEP 24 and 20 in the
// x64 and x86 builds, ECDH1 28 and 20, CK_ATTRIBUTE 16 and 12); the Linux
// builds align naturally with CK_ULONG as wide as a pointer.
struct SizeCase {
    const char* what;
    std::size_t size;
    std::size_t windows64, windows32, linux64, linux32;
};

TEST(MechanismParamsTest, Parameter_structures_have_the_platform_sizes) {
    const SizeCase cases[] = {
        {"CK_RSA_PKCS_PSS_PARAMS", sizeof(CK_RSA_PKCS_PSS_PARAMS), 12, 12, 24, 12},
        {"CK_RSA_PKCS_OAEP_PARAMS", sizeof(CK_RSA_PKCS_OAEP_PARAMS), 24, 20, 40, 20},
        {"CK_ECDH1_DERIVE_PARAMS", sizeof(CK_ECDH1_DERIVE_PARAMS), 28, 20, 40, 20},
        {"CK_ATTRIBUTE", sizeof(CK_ATTRIBUTE), 16, 12, 24, 12},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(_WIN32)
        EXPECT_EQ(c.size, sizeof(void*) == 8 ? c.windows64 : c.windows32);
#else
        EXPECT_EQ(c.size, sizeof(void*) == 8 ? c.linux64 : c.linux32);
#endif
    }
}

}  // namespace
