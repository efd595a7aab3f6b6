// The description of one card application the token knows: where each key's
// public key, private key and certificates lie on the card, what the keys are
// called, what they may be used for and which mechanisms they allow. Built in
// code, one builder per application (profiles/ProfileBuilders.h), when
// token loading finds the application on the card; the key and certificate
// objects are then made from it by the object loader.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/CertEntry.h"

// One key of an application.
struct KeyEntry {
    static constexpr std::size_t kMaxLabel = 63;  // 64 bytes with the terminating zero
    static constexpr std::size_t kMaxMechanisms = 20;
    static constexpr std::size_t kMaxCertificates = 4;
    static constexpr std::uint16_t kNoFile = 0xFFFF;
    static constexpr std::uint8_t kNoRecord = 0xFF;

    std::string privateLabel;
    std::string publicLabel;
    // Usage: decrypt is the private key's CKA_DECRYPT and the public key's
    // CKA_ENCRYPT, sign CKA_SIGN / CKA_VERIFY, signRecover CKA_SIGN_RECOVER /
    // CKA_VERIFY_RECOVER; a fixed key's objects are not modifiable.
    std::uint8_t decrypt = 0;
    std::uint8_t sign = 0;
    std::uint8_t signRecover = 0;
    std::uint8_t alwaysAuthenticate = 0;
    std::uint8_t derive = 0;
    std::uint8_t fixed = 1;
    // CKA_ALLOWED_MECHANISMS of both key objects.
    std::vector<CK_MECHANISM_TYPE> mechanisms;
    std::uint16_t privateKeyFid = kNoFile;
    // kNoFile: the public key comes from a certificate.
    std::uint16_t publicKeyFid = kNoFile;
    // The key's records in the shared key files of record-structured
    // applications, and the key objects' numbers.
    std::uint8_t privateRecord = kNoRecord;
    std::uint8_t publicRecord = kNoRecord;
    std::array<CertEntry, kMaxCertificates> certificates;
    std::uint32_t certificateCount = 0;
    // The card's reference of the private key (MANAGE SECURITY ENVIRONMENT,
    // and the low byte of the private key's handle).
    std::uint8_t keyReference = 0xFF;
    // CKK_RSA or CKK_EC; 2 counts as CKK_EC.
    std::uint8_t keyType = 0xFF;
    // The private key's signature padding mode.
    std::uint32_t paddingMode = 0xFF;
    // The curve code that EC key import into this entry uses.
    std::uint8_t curveCode = 0;

    bool IsEc() const { return keyType == CKK_EC || keyType == 2; }
    bool IsRsa() const { return keyType == CKK_RSA; }
};

// Application numbers of the profiles.
constexpr std::uint16_t kProfileNumberNone = 0xFFFF;

struct AppProfile {
    static constexpr std::size_t kMaxKeys = 60;
    static constexpr std::size_t kMaxCaCertificates = 8;

    std::uint16_t number = kProfileNumberNone;
    std::vector<std::uint8_t> aid;
    // The application keeps its keys and certificates as records of shared
    // files (ZEMA 4.0 applications).
    bool recordStructured = false;
    // The shared private-key EF of a record-structured application.
    std::uint16_t privateKeyFile = KeyEntry::kNoFile;
    // The EF whose records describe the keys.
    std::uint16_t keyInfoFile = KeyEntry::kNoFile;
    std::vector<KeyEntry> keys;
    std::vector<CertEntry> caCertificates;

    bool HasKeyInfoFile() const { return keyInfoFile != KeyEntry::kNoFile; }
};
