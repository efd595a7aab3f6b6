// A token of one simulated card kind, logged in through C_Login, for the
// verification tests: its public keys with the attributes that decide what
// they verify, the private half of each as the simulated card holds it, and
// signatures made with that private half by Crypto++, independently of the
// module.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/engine/Keys.h"
#include "tests/support/LoginFixture.h"

namespace verifytest {

using Bytes = std::vector<std::uint8_t>;

// A PKCS #1 type-1 block of the modulus' length around the payload, signed
// with the private key by the bare RSA function.
Bytes SignType1(const sim::CardKey& key, const Bytes& payload);
// The data (below the modulus) raised to the private exponent, as long as the
// modulus.
Bytes SignRaw(const sim::CardKey& key, const Bytes& data);
// RSASSA-PKCS1-v1_5 over the message with the hash of the mechanism
// (CKM_SHA1_RSA_PKCS, ...), by Crypto++'s signer.
Bytes SignPkcs1(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message);
// RSASSA-PSS over the message: the hash and salt length of the mechanism,
// MGF1 over the hash that mgf names (CKG_MGF1_SHA1, ...). Empty when the
// encoding does not fit the modulus.
Bytes SignPss(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, CK_RSA_PKCS_MGF_TYPE mgf, const Bytes& message);
// RSASSA-PSS over the message with SHA-256, MGF1 over SHA-256 and a salt of
// 32 bytes, by Crypto++'s signer.
Bytes SignPssByLibrary(const sim::CardKey& key, const Bytes& message);
// ECDSA r || s over the message with the hash of the mechanism
// (CKM_ECDSA_SHA1, ...), by Crypto++'s signer; for CKM_ECDSA over the message
// hashed with hashAlg, the digest being what the caller verifies.
Bytes SignEcdsa(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message,
                CK_MECHANISM_TYPE hashAlg = CKM_SHA256);
// The hash of the data (CKM_SHA_1, CKM_SHA256, ...) by Crypto++.
Bytes Digest(CK_MECHANISM_TYPE hashAlg, const Bytes& data);
// The DigestInfo of a SHA-256 digest, as PKCS #1 writes it.
Bytes Sha256DigestInfo(const Bytes& digest);

// The signature of data under the mechanism with the key's private half:
// the data as the caller of C_Verify passes it, and the signature. For
// CKM_RSA_PKCS the data is a DigestInfo of SHA-256, for CKM_ECDSA a SHA-256
// digest; the PSS mechanisms use MGF1 over their own hash.
struct Signed {
    Bytes data;
    Bytes signature;
};
Signed SignFor(const sim::CardKey& key, CK_MECHANISM_TYPE mechanism, const Bytes& message);

// The parameter of a PSS mechanism: its hash, that MGF1 and the hash's length.
CK_RSA_PKCS_PSS_PARAMS PssParams(CK_MECHANISM_TYPE mechanism, CK_RSA_PKCS_MGF_TYPE mgf = 0);
bool IsPss(CK_MECHANISM_TYPE mechanism);
bool IsEcdsa(CK_MECHANISM_TYPE mechanism);

class VerifyFixture : public LoginFixture {
protected:
    using Handles = std::vector<CK_OBJECT_HANDLE>;

    // The card of the kind in the reader of its edition's library, a session
    // and the user logged in with the PIN.
    void StartLoggedIn(const std::string& kind);

    // The objects of a class the session finds, in the order found.
    Handles Objects(CK_OBJECT_CLASS cls) const;
    Handles PublicKeys() const { return Objects(CKO_PUBLIC_KEY); }
    Bytes Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    CK_KEY_TYPE KeyType(CK_OBJECT_HANDLE object) const;
    std::string Label(CK_OBJECT_HANDLE object) const;
    std::vector<CK_MECHANISM_TYPE> AllowedMechanisms(CK_OBJECT_HANDLE object) const;
    // The mechanisms the token lists, and their information.
    std::vector<CK_MECHANISM_TYPE> Mechanisms() const;
    CK_MECHANISM_INFO MechanismInfo(CK_MECHANISM_TYPE type) const;
    // The private key of the simulator whose public part is that of the
    // object: among the card's keys, then the fixed and derived test keys.
    // Null when none matches.
    const sim::CardKey* PrivateHalf(CK_OBJECT_HANDLE publicKey);

    // C_VerifyInit without a parameter, or with the PSS parameter of the
    // mechanism and MGF1 over its own hash.
    CK_RV Init(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key);
    CK_RV InitWith(CK_MECHANISM_TYPE type, const void* parameter, CK_ULONG length, CK_OBJECT_HANDLE key);
    CK_RV Verify(const Bytes& data, const Bytes& signature);
    // Whether the session's verify or verify-recover operation is under way.
    bool VerifyActive() const;
    bool RecoverActive() const;
    // Ends both, as a new test row begins.
    void EndOperations();
    // The session's application logged in as the user or the SO, or out, on
    // the slot, without the card.
    void LogInAs(CK_USER_TYPE who);
    void LogOut();

    CK_SESSION_HANDLE session_ = 0;
    std::vector<const sim::CardKey*> candidates_;
    std::deque<sim::CardKey> held_;  // the card's own keys among the candidates
};

}  // namespace verifytest
