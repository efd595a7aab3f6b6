#include "profiles/ProfileBuilders.h"

#include <iterator>
#include <string>

// The card applications: Vemo signature application D2 76 00 00 66 01 (no
// profile), Porvid application D2 76 00 00 03 01 02 (0xDF02), key-recovery
// application D2 76 00 01 05 00 02 (0x4101), MSCP application
// D2 76 00 00 03 0C 01 (0xDF01 on ZEMA 3.0, 0xDF07 on ZEMA 4.0), Ext.
// application D2 76 00 00 03 0D 01 (0xDF02 on ZEMA 3.0, 0xDF08 on ZEMA 4.0),
// eSign application A0 00 00 01 67 45 53 49 47 4E (0xDF01), data-object
// application D2 76 00 00 03 0E 01 (0xDF44), key-directory card application
// D2 76 00 01 32 44 45 42 4F 53 30 33 (0x7F92).
const AidBytes kVemoApplication{{0xD2, 0x76, 0x00, 0x00, 0x66, 0x01}, 6};
const AidBytes kPorvidApplication{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02}, 7};
const AidBytes kKeyRecoveryApplication{{0xD2, 0x76, 0x00, 0x01, 0x05, 0x00, 0x02}, 7};
const AidBytes kMscpApplication{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01}, 7};
const AidBytes kExtApplication{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0D, 0x01}, 7};
const AidBytes kEsignApplication{{0xA0, 0x00, 0x00, 0x01, 0x67, 0x45, 0x53, 0x49, 0x47, 0x4E}, 10};
const AidBytes kDataObjectApplication{{0xD2, 0x76, 0x00, 0x00, 0x03, 0x0E, 0x01}, 7};
const AidBytes kKeyDirectoryApplication{{0xD2, 0x76, 0x00, 0x01, 0x32, 0x44, 0x45, 0x42, 0x4F, 0x53, 0x30, 0x33}, 12};

