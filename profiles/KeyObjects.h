// A key pair's objects made from its entry in an application profile: the
// public key and private key objects, their key bundle in the application's
// store and the bundle's certificates and open certificate places. Object
// loading makes them from what it read of the card; key import and key-pair
// generation make them for the keys they put on the card.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/CKO_Certificate.h"
#include "objects/CKO_PrivateKey.h"
#include "objects/CKO_PublicKey.h"
#include "profiles/AppProfile.h"

class ApplicationStore;
class CKO_KeyCert_Bundle;

// What is known of one key.
struct KeyMaterial {
    std::vector<std::uint8_t> modulusOrPoint;        // RSA modulus or EC point
    std::vector<std::uint8_t> exponentOrParameters;  // RSA public exponent or EC parameters
    bool rsa = false;
    bool publicAvailable = false;
    bool privatePresent = false;
    // The key's public-key file and key file are ones the card still holds
    // as they were made: an import that did not end, of which nothing shows.
    bool interrupted = false;
    // The key file is one the card still holds as it was made.
    bool keyFileUnfinished = false;
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> subject;
    std::uint16_t publicFid = KeyEntry::kNoFile;
    // The certificates read, by their place in the entry.
    std::array<std::unique_ptr<CKO_Certificate>, KeyEntry::kMaxCertificates> certificates;
};

// A private key's usage as its key entry gives it: the card's key reference,
// decrypt, sign, sign with recovery, always-authenticate, the signature
// padding mode; sensitive. Whether the key was always sensitive and never
// extractable is for its maker to say (one made on the card was).
PrivateKeyFields PrivateKeyUsage(const KeyEntry& entry);
// The public key's usage as its key entry gives it: encrypt, verify and
// verify with recovery as the private key's counterparts, and the card's
// reference for verifying with it.
PublicKeyFields PublicKeyUsage(const KeyEntry& entry);

// Makes the objects of the profile's key `keyIndex` and adds their bundle to
// the store: a public key when its value is known, a private key when the
// card holds one, the certificates of the material and a certificate slot
// for each of the entry's places without one. Null when there is nothing to
// make (no value, or EC parameters that name no curve the card knows;
// eccCard chooses the card's curve codes).
CKO_KeyCert_Bundle* MakeKeyObjects(ApplicationStore& store, const AppProfile& profile, std::size_t keyIndex,
                                   const KeyMaterial& material, bool eccCard);
