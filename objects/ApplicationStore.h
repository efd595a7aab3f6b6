// The objects of one card application on a token: its key bundles, its data
// objects and the certificates that belong to no key pair (the CA
// certificates), with the places on the card where CA certificates are
// expected. Lists keep the order in which objects were added; lookups take
// the first hit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "objects/CKO_Certificate.h"
#include "objects/CKO_Data.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/CertEntry.h"

// What the lazy object loader keeps per store; the store only holds it.
struct StoreLoadState {
    bool allKeysLoaded = false;
    bool keyInfoScanned = false;
    bool caCertificatesLoaded = false;
    // Keys still to be loaded, by key index: the code of their key-information record.
    std::map<std::uint32_t, std::uint32_t> pendingKeys;
    std::map<std::uint32_t, std::uint32_t> rsaKeys;
    // Pending keys that do not match the current search template.
    std::map<std::uint32_t, std::uint32_t> unmatchedKeys;
    // Keys a loading pass has gone through; a later pass leaves them alone.
    std::set<std::uint32_t> visitedKeys;
};

class ApplicationStore {
public:
    static constexpr std::size_t kCaEntryCount = 8;

    ApplicationStore(const std::uint8_t* aid, std::size_t aidLength, std::uint16_t applicationNumber);
    ApplicationStore(const ApplicationStore&) = delete;
    ApplicationStore& operator=(const ApplicationStore&) = delete;

    std::uint16_t GetApplicationNumber() const { return applicationNumber_; }
    const std::vector<std::uint8_t>& Aid() const { return aid_; }
    std::size_t GetAidLength() const { return aid_.size(); }
    std::vector<std::uint8_t> CopyAid() const { return aid_; }
    StoreLoadState& LoadState() { return loadState_; }

    // Contents.
    CKO_KeyCert_Bundle* AddBundle(std::unique_ptr<CKO_PrivateKey> privateKey, std::unique_ptr<CKO_PublicKey> publicKey,
                                  const BundleFields& fields);
    // A copy (same handle) into the stand-alone certificates; nothing for null.
    void AddCertificate(const CKO_Certificate* certificate);
    // Replaces the stand-alone certificate with the same handle by a copy;
    // false when there is none.
    bool ReplaceCertificate(const CKO_Certificate& certificate);
    void RemoveCertificate(CK_OBJECT_HANDLE handle);
    // Into the first entry that is not present; with all eight present the
    // entry is dropped (false).
    bool AddCaCertificateEntry(const CertEntry& entry);
    CKO_Data* AddDataObject(const DataObjectFields& fields);
    void RemoveDataObject(CK_OBJECT_HANDLE handle);
    // Every object, CA entry and what the loader kept of the store goes: the
    // store is as the token made it, for the application to be read again.
    void Clear();
    const std::vector<std::unique_ptr<CKO_KeyCert_Bundle>>& Bundles() const { return bundles_; }
    const std::vector<std::unique_ptr<CKO_Data>>& DataObjects() const { return dataObjects_; }
    const std::vector<std::unique_ptr<CKO_Certificate>>& Certificates() const { return certificates_; }
    const std::array<CertEntry, kCaEntryCount>& CaCertificateEntries() const { return caEntries_; }

    // Bundles. An empty or null ID or label finds nothing.
    CKO_KeyCert_Bundle* FindBundleById(const std::uint8_t* id, std::size_t length) const;
    CKO_KeyCert_Bundle* FindBundleByLabel(const std::uint8_t* label, std::size_t length) const;
    CKO_KeyCert_Bundle* FindBundleByCertificateLabel(const std::uint8_t* label, std::size_t length) const;
    CKO_KeyCert_Bundle* FindBundleByHandle(CK_OBJECT_HANDLE handle) const;
    // The first bundle (with an open certificate slot when onlyWithSlots)
    // whose public key is in the given data: an RSA modulus found at one of
    // the offsets 0 to 24, or an EC raw point of the same length and bytes.
    CKO_KeyCert_Bundle* FindBundleByPublicKey(const std::uint8_t* data, std::size_t length, bool onlyWithSlots) const;

    // Any object: a bundle's key or certificate with a value, a data object,
    // a stand-alone certificate.
    CKO_Object* FindObject(CK_OBJECT_HANDLE handle) const;
    bool ContainsHandle(CK_OBJECT_HANDLE handle) const { return FindObject(handle) != nullptr; }
    // How many of those objects have the handle: more than one when two
    // objects share it.
    std::size_t CountObjects(CK_OBJECT_HANDLE handle) const;
    bool IsPrivateObject(CK_OBJECT_HANDLE handle) const;

