// The objects a token shows, as the token slot holds them: its application
// stores, its vendor-information objects and the secret keys made by key
// derivation. A view, made for one call from the slot's lists; it owns
// nothing and keeps no pointer beyond the call.
//
// The Cryptoki object calls end here once the slot has checked the session:
//   C_FindObjectsInit    CollectObjectHandles, then the session's cursor
//   C_GetAttributeValue  GetAttributeValue
//   C_SetAttributeValue  SetAttributeValue
//   C_GetObjectSize      GetObjectSize
// userLoggedIn is whether a normal user is logged in on the calling session.
// A private object answers CKR_USER_NOT_LOGGED_IN to a session without one.
#pragma once

#include <memory>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/ApplicationStore.h"
#include "objects/CKO_SecretKey.h"
#include "objects/CKO_Vendor.h"

using ApplicationStoreList = std::vector<std::unique_ptr<ApplicationStore>>;
using VendorObjectList = std::vector<std::unique_ptr<CKO_Vendor>>;
using SecretKeyList = std::vector<std::unique_ptr<CKO_SecretKey>>;

class TokenObjects {
public:
    TokenObjects(const ApplicationStoreList& stores, const VendorObjectList& vendorObjects,
                 const SecretKeyList& sessionSecretKeys)
        : stores_(stores), vendorObjects_(vendorObjects), sessionSecretKeys_(sessionSecretKeys) {}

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

    // Answers the template from the object with the handle (GetAttributeValues).
    CK_RV GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count, bool userLoggedIn) const;
    // Changes the label of a store object in memory (SetAttributeValues);
    // vendor objects and session secret keys cannot be changed
    // (CKR_OBJECT_HANDLE_INVALID).
    CK_RV SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count,
                            bool userLoggedIn) const;
    // The value length of a store's certificate or data object, 0 for its
    // keys; of the token's own objects (vendor information, derived keys)
    // the length of their CKA_VALUE.
    CK_RV GetObjectSize(CK_OBJECT_HANDLE handle, CK_ULONG* size, bool userLoggedIn) const;

private:
    // The store that holds the handle first; null when none.
    ApplicationStore* FindStore(CK_OBJECT_HANDLE handle) const;
    // CKR_OBJECT_HANDLE_INVALID without an object, CKR_USER_NOT_LOGGED_IN
    // for a private one without a logged-in user, else CKR_OK.
    CK_RV CheckAccess(const CKO_Object* object, bool userLoggedIn) const;

    const ApplicationStoreList& stores_;
    const VendorObjectList& vendorObjects_;
    const SecretKeyList& sessionSecretKeys_;
};