namespace {

// Mechanism fillers, in order: RSA (18), ECDH (1), ECDSA (3, and two more
// unless the ECC-card flag is given), EC (the ECDSA list, then ECDH).
const CK_MECHANISM_TYPE kRsaMechanisms[] = {
    CKM_RSA_PKCS,           CKM_RSA_PKCS_OAEP,   CKM_RSA_9796,           CKM_SHA1_RSA_PKCS_PSS,
    CKM_SHA1_RSA_PKCS,      CKM_SHA_1,           CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS,
    CKM_SHA256,             CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS, CKM_SHA384,
    CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS, CKM_SHA512,            CKM_RIPEMD160_RSA_PKCS,
    CKM_RIPEMD160,          CKM_RSA_X_509,
};
const CK_MECHANISM_TYPE kEcdsaMechanisms[] = {CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256, CKM_ECDSA_SHA384,
                                              CKM_ECDSA_SHA512};
constexpr std::size_t kEccCardEcdsaCount = 3;
// The Porvid signature key offers the RSA list through CKM_SHA384.
constexpr std::size_t kPorvidSignatureMechanismCount = 12;

// How a key entry's mechanisms are filled.
enum class Filler { Rsa, RsaThroughSha384, Ecdh, Ecdsa, Ec };

void Fill(KeyEntry& entry, Filler filler, bool eccCard) {
    switch (filler) {
        case Filler::Rsa:
            SetRsaKeyMechanisms(&entry);
            break;
        case Filler::RsaThroughSha384:
            SetRsaKeyMechanisms(&entry);
            entry.mechanisms.resize(kPorvidSignatureMechanismCount);
            break;
        case Filler::Ecdh:
            SetEcdhKeyMechanisms(&entry);
            break;
        case Filler::Ecdsa:
            SetEcdsaKeyMechanisms(&entry, eccCard);
            break;
        case Filler::Ec:
            SetEcKeyMechanisms(&entry, eccCard);
            break;
    }
}

// What a key may be used for: decrypt, sign, sign-recover, derive, fixed.
struct Usage {
    std::uint8_t decrypt, sign, signRecover, derive, fixed;
};

// A profile's own fields: number, identifier, record-structured, the shared
// private-key file and the key-information file.
struct ProfileHeader {
    std::uint16_t number;
    const AidBytes& aid;
    bool recordStructured;
    std::uint16_t privateKeyFile;
    std::uint16_t keyInfoFile;
};

AppProfile Frame(const ProfileHeader& header) {
    AppProfile profile;
    profile.number = header.number;
    profile.aid.assign(header.aid.bytes, header.aid.bytes + header.aid.length);
    profile.recordStructured = header.recordStructured;
    profile.privateKeyFile = header.privateKeyFile;
    profile.keyInfoFile = header.keyInfoFile;
    return profile;
}

// A key every builder starts from: the usage, the curve code, the padding
// mode every entry has unless stated, and the mechanisms.
KeyEntry NewKey(std::uint8_t keyType, const Usage& usage, Filler filler, bool eccCard) {
    KeyEntry key;
    key.keyType = keyType;
    key.decrypt = usage.decrypt;
    key.sign = usage.sign;
    key.signRecover = usage.signRecover;
    key.derive = usage.derive;
    key.fixed = usage.fixed;
    key.paddingMode = kPaddingByHost;
    Fill(key, filler, eccCard);
    return key;
}

// ---- Keys in files of their own, one row per key ----

struct CertificatePlace {
    std::uint16_t fid;
    const char* label;  // null: the position is counted but has no place
};

struct FileKeyRow {
    std::uint8_t keyType;
    const char* publicLabel;
    const char* privateLabel;
    std::uint16_t publicKeyFid;
    std::uint8_t keyReference;
    CertificatePlace certificates[3];
    std::uint32_t certificateCount;
    Usage usage;
    std::uint32_t paddingMode;
    std::uint8_t curveCode;
    Filler filler;
};

constexpr std::uint8_t kRsa = static_cast<std::uint8_t>(CKK_RSA);
constexpr std::uint8_t kEc = static_cast<std::uint8_t>(CKK_EC);
constexpr CertificatePlace kNoPlace{KeyEntry::kNoFile, nullptr};

// BuildPorvidProfile, keys 1 to 4: public label, private label, public-key
// file, key reference, certificates; all RSA with decrypt, sign and
// sign-recover, fixed, private-key file 0. The signature key does not
// decrypt, has padding mode 0x80000001 and only the first 12 RSA
// mechanisms; the 1024-bit encryption key has one certificate.
const FileKeyRow kPorvidKeys[] = {
    {kRsa, "Porvid Public Signature Key", "Porvid Private Signature Key", 0x4531, 0x80,
     {{0xC000, "Porvid Signature Certificate 1"}, {0x4331, "Porvid Signature Certificate 2"},
      {0x4332, "Porvid Signature Certificate 3"}},
     3, {0, 1, 1, 0, 1}, kPaddingByCard, 0, Filler::RsaThroughSha384},
    {kRsa, "Porvid Public Encryption Key", "Porvid Private Encryption Key", 0x45B1, 0x81,
     {{0xC200, "Porvid Encryption Certificate 1"}, {0x43B1, "Porvid Encryption Certificate 2"},
      {0x43B2, "Porvid Encryption Certificate 3"}},
     3, {1, 1, 1, 0, 1}, kPaddingByHost, 0, Filler::Rsa},
    {kRsa, "Porvid Public Auth. Key", "Porvid Private Auth. Key", 0x4571, 0x82,
     {{0xC500, "Porvid Authentication Cert. 1"}, {0x4371, "Porvid Authentication Cert. 2"},
      {0x4372, "Porvid Authentication Cert. 3"}},
     3, {1, 1, 1, 0, 1}, kPaddingByHost, 0, Filler::Rsa},
    {kRsa, "Porvid Public Enc. Key 1024", "Porvid Private Enc. Key 1024", 0x45B2, 0x83,
     {{0xC201, "Porvid Enc. Certificate 1024"}, kNoPlace, kNoPlace},
     1, {1, 1, 1, 0, 1}, kPaddingByHost, 0, Filler::Rsa},
};

// BuildPorvidPlusProfile (RVX slots), keys 1 to 7: type, public label,
// private label, public-key file, key reference, certificate; all with sign
// and sign-recover, fixed, private-key file 0. EC keys: one certificate,
// curve code 12; RSA keys: three certificate positions, only the first
// with a place.
const FileKeyRow kPorvidPlusKeys[] = {
    {kEc, "Advanced Public Signature Key ECC", "Advanced Private Signature Key ECC", 0x4531, 0x80,
     {{0xC000, "ECC Signature Certificate"}, kNoPlace, kNoPlace}, 1, {0, 1, 1, 0, 1}, kPaddingByHost, 12,
     Filler::Ecdsa},
    {kEc, "Public Encryption Key ECC", "Private Encryption Key ECC", 0x45B1, 0x81,
     {{0xC200, "ECC Encryption Certificate"}, kNoPlace, kNoPlace}, 1, {0, 1, 1, 1, 1}, kPaddingByHost, 12,
     Filler::Ec},
    {kEc, "Public Authentication Key ECC", "Private Authentication Key ECC", 0x4571, 0x82,
     {{0xC500, "ECC Authentication Certificate"}, kNoPlace, kNoPlace}, 1, {0, 1, 1, 0, 1}, kPaddingByHost, 12,
     Filler::Ecdsa},
    {kRsa, "Public Authentication Key RSA", "Private Authentication Key RSA", 0x4572, 0x86,
     {{0xC501, "Authentication Certificate RSA"}, kNoPlace, kNoPlace}, 3, {0, 1, 1, 0, 1}, kPaddingByHost, 0,
     Filler::Rsa},
    {kRsa, "Public Encryption Key RSA", "Private Encryption Key RSA", 0x45B2, 0x87,
     {{0xC201, "Encryption Certificate RSA"}, kNoPlace, kNoPlace}, 3, {1, 1, 1, 0, 1}, kPaddingByHost, 0,
     Filler::Rsa},
    {kRsa, "Advanced Public Signature Key RSA", "Advanced Private Signature Key RSA", 0x4532, 0x88,
     {{0xC001, "Advanced Signature Certificate RSA"}, kNoPlace, kNoPlace}, 3, {0, 1, 1, 0, 1}, kPaddingByHost, 0,
     Filler::Rsa},
    {kRsa, "Public Encryption Key RSA 2K", "Private Encryption Key RSA 2K", 0x45B3, 0x89,
     {{0xC202, "Encryption Certificate RSA 2K"}, kNoPlace, kNoPlace}, 3, {1, 1, 1, 0, 1}, kPaddingByHost, 0,
     Filler::Rsa},
};

// BuildEccCardProfile (ECC cards in Porvid slots), keys 1 to 4: public
// label, private label, public-key file, key reference, certificates, usage
// and filler; all EC, private-key file 0, curve code 13; the external key
// is not fixed and has one certificate.
const FileKeyRow kEccCardKeys[] = {
    {kEc, "Public Signature Key ECC", "Private Signature Key ECC", 0x4531, 0x80,
     {{0xC000, "ECC Signature Certificate"}, {0x4331, "ECC Reserve Signature Certificate"}, kNoPlace}, 2,
     {0, 1, 0, 0, 1}, kPaddingByHost, 13, Filler::Ecdsa},
    {kEc, "Public Encryption Key ECC", "Private Encryption Key ECC", 0x45B1, 0x81,
     {{0xC200, "ECC Encryption Certificate"}, {0x43B1, "ECC Reserve Encryption Certificate"}, kNoPlace}, 2,
     {0, 0, 0, 1, 1}, kPaddingByHost, 13, Filler::Ecdh},
    {kEc, "Public Authentication Key ECC", "Private Authentication Key ECC", 0x4571, 0x82,
     {{0xC500, "ECC Authentication Certificate"}, {0x4371, "ECC Reserve Authentication Certificate"}, kNoPlace}, 2,
     {0, 1, 0, 0, 1}, kPaddingByHost, 13, Filler::Ecdsa},
    {kEc, "Public External Key ECC", "Private External Key ECC", 0x45B2, 0x85,
     {{0xC201, "ECC External Certificate"}, kNoPlace, kNoPlace}, 1, {0, 0, 0, 1, 0}, kPaddingByHost, 13,
     Filler::Ecdh},
};

// The CA certificates of the PV Plus and ECC card profiles, in the Porvid
// application: 0xC20E "EF.C.CSP.RCA1", 0xC208 "EF.C.CSP.SCA1", 0xC10E
// "EF.C.CSP.RCA2", 0xC108 "EF.C.CSP.SCA2".
const CertificatePlace kCspCaCertificates[] = {
    {0xC20E, "EF.C.CSP.RCA1"},
    {0xC208, "EF.C.CSP.SCA1"},
    {0xC10E, "EF.C.CSP.RCA2"},
    {0xC108, "EF.C.CSP.SCA2"},
};

template <std::size_t N>
void AddFileKeys(AppProfile& profile, const FileKeyRow (&rows)[N], bool eccCard) {
    for (const FileKeyRow& row : rows) {
        KeyEntry key = NewKey(row.keyType, row.usage, row.filler, eccCard);
        key.publicLabel = row.publicLabel;
        key.privateLabel = row.privateLabel;
        key.publicKeyFid = row.publicKeyFid;
        key.privateKeyFid = 0;
        key.keyReference = row.keyReference;
        key.paddingMode = row.paddingMode;
        key.curveCode = row.curveCode;
        key.certificateCount = row.certificateCount;
        for (std::size_t l = 0; l < std::size(row.certificates); ++l)
            if (row.certificates[l].label != nullptr)
                key.certificates[l] = CertEntry(row.certificates[l].label, profile.aid, row.certificates[l].fid, 0xFF);
        profile.keys.push_back(key);
    }
}

void AddCspCaCertificates(AppProfile& profile) {
    for (const CertificatePlace& place : kCspCaCertificates)
        profile.caCertificates.emplace_back(place.label, profile.aid, place.fid, 0xFF);
}

// ---- Numbered keys n = first..last ----

// A value that follows the key's number: step * n + offset.
struct Linear {
    int step;
    int offset;
    int At(int n) const { return step * n + offset; }
};
constexpr Linear kNone8{0, KeyEntry::kNoRecord};

// Labels carry the key's number in place of "%d".
struct NumberedKeys {
    int first;
    int last;
    std::uint8_t keyType;
    const char* publicLabel;
    const char* privateLabel;
    const char* certificateLabel;
    Linear publicKeyFid;
    Linear publicRecord;
    Linear privateKeyFid;
    Linear privateRecord;
    Linear keyReference;
    Linear certificateFid;
    Linear certificateRecord;
    Usage usage;
    Filler filler;
};

std::string Numbered(const char* format, int n) {
    std::string text = format;
    const std::size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(n));
    return text;
}