    // Keys by handle; false, 0 or kHostPadsSignature when no such key.
    bool IsPrivateKeyHandle(CK_OBJECT_HANDLE handle) const { return FindPrivateKey(handle) != nullptr; }
    bool IsPublicKeyHandle(CK_OBJECT_HANDLE handle) const { return FindPublicKey(handle) != nullptr; }
    bool IsBundleCertificateHandle(CK_OBJECT_HANDLE handle) const { return FindBundleCertificate(handle) != nullptr; }
    CKO_PrivateKey* FindPrivateKey(CK_OBJECT_HANDLE handle) const;
    CKO_PublicKey* FindPublicKey(CK_OBJECT_HANDLE handle) const;
    bool PrivateKeyCanSign(CK_OBJECT_HANDLE handle) const;
    bool PrivateKeyCanSignRecover(CK_OBJECT_HANDLE handle) const;
    bool PrivateKeyCanDecrypt(CK_OBJECT_HANDLE handle) const;
    bool IsDecipherPrivateKey(CK_OBJECT_HANDLE handle) const { return PrivateKeyCanDecrypt(handle); }
    bool PrivateKeyCanDerive(CK_OBJECT_HANDLE handle) const;
    bool PublicKeyCanVerify(CK_OBJECT_HANDLE handle) const;
    bool PublicKeyCanVerifyRecover(CK_OBJECT_HANDLE handle) const;
    bool PublicKeyCanEncrypt(CK_OBJECT_HANDLE handle) const;
    // Of the public key with the handle, else of the private key with it.
    bool KeyAllowsMechanism(CK_OBJECT_HANDLE handle, CK_MECHANISM_TYPE mechanism) const;
    std::uint32_t GetKeySize(CK_OBJECT_HANDLE handle) const;
    std::uint32_t GetSignaturePadding(CK_OBJECT_HANDLE handle) const;
    bool HasAlwaysAuthenticateKey() const;
    // The public key's RSA modulus and exponent, or the X and Y halves of an
    // EC point 04 || X || Y; false (both empty) for a point of another form.
    bool GetPublicKeyComponents(CK_OBJECT_HANDLE handle, std::vector<std::uint8_t>& first,
                                std::vector<std::uint8_t>& second) const;
    // The curve code and the card public-key reference of an EC public key; 0
    // for any other key.
    std::uint8_t GetPublicKeyCurve(CK_OBJECT_HANDLE handle) const;
    std::uint8_t GetPublicKeyReference(CK_OBJECT_HANDLE handle) const;

    // Certificates: held by a bundle (with or without a value), or stand-alone.
    CKO_Certificate* FindBundleCertificate(CK_OBJECT_HANDLE handle) const;
    CKO_Certificate* FindCertificateByHandle(CK_OBJECT_HANDLE handle) const;
    bool HasCertificateHandle(CK_OBJECT_HANDLE handle) const { return FindCertificateByHandle(handle) != nullptr; }
    CKO_Certificate* FindCertificateByLabel(const std::uint8_t* label, std::size_t length) const;
    bool HasCertificateLabel(const std::uint8_t* label, std::size_t length) const {
        return FindCertificateByLabel(label, length) != nullptr;
    }
    CKO_Data* FindDataObject(CK_OBJECT_HANDLE handle) const;

    // CA entries whose whole label is the given one.
    std::optional<CertEntry> FindCaCertificateEntry(const std::uint8_t* label, std::size_t length) const;
    bool HasCaCertificateEntry(const std::uint8_t* label, std::size_t length) const {
        return FindCaCertificateEntry(label, length).has_value();
    }
    // An entry has the label and no stand-alone certificate has it yet.
    bool HasUnloadedCaCertificate(const std::uint8_t* label, std::size_t length) const;

    // Listings: per bundle its public key, its private key and every
    // certificate (valueless ones included); then the stand-alone
    // certificates; then the data objects. The public listing leaves out
    // private objects.
    std::vector<CK_OBJECT_HANDLE> ListAllHandles() const { return ListHandles(true); }
    std::vector<CK_OBJECT_HANDLE> ListPublicHandles() const { return ListHandles(false); }
    // The handles of the objects that match the template: an empty template
    // lists (above); otherwise the matching stand-alone certificates, data
    // objects, and per bundle its public key, private key and certificates
    // with a value. Private objects only when visible. A CKA_CLASS entry that
    // cannot be read gives CKR_ATTRIBUTE_VALUE_INVALID.
    CK_RV FindHandles(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible,
                      std::vector<CK_OBJECT_HANDLE>& found) const;

    // Attribute access on the object with the handle; CKR_OBJECT_HANDLE_INVALID
    // when the store has none. Stand-alone certificates cannot be changed.
    CK_RV GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count) const;
    CK_RV SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count);
    // The value length of a certificate or data object; 0 for a key.
    CK_ULONG GetObjectSize(CK_OBJECT_HANDLE handle) const;

private:
    std::vector<CK_OBJECT_HANDLE> ListHandles(bool privateVisible) const;
    template <class Flag>
    bool PrivateKeyFlag(CK_OBJECT_HANDLE handle, Flag flag) const;
    template <class Flag>
    bool PublicKeyFlag(CK_OBJECT_HANDLE handle, Flag flag) const;
    // The public key with the handle, else the private key with it.
    const CKO_Key* FindKey(CK_OBJECT_HANDLE handle) const;

    std::uint16_t applicationNumber_;
    std::vector<std::uint8_t> aid_;
    std::vector<std::unique_ptr<CKO_KeyCert_Bundle>> bundles_;
    std::vector<std::unique_ptr<CKO_Data>> dataObjects_;
    std::vector<std::unique_ptr<CKO_Certificate>> certificates_;
    std::array<CertEntry, kCaEntryCount> caEntries_;
    StoreLoadState loadState_;
};
