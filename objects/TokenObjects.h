// The objects a token shows, as the token slot holds them: its application
// stores, its vendor-information objects and the secret keys made by key
// derivation. A view, made for one call from the slot's lists; it owns
// nothing and keeps no pointer beyond the call.
//
// It also answers the token's lookups over its stores (key pairs,
// certificates, key capabilities), for every layer above.
//
// The Cryptoki object calls end here once the slot has checked the session:
//   C_FindObjectsInit    CollectObjectHandles, then the session's cursor
//   C_GetAttributeValue  GetAttributeValue
//   C_SetAttributeValue  SetAttributeValue
//   C_GetObjectSize      GetObjectSize
// userLoggedIn is whether a normal user is logged in on the calling session.
// A private object answers CKR_USER_NOT_LOGGED_IN to a session without one.
// A secret key made by another application's session is no object to the
// caller: the view made for a call shows only the keys its filter lets
// through (every key without one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/ApplicationStore.h"
#include "objects/CKO_SecretKey.h"
#include "objects/CKO_Vendor.h"

using ApplicationStoreList = std::vector<std::unique_ptr<ApplicationStore>>;
using VendorObjectList = std::vector<std::unique_ptr<CKO_Vendor>>;
using SecretKeyList = std::vector<std::unique_ptr<CKO_SecretKey>>;
// The session secret keys a view shows.
using SecretKeyFilter = std::function<bool(const CKO_SecretKey&)>;

class TokenObjects {
public:
    TokenObjects(const ApplicationStoreList& stores, const VendorObjectList& vendorObjects,
                 const SecretKeyList& sessionSecretKeys, SecretKeyFilter shown = {})
        : stores_(stores),
          vendorObjects_(vendorObjects),
          sessionSecretKeys_(sessionSecretKeys),
          shown_(std::move(shown)) {}

    // Every object the template matches, in this order: per store the
    // matching handles (ApplicationStore::FindHandles), then the vendor
    // objects, then the session secret keys. Private objects only when
    // visible. found is set only on CKR_OK; a null template with entries is
    // CKR_ARGUMENTS_BAD, an unreadable CKA_CLASS value CKR_ATTRIBUTE_VALUE_INVALID.
    CK_RV CollectObjectHandles(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible,
                               std::vector<CK_OBJECT_HANDLE>& found) const;

    // The object with the handle: the first store's that holds it, else a
    // vendor object, else a session secret key; null when none.
    CKO_Object* FindObject(CK_OBJECT_HANDLE handle) const;
    // How many objects of the token have the handle; more than one when
    // objects share it (the handle then names none of them alone).
    std::size_t CountObjects(CK_OBJECT_HANDLE handle) const;