template <std::size_t N>
void AddNumberedKeys(AppProfile& profile, const NumberedKeys (&runs)[N], bool eccCard) {
    for (const NumberedKeys& run : runs) {
        for (int n = run.first; n <= run.last; ++n) {
            KeyEntry key = NewKey(run.keyType, run.usage, run.filler, eccCard);
            key.publicLabel = Numbered(run.publicLabel, n);
            key.privateLabel = Numbered(run.privateLabel, n);
            key.publicKeyFid = static_cast<std::uint16_t>(run.publicKeyFid.At(n));
            key.publicRecord = static_cast<std::uint8_t>(run.publicRecord.At(n));
            key.privateKeyFid = static_cast<std::uint16_t>(run.privateKeyFid.At(n));
            key.privateRecord = static_cast<std::uint8_t>(run.privateRecord.At(n));
            key.keyReference = static_cast<std::uint8_t>(run.keyReference.At(n));
            key.certificateCount = 1;
            key.certificates[0] = CertEntry(Numbered(run.certificateLabel, n), profile.aid,
                                            static_cast<std::uint16_t>(run.certificateFid.At(n)),
                                            static_cast<std::uint8_t>(run.certificateRecord.At(n)));
            profile.keys.push_back(key);
        }
    }
}

// BuildKeyRecoveryProfile, keys n = 1..3: "Porvid Public Recovery Key %d",
// "Porvid Private Recovery Key %d", public-key file 0x4E02 + n, private-key
// file 0x5102 + n, key reference 0x82 + n, certificate 0x4351 + n "Porvid
// KeyRecovery Certificate %d"; RSA with decrypt, sign and sign-recover, not
// fixed.
const NumberedKeys kKeyRecoveryKeys[] = {
    {1, 3, kRsa, "Porvid Public Recovery Key %d", "Porvid Private Recovery Key %d",
     "Porvid KeyRecovery Certificate %d", {1, 0x4E02}, kNone8, {1, 0x5102}, kNone8, {1, 0x82}, {1, 0x4351}, kNone8,
     {1, 1, 1, 0, 0}, Filler::Rsa},
};

