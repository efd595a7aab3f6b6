// What a token is, as the slot knows it between two detections: the
// application stores with the token's objects, the application profiles,
// the vendor-information objects, the secret keys made by key derivation,
// the mechanism records, what detection and loading found out about the card,
// and the key pairs the card generated for this token. The slot holds one
// and clears it with every detection; detection and loading fill it, the
// calls on the slot and the writer (token/writing/) read and change it.
//
// Nothing here sends a card command. Every operation runs under the API
// mutex, as the slot's do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/TokenObjects.h"
#include "profiles/AppProfile.h"
#include "profiles/Mechanism.h"
#include "token/CardTypeFlags.h"

class TokenState {
public:
    TokenState() = default;
    TokenState(const TokenState&) = delete;
    TokenState& operator=(const TokenState&) = delete;

    // Everything of the token gone: stores, profiles, vendor objects,
    // derived keys and their count, mechanisms, generated pairs, the card
    // generation, and the flags that say the token's objects are loaded.
    // The other card-type flags stay until detection sets them anew.
    void Clear();

    // ---- Objects ----
    // The objects of one card application; appended in the order found.
    ApplicationStore& AddApplicationStore(const std::uint8_t* aid, std::size_t length,
                                          std::uint16_t applicationNumber);
    const ApplicationStoreList& Stores() const { return stores_; }
    // The vendor-information objects of the token.
    void AddVendorObject(std::unique_ptr<CKO_Vendor> object);
    const VendorObjectList& VendorObjects() const { return vendorObjects_; }
    // Secret keys made by key derivation: session objects, each of the
    // session that made it, and through that session of its application
    // (the sessions opened with one application pointer). A key added counts
    // as made, removed or not.
    struct SessionKeyOwner {
        CK_SESSION_HANDLE session = 0;
        CK_VOID_PTR application = nullptr;
    };
    void AddSessionSecretKey(std::unique_ptr<CKO_SecretKey> key, const SessionKeyOwner& owner);
    std::size_t CountSessionSecretKeys() const { return sessionSecretKeys_.size(); }
    std::uint32_t SessionSecretKeysMade() const { return secretKeysMade_; }
    // Deletes the derived key with the handle (its value wiped); false when
    // the token has none.
    bool RemoveSessionSecretKey(CK_OBJECT_HANDLE handle);
    // Deletes (their values wiped) the keys the session made, as it closes;
    // the private keys of the application's sessions, as it logs out;
    // every key, as every session closes.
    void RemoveSessionKeysOf(CK_SESSION_HANDLE session);
    void RemovePrivateSessionKeysOf(CK_VOID_PTR application);
    void RemoveSessionKeys();
    // Every object of the token, for one call, with the lookups over its
    // stores.
    TokenObjects Objects() const { return TokenObjects(stores_, vendorObjects_, sessionSecretKeys_); }
    // The same as the sessions of an application see them: of the session
    // keys, those its own sessions made.
    TokenObjects ObjectsSeenBy(CK_VOID_PTR application) const;
    // The token has the store of the data-object application: detection
    // found the application on the card.
    bool HasDataObjectStore() const;
    // What the token shows of a card application that another application
    // changed on the card goes, so that it is read again: the data objects
    // of the data-object application, or the store of an application whose
    // keys loading brings back, which the next loading reads anew. False
    // (nothing forgotten) for an application the token has no such store
    // of.
    bool ForgetApplication(const std::vector<std::uint8_t>& aid);

    // ---- Application profiles ----
    // The descriptors of the card applications found, by application number,
    // in the order they were built.
    AppProfile* FindProfile(std::uint16_t number) const;
    // Keeps the profile under its number unless the token has one already;
    // the profile kept under that number.
    AppProfile& AddProfile(AppProfile profile);
    const std::vector<std::unique_ptr<AppProfile>>& Profiles() const { return profiles_; }

    // ---- Mechanisms ----
    // In the order added; a type added twice keeps its first record.
    void AddMechanism(CK_MECHANISM_TYPE type, CK_ULONG minKeySize, CK_ULONG maxKeySize, CK_FLAGS flags);
    void AddMechanisms(const std::vector<Mechanism>& records);
    const std::vector<Mechanism>& Mechanisms() const { return mechanisms_; }
    CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const;
    CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const;
    // A record of the type exists and the key length (bytes; 0 = any) lies
    // within its sizes.
    bool IsMechanismKeySizeSupported(CK_MECHANISM_TYPE type, CK_ULONG keyLength) const;
    const Mechanism* FindMechanism(CK_MECHANISM_TYPE type) const;
    // The first record of the type has the flag; false when there is none.
    bool MechanismCanSign(CK_MECHANISM_TYPE type) const;
    bool MechanismCanVerify(CK_MECHANISM_TYPE type) const;
    bool MechanismCanVerifyRecover(CK_MECHANISM_TYPE type) const;
    bool MechanismCanDigest(CK_MECHANISM_TYPE type) const;
    bool MechanismCanEncrypt(CK_MECHANISM_TYPE type) const;
    bool MechanismCanDecrypt(CK_MECHANISM_TYPE type) const;
    bool MechanismCanGenerateKeyPair(CK_MECHANISM_TYPE type) const;

    // ---- The card ----
    CardTypeFlags& Card() { return cardFlags_; }
    const CardTypeFlags& Card() const { return cardFlags_; }
    // 0 until key-pair generation first needs it.
    std::uint8_t GetCardGeneration() const { return cardGeneration_; }
    void SetCardGeneration(std::uint8_t generation) { cardGeneration_ = generation; }
    // The private-key handles of the pairs the card generated for this
    // token, or for another application since the token loaded them: they
    // wait for their certificate and are not generated anew.
    std::set<CK_OBJECT_HANDLE>& GeneratedPairs() { return generatedPairs_; }

private:
    // Deletes the session keys for which goes answers true.
    void RemoveSessionKeysWhere(const std::function<bool(const CKO_SecretKey&, const SessionKeyOwner&)>& goes);

    ApplicationStoreList stores_;
    VendorObjectList vendorObjects_;
    SecretKeyList sessionSecretKeys_;
    std::map<CK_OBJECT_HANDLE, SessionKeyOwner> sessionKeyOwners_;
    std::uint32_t secretKeysMade_ = 0;
    std::vector<std::unique_ptr<AppProfile>> profiles_;
    std::vector<Mechanism> mechanisms_;
    CardTypeFlags cardFlags_;
    std::uint8_t cardGeneration_ = 0;
    std::set<CK_OBJECT_HANDLE> generatedPairs_;
};
