/*
 * Builds the mechanism lists that tokens report, from fixed tables. The RSA and EC lists come from
 * Row tables through Records. Records gives every kept row the caller's key-size range and drops
 * rows whose When condition the caller's flags rule out. The key-directory and Vemo tables carry
 * their own sizes and are copied in full. Each list keeps its table's order.
 */
#include "profiles/MechanismTables.h"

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
// Curve capability bits that every EC mechanism reports alongside its operations.
constexpr CK_FLAGS kEcCurves = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
constexpr CK_FLAGS kEcdsa = kSignVerify | kEcCurves;              // 0x1902801
constexpr CK_FLAGS kEcdh = CKF_HW | CKF_DERIVE | kEcCurves;       // 0x1980001

// RsaMechanisms passes eccCard as false, so only the key-pair row can be dropped: 18 rows without
// generation, 19 with it.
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

// On an ECC card without key-pair generation, 9 of these 12 rows remain.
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
// Each row fixes its own range: 1024 to 2048 bits for RSA and digests, 256 to 512 bits for EC.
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

// The Vemo RSA card's table, every row for 2048-bit keys: (type, flags).
struct VemoRow {
    CK_MECHANISM_TYPE type;
    CK_FLAGS flags;
};
// Here CKM_RSA_PKCS carries only sign and verify, without the encrypt and decrypt bits of kRsaRaw.
const VemoRow kVemoRsaTable[] = {
    {CKM_EC_KEY_PAIR_GEN, CKF_GENERATE_KEY_PAIR},
    {CKM_SHA_1, CKF_DIGEST},
    {CKM_SHA256, CKF_DIGEST},
    {CKM_SHA384, CKF_DIGEST},
    {CKM_SHA512, CKF_DIGEST},
    {CKM_RIPEMD160, CKF_DIGEST},
    {CKM_RSA_PKCS, kSignVerify},
    {CKM_RSA_9796, kRecover},
    {CKM_SHA1_RSA_PKCS, kSignVerify},
    {CKM_SHA256_RSA_PKCS, kSignVerify},
    {CKM_SHA384_RSA_PKCS, kSignVerify},
    {CKM_SHA512_RSA_PKCS, kSignVerify},
    {CKM_RIPEMD160_RSA_PKCS, kSignVerify},
};

template <std::size_t N>
std::vector<Mechanism> Records(const Row (&table)[N], CK_ULONG min, CK_ULONG max, bool keyPairGeneration,
                               bool eccCard) {
    std::vector<Mechanism> records;
    for (const Row& row : table) {
        // For example, keyPairGeneration false and eccCard true skip the EC table's two NotEccCard
        // rows and its generation row.
        if (row.when == When::KeyPairGeneration && !keyPairGeneration) continue;
        if (row.when == When::NotEccCard && eccCard) continue;
        // The caller's min and max go unchanged to every kept row.
        records.push_back({row.type, min, max, row.flags});
    }
    return records;
}

}  // namespace

std::vector<Mechanism> RsaMechanisms(CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration) {
    return Records(kRsaTable, minKeySize, maxKeySize, keyPairGeneration, false);
}

std::vector<Mechanism> EcMechanisms(CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration,
                                    bool eccCard) {
    return Records(kEcTable, minKeySize, maxKeySize, keyPairGeneration, eccCard);
}

// The sizes come from each row, not from a caller, so every call returns the same 18 mechanisms.
std::vector<Mechanism> KeyDirectoryCardMechanisms() {
    std::vector<Mechanism> records;
    for (const SizedRow& row : kKeyDirectoryTable) records.push_back({row.type, row.min, row.max, row.flags});
    return records;
}

std::vector<Mechanism> VemoRsaMechanisms() {
    std::vector<Mechanism> records;
    // Every Vemo mechanism gets the fixed range 2048 to 2048.
    for (const VemoRow& row : kVemoRsaTable) records.push_back({row.type, 2048, 2048, row.flags});
    return records;
}