// BuildMscpProfile (ZEMA 3.0), keys n = 1..6: "MSCP Public Encryption Key
// %d", "MSCP Private Encryption Key %d", public-key file 0x4E02 + n,
// private-key file 0, key reference 0x83 + n, certificate 0x4330 + n "MSCP
// Encryption Certificate %d"; RSA with decrypt, sign and sign-recover, fixed.
const NumberedKeys kMscpKeys[] = {
    {1, 6, kRsa, "MSCP Public Encryption Key %d", "MSCP Private Encryption Key %d", "MSCP Encryption Certificate %d",
     {1, 0x4E02}, kNone8, {0, 0}, kNone8, {1, 0x83}, {1, 0x4330}, kNone8, {1, 1, 1, 0, 1}, Filler::Rsa},
};

// BuildMscp4Profile (ZEMA 4.0), keys n = 1..10: public key in record n of
// 0x4531, private key in record n of 0x5344, key reference 0x80 + n,
// certificate in record n of 0xC000; sign and sign-recover, fixed. Keys 1..4
// RSA with decrypt, "PuK.ICC.WQ%d.RSA", "PrK.ICC.WQ%d.RSA", certificate
// "EF.C.ICC.WQ%d.RSA"; keys 5..10 EC with derive, the same labels with ECC.
const NumberedKeys kMscp4Keys[] = {
    {1, 4, kRsa, "PuK.ICC.WQ%d.RSA", "PrK.ICC.WQ%d.RSA", "EF.C.ICC.WQ%d.RSA", {0, 0x4531}, {1, 0}, {0, 0x5344},
     {1, 0}, {1, 0x80}, {0, 0xC000}, {1, 0}, {1, 1, 1, 0, 1}, Filler::Rsa},
    {5, 10, kEc, "PuK.ICC.WQ%d.ECC", "PrK.ICC.WQ%d.ECC", "EF.C.ICC.WQ%d.ECC", {0, 0x4531}, {1, 0}, {0, 0x5344},
     {1, 0}, {1, 0x80}, {0, 0xC000}, {1, 0}, {0, 1, 1, 1, 1}, Filler::Ec},
};