    // Answers the template from the object with the handle (GetAttributeValues).
    CK_RV GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count, bool userLoggedIn) const;
    // Changes the object in memory as the template asks, when the object
    // takes the whole template (SetAttributeValues), else changes nothing:
    // a label, the one-way changes of a secret key, values it holds already.
    // A CA certificate keeps the label that names its place.
    CK_RV SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count,
                            bool userLoggedIn) const;
    // The value length of a store's certificate or data object, 0 for its
    // keys; of the token's own objects (vendor information, derived keys)
    // the length of their CKA_VALUE.
    CK_RV GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* size, bool userLoggedIn) const;

    // ---- Lookups over the stores, in list order: the first store that
    // answers wins; none, false, 0 or 0xFFFF when no store does. ----
    // The store of a card application, by its AID.
    ApplicationStore* FindApplicationStore(const std::uint8_t* aid, std::size_t length) const;
    // The first store that holds an object with the handle.
    ApplicationStore* StoreHolding(CK_OBJECT_HANDLE handle) const;

    // Adding to the store of an application: nothing without one.
    CKO_KeyCert_Bundle* AddKeyBundle(const std::uint8_t* aid, std::size_t aidLength,
                                     std::unique_ptr<CKO_PrivateKey> privateKey, std::unique_ptr<CKO_PublicKey> publicKey,
                                     const BundleFields& fields) const;
    CKO_Data* AddDataObject(const std::uint8_t* aid, std::size_t aidLength, const DataObjectFields& fields) const;
    // Into the application's key pair with that CKA_ID, with that ID.
    bool AddCertificateToBundle(const std::uint8_t* aid, std::size_t aidLength, const CKO_Certificate& certificate,
                                const std::vector<std::uint8_t>& id) const;

    // Key pairs.
    CKO_KeyCert_Bundle* FindBundleById(const std::uint8_t* id, std::size_t length) const;
    CKO_KeyCert_Bundle* FindBundleByLabel(const std::uint8_t* label, std::size_t length) const;
    CKO_KeyCert_Bundle* FindBundleByHandle(CK_OBJECT_HANDLE handle) const;
    CKO_KeyCert_Bundle* FindBundleByCertificateLabel(const std::uint8_t* label, std::size_t length) const;
    CKO_KeyCert_Bundle* FindBundleByPublicKey(const std::uint8_t* data, std::size_t length, bool onlyWithSlots) const;
    // The file of the certificate or open certificate slot with the label.
    std::uint16_t GetCertificateRefId(const std::uint8_t* label, std::size_t length) const;

    // Certificates: of key pairs (with or without a value), or stand-alone.
    CKO_Certificate* FindBundleCertificate(CK_OBJECT_HANDLE handle) const;
    CKO_Certificate* FindCertificateByHandle(CK_OBJECT_HANDLE handle) const;
    bool IsBundleCertificate(CK_OBJECT_HANDLE handle) const { return FindBundleCertificate(handle) != nullptr; }
    bool IsStoreCertificate(CK_OBJECT_HANDLE handle) const { return FindCertificateByHandle(handle) != nullptr; }
    // Removes the stand-alone certificate; false when no store has it.
    bool RemoveCertificate(CK_OBJECT_HANDLE handle) const;
    // The places where CA certificates are expected, by their whole label.
    bool HasCertEntry(const std::uint8_t* label, std::size_t length) const;
    // The place has no certificate yet.
    bool IsCertEntryFree(const std::uint8_t* label, std::size_t length) const;
    std::optional<CertEntry> FindCertEntry(const std::uint8_t* label, std::size_t length, bool onlyFree) const;
    // A new CA certificate at the place with the label, free or taken, filed
    // in the store that holds the place; none without a value or a place.
    CKO_Certificate* CreateCertificateObject(const std::uint8_t* der, std::size_t derLength, const std::uint8_t* label,
                                             std::size_t labelLength) const;

    // Object attributes and key capabilities by handle.
    bool IsPrivateObject(CK_OBJECT_HANDLE handle) const;
    bool CanKeySign(CK_OBJECT_HANDLE handle) const;
    bool CanKeySignRecover(CK_OBJECT_HANDLE handle) const;
    bool CanKeyDecrypt(CK_OBJECT_HANDLE handle) const;
    bool CanKeyDerive(CK_OBJECT_HANDLE handle) const;
    bool CanKeyEncrypt(CK_OBJECT_HANDLE handle) const;
    bool IsPrivateKey(CK_OBJECT_HANDLE handle) const;
    bool IsDecipherKey(CK_OBJECT_HANDLE handle) const;
    bool IsSessionSecretKey(CK_OBJECT_HANDLE handle) const;
    bool CanKeyVerify(CK_OBJECT_HANDLE handle) const;
    bool CanKeyVerifyRecover(CK_OBJECT_HANDLE handle) const;
    bool IsPublicKey(CK_OBJECT_HANDLE handle) const;
    bool IsMechanismAllowedForKey(CK_OBJECT_HANDLE handle, CK_MECHANISM_TYPE mechanism) const;
    // Key data: the size in bytes (stores, then the session secret keys),
    // the signature padding mode (kHostPadsSignature when none), the public
    // key's parts, curve code and card public-key reference.
    CK_ULONG GetKeyLength(CK_OBJECT_HANDLE handle) const;
    std::uint32_t GetKeyPaddingMode(CK_OBJECT_HANDLE handle) const;
    bool GetPublicKeyParts(CK_OBJECT_HANDLE handle, std::vector<std::uint8_t>& first,
                           std::vector<std::uint8_t>& second) const;
    std::uint8_t GetPublicKeyCurveId(CK_OBJECT_HANDLE handle) const;
    std::uint8_t GetPublicKeyRef(CK_OBJECT_HANDLE handle) const;
    // Some key pair's private key needs its PIN for every use.
    bool HasAlwaysAuthenticateKey() const;

private:
    // The first answer of ask(store) over the stores that converts to true;
    // the answer type's default when none does.
    template <class Ask>
    auto FirstOfStores(Ask ask) const -> decltype(ask(std::declval<ApplicationStore&>()));
    // CKR_OBJECT_HANDLE_INVALID without an object, CKR_USER_NOT_LOGGED_IN
    // for a private one without a logged-in user, else CKR_OK.
    CK_RV CheckAccess(const CKO_Object* object, bool userLoggedIn) const;
    // The session secret key with the handle that the view shows; null when none.
    CKO_SecretKey* FindSecretKey(CK_OBJECT_HANDLE handle) const;
    bool Shows(const CKO_SecretKey& key) const { return !shown_ || shown_(key); }

    const ApplicationStoreList& stores_;
    const VendorObjectList& vendorObjects_;
    const SecretKeyList& sessionSecretKeys_;
    SecretKeyFilter shown_;
};
