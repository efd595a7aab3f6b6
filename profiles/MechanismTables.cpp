// The mechanism tables a token's list is filled from at detection. Each row
// registers one mechanism; a type already listed keeps its first record.
#include "cryptoki/P11Module.h"

namespace {

// When a row is registered.
enum class When { Always, KeyPairGeneration, NotEccCard };

struct Row {
    CK_MECHANISM_TYPE type;
    CK_FLAGS flags;
    When when;
};

constexpr CK_FLAGS kDigest = CKF_DIGEST;
constexpr CK_FLAGS kRsaRaw = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY;  // 0x2B01
constexpr CK_FLAGS kCrypt = CKF_ENCRYPT | CKF_DECRYPT;                                    // 0x300
constexpr CK_FLAGS kRecover = CKF_SIGN_RECOVER | CKF_VERIFY_RECOVER;                      // 0x5000
constexpr CK_FLAGS kSignVerify = CKF_HW | CKF_SIGN | CKF_VERIFY;                          // 0x2801
constexpr CK_FLAGS kEcCurves = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
constexpr CK_FLAGS kEcdsa = kSignVerify | kEcCurves;              // 0x1902801
constexpr CK_FLAGS kEcdh = CKF_HW | CKF_DERIVE | kEcCurves;       // 0x1980001

const Row kRsaTable[] = {
    {CKM_SHA_1, kDigest, When::Always},
    {CKM_SHA256, kDigest, When::Always},
    {CKM_SHA384, kDigest, When::Always},
    {CKM_SHA512, kDigest, When::Always},
    {CKM_RIPEMD160, kDigest, When::Always},
    {CKM_RSA_X_509, kRsaRaw, When::Always},
    {CKM_RSA_PKCS, kRsaRaw, When::Always},
    {CKM_RSA_PKCS_OAEP, kCrypt, When::Always},
    {CKM_RSA_9796, kRecover, When::Always},
    {CKM_SHA1_RSA_PKCS, kSignVerify, When::Always},
    {CKM_SHA256_RSA_PKCS, kSignVerify, When::Always},
    {CKM_SHA384_RSA_PKCS, kSignVerify, When::Always},
    {CKM_SHA512_RSA_PKCS, kSignVerify, When::Always},
    {CKM_SHA1_RSA_PKCS_PSS, kSignVerify, When::Always},
    {CKM_SHA256_RSA_PKCS_PSS, kSignVerify, When::Always},
    {CKM_SHA384_RSA_PKCS_PSS, kSignVerify, When::Always},
    {CKM_SHA512_RSA_PKCS_PSS, kSignVerify, When::Always},
    {CKM_RIPEMD160_RSA_PKCS, kSignVerify, When::Always},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR, When::KeyPairGeneration},
};

const Row kEcTable[] = {
    {CKM_SHA_1, kDigest, When::Always},
    {CKM_SHA256, kDigest, When::Always},
    {CKM_SHA384, kDigest, When::Always},
    {CKM_SHA512, kDigest, When::Always},
    {CKM_RIPEMD160, kDigest, When::Always},
    {CKM_ECDSA, kEcdsa, When::Always},
    {CKM_ECDSA_SHA1, kEcdsa, When::Always},
    {CKM_ECDSA_SHA256, kEcdsa, When::Always},
    {CKM_ECDH1_DERIVE, kEcdh, When::Always},
    {CKM_ECDSA_SHA384, kEcdsa, When::NotEccCard},
    {CKM_ECDSA_SHA512, kEcdsa, When::NotEccCard},
    {CKM_EC_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR, When::KeyPairGeneration},
};

// The key-directory card's table: (mechanism, min, max, flags).
struct SizedRow {
    CK_MECHANISM_TYPE type;
    CK_ULONG min, max;
    CK_FLAGS flags;
};
const SizedRow kKeyDirectoryTable[] = {
    {CKM_SHA_1, 1024, 2048, kDigest},
    {CKM_SHA256, 1024, 2048, kDigest},
    {CKM_SHA384, 1024, 2048, kDigest},
    {CKM_SHA512, 1024, 2048, kDigest},
    {CKM_RIPEMD160, 1024, 2048, kDigest},
    {CKM_RSA_PKCS, 1024, 2048, kRsaRaw},
    {CKM_RSA_PKCS_OAEP, 1024, 2048, kCrypt},
    {CKM_SHA1_RSA_PKCS, 1024, 2048, kSignVerify},
    {CKM_SHA256_RSA_PKCS, 1024, 2048, kSignVerify},
    {CKM_SHA384_RSA_PKCS, 1024, 2048, kSignVerify},
    {CKM_SHA512_RSA_PKCS, 1024, 2048, kSignVerify},
    {CKM_SHA1_RSA_PKCS_PSS, 1024, 2048, kSignVerify},
    {CKM_SHA256_RSA_PKCS_PSS, 1024, 2048, kSignVerify},
    {CKM_SHA384_RSA_PKCS_PSS, 1024, 2048, kSignVerify},
    {CKM_SHA512_RSA_PKCS_PSS, 1024, 2048, kSignVerify},
    {CKM_ECDSA, 256, 512, kEcdsa},
    {CKM_ECDSA_SHA1, 256, 512, kEcdsa},
    {CKM_ECDH1_DERIVE, 256, 512, kEcdh},
};

template <std::size_t N>
void Register(TokenSlot& slot, const Row (&table)[N], CK_ULONG min, CK_ULONG max, bool keyPairGeneration) {
    for (const Row& row : table) {
        if (row.when == When::KeyPairGeneration && !keyPairGeneration) continue;
        if (row.when == When::NotEccCard && slot.Card().eccCard) continue;
        slot.AddMechanism(row.type, min, max, row.flags);
    }
}

}  // namespace

void P11Module::AddRsaMechanisms(TokenSlot& slot, CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration) {
    Register(slot, kRsaTable, minKeySize, maxKeySize, keyPairGeneration);
}

void P11Module::AddEcMechanisms(TokenSlot& slot, CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration) {
    Register(slot, kEcTable, minKeySize, maxKeySize, keyPairGeneration);
}

void P11Module::AddKeyDirectoryCardMechanisms(TokenSlot& slot) {
    for (const SizedRow& row : kKeyDirectoryTable) slot.AddMechanism(row.type, row.min, row.max, row.flags);
}