// BuildExtProfile (ZEMA 3.0), keys n = 1..10: "Ext. Public Encryption Key
// %d", "Ext. Private Encryption Key %d", public-key file 0x4E00 + n,
// private-key file 0x533F + n for keys 1..9 and 0x534A for key 10 (0x5349
// is the key-information file), key reference 0x80 + n, certificate
// 0x4330 + n "Ext. Certificate %d"; RSA with decrypt, sign and sign-recover,
// not fixed.
const NumberedKeys kExtKeys[] = {
    {1, 9, kRsa, "Ext. Public Encryption Key %d", "Ext. Private Encryption Key %d", "Ext. Certificate %d",
     {1, 0x4E00}, kNone8, {1, 0x533F}, kNone8, {1, 0x80}, {1, 0x4330}, kNone8, {1, 1, 1, 0, 0}, Filler::Rsa},
    {10, 10, kRsa, "Ext. Public Encryption Key %d", "Ext. Private Encryption Key %d", "Ext. Certificate %d",
     {1, 0x4E00}, kNone8, {0, 0x534A}, kNone8, {1, 0x80}, {1, 0x4330}, kNone8, {1, 1, 1, 0, 0}, Filler::Rsa},
};

// BuildExt4Profile (ZEMA 4.0), keys n = 1..32: public key in record n of
// 0x4531, private key in 0x5344, key reference 0x7F + n, certificate in
// record n of 0xC000; sign and sign-recover, not fixed. Keys 1..16 RSA with
// decrypt, private-key record 6n - 5, "PuK.ICC.EX%d.RSA", "PrK.ICC.EX%d.RSA",
// certificate "EF.C.ICC.EX%d.RSA"; keys 17..32 EC with derive, private-key
// record n + 80, the same labels with ECC.
const NumberedKeys kExt4Keys[] = {
    {1, 16, kRsa, "PuK.ICC.EX%d.RSA", "PrK.ICC.EX%d.RSA", "EF.C.ICC.EX%d.RSA", {0, 0x4531}, {1, 0}, {0, 0x5344},
     {6, -5}, {1, 0x7F}, {0, 0xC000}, {1, 0}, {1, 1, 1, 0, 0}, Filler::Rsa},
    {17, 32, kEc, "PuK.ICC.EX%d.ECC", "PrK.ICC.EX%d.ECC", "EF.C.ICC.EX%d.ECC", {0, 0x4531}, {1, 0}, {0, 0x5344},
     {1, 80}, {1, 0x7F}, {0, 0xC000}, {1, 0}, {0, 1, 1, 1, 0}, Filler::Ec},
};

}  // namespace

void SetRsaKeyMechanisms(KeyEntry* entry) {
    if (entry == nullptr) return;
    entry->mechanisms.assign(std::begin(kRsaMechanisms), std::end(kRsaMechanisms));
}

void SetEcdhKeyMechanisms(KeyEntry* entry) {
    if (entry == nullptr) return;
    entry->mechanisms.assign({CKM_ECDH1_DERIVE});
}

void SetEcdsaKeyMechanisms(KeyEntry* entry, bool eccCard) {
    if (entry == nullptr) return;
    const std::size_t count = eccCard ? kEccCardEcdsaCount : std::size(kEcdsaMechanisms);
    entry->mechanisms.assign(kEcdsaMechanisms, kEcdsaMechanisms + count);
}

void SetEcKeyMechanisms(KeyEntry* entry, bool eccCard) {
    if (entry == nullptr) return;
    SetEcdsaKeyMechanisms(entry, eccCard);
    entry->mechanisms.push_back(CKM_ECDH1_DERIVE);
}

AppProfile PorvidProfile() {
    AppProfile profile =
        Frame({kPorvidProfileNumber, kPorvidApplication, false, KeyEntry::kNoFile, KeyEntry::kNoFile});
    AddFileKeys(profile, kPorvidKeys, false);
    return profile;
}

AppProfile PorvidPlusProfile(bool eccCard) {
    AppProfile profile =
        Frame({kPorvidProfileNumber, kPorvidApplication, false, KeyEntry::kNoFile, KeyEntry::kNoFile});
    AddFileKeys(profile, kPorvidPlusKeys, eccCard);
    AddCspCaCertificates(profile);
    return profile;
}

AppProfile EccCardProfile(bool eccCard) {
    AppProfile profile =
        Frame({kPorvidProfileNumber, kPorvidApplication, false, KeyEntry::kNoFile, KeyEntry::kNoFile});
    AddFileKeys(profile, kEccCardKeys, eccCard);
    AddCspCaCertificates(profile);
    return profile;
}

AppProfile KeyRecoveryProfile() {
    AppProfile profile =
        Frame({kKeyRecoveryProfileNumber, kKeyRecoveryApplication, false, KeyEntry::kNoFile, KeyEntry::kNoFile});
    AddNumberedKeys(profile, kKeyRecoveryKeys, false);
    return profile;
}

AppProfile MscpProfile() {
    AppProfile profile = Frame({kMscpProfileNumber, kMscpApplication, false, KeyEntry::kNoFile, KeyEntry::kNoFile});
    AddNumberedKeys(profile, kMscpKeys, false);
    return profile;
}

AppProfile Mscp4Profile(bool eccCard) {
    AppProfile profile = Frame({kMscp4ProfileNumber, kMscpApplication, true, 0x5344, 0x5349});
    AddNumberedKeys(profile, kMscp4Keys, eccCard);
    return profile;
}

AppProfile ExtProfile() {
    AppProfile profile = Frame({kExtProfileNumber, kExtApplication, false, KeyEntry::kNoFile, 0x5349});
    AddNumberedKeys(profile, kExtKeys, false);
    return profile;
}

AppProfile Ext4Profile(bool eccCard) {
    AppProfile profile = Frame({kExt4ProfileNumber, kExtApplication, true, 0x5344, 0x5349});
    AddNumberedKeys(profile, kExt4Keys, eccCard);
    return profile;
}

AppProfile EsignProfile(bool eccCard, bool modelIndicator) {
    AppProfile profile = Frame({kEsignProfileNumber, kEsignApplication, false, KeyEntry::kNoFile, KeyEntry::kNoFile});
    // One EC signature key whose public key comes from its certificate.
    KeyEntry key = NewKey(kEc, {0, 1, 0, 0, 1}, Filler::Ecdsa, eccCard);
    key.publicLabel = "Public eSign Signature Key ECC";
    key.privateLabel = "Private eSign Signature Key ECC";
    key.privateKeyFid = 0;
    key.keyReference = 0x84;
    key.alwaysAuthenticate = modelIndicator ? 0 : 1;
    key.certificateCount = 1;
    key.certificates[0] = CertEntry("ECC eSign Signature Certificate", profile.aid, 0xC001, 0xFF);
    profile.keys.push_back(key);
    return profile;
}
