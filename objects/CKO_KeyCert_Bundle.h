// A key pair of a card application with its certificates and the CKA_ID
// they share, and the card files that wait for further certificates of the
// pair. Its AID (where it lives) is the application of its keys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/CKO_Certificate.h"
#include "objects/CKO_PrivateKey.h"
#include "objects/CKO_PublicKey.h"
#include "objects/CertificateSlot.h"
#include "objects/ZEMA_FileInfo.h"

struct BundleFields {
    // How many certificates the key's profile entry allows; with 1 a new
    // certificate replaces the one held.
    std::uint32_t certificateLimit = 1;
    std::vector<std::uint8_t> id;
    // The position of the application profile's key entry the pair was built
    // from, counted from 1.
    std::uint16_t keyEntryIndex = 0;
    // The pair's record in the key and certificate files of ZEMA 4.0 cards.
    std::uint16_t recordNumber = 0;
};

class CKO_KeyCert_Bundle : public ZEMA_FileInfo {
public:
    static constexpr std::size_t kCertificateSlotCount = 10;
    // The key type of a bundle without keys.
    static constexpr CK_KEY_TYPE kNoKeyType = 0x80000000;

    // Takes over both keys (either may be null); the AID is that of the
    // private key, else of the public key.
    CKO_KeyCert_Bundle(std::unique_ptr<CKO_PrivateKey> privateKey, std::unique_ptr<CKO_PublicKey> publicKey,
                       const BundleFields& fields);

    // Keys.
    CKO_PrivateKey* GetPrivateKey() const { return privateKey_.get(); }
    CKO_PublicKey* GetPublicKey() const { return publicKey_.get(); }
    bool HasPrivateKey() const { return privateKey_ != nullptr; }
    bool HasPublicKey() const { return publicKey_ != nullptr; }
    // 0 when there is no such key.
    CK_OBJECT_HANDLE GetPrivateKeyHandle() const;
    CK_OBJECT_HANDLE GetPublicKeyHandle() const;
    bool IsPublicKeyHandle(CK_OBJECT_HANDLE handle) const;
    bool IsPrivateKeyHandle(CK_OBJECT_HANDLE handle) const;
    void SetPrivateKey(std::unique_ptr<CKO_PrivateKey> key) { privateKey_ = std::move(key); }
    void SetPublicKey(std::unique_ptr<CKO_PublicKey> key) { publicKey_ = std::move(key); }
    void DeletePrivateKey() { privateKey_.reset(); }
    void DeletePublicKey() { publicKey_.reset(); }
    // Hands the key over and leaves none.
    std::unique_ptr<CKO_PrivateKey> TakePrivateKey() { return std::move(privateKey_); }
    std::unique_ptr<CKO_PublicKey> TakePublicKey() { return std::move(publicKey_); }
    // CKA_KEY_TYPE of the private key, else of the public key, else kNoKeyType.
    CK_KEY_TYPE GetKeyType() const;
    // The private key's card key reference; without one the public key's
    // key reference, or its card public-key reference when that is 0xFF; 0
    // without keys.
    std::uint8_t GetKeyReference() const;
    std::uint16_t GetKeyEntryIndex() const { return keyEntryIndex_; }
    std::uint16_t GetRecordNumber() const { return recordNumber_; }
    // The file identifier of the key-information file of the bundle's
    // application; 0 for an application without one.
    std::uint16_t GetKeyInfoFid() const;

    // ID.
    std::size_t GetIdLength() const { return id_.size(); }
    std::vector<std::uint8_t> CopyId() const { return id_; }
    // Same length and bytes; false without an ID.
    bool IdEquals(const std::uint8_t* bytes, std::size_t length) const;
    // Replaces the ID and gives both keys the same.
    void SetId(const std::vector<std::uint8_t>& id);

    // Certificates, in the order added.
    std::size_t GetCertificateCount() const { return certificates_.size(); }
    const std::vector<std::unique_ptr<CKO_Certificate>>& Certificates() const { return certificates_; }
    // A copy with its own ID, resp. with the given one, under the limit: at
    // the limit, a limit of 1 replaces the certificate held and any other
    // limit adds nothing (false).
    bool AddCertificate(const CKO_Certificate& certificate);
    // Whether one more certificate would be kept (under the limit, or a
    // limit of 1, whose new certificate replaces the one held).
    bool CanTakeCertificate() const { return certificates_.size() < certificateLimit_ || certificateLimit_ == 1; }
    bool AddCertificateWithId(const CKO_Certificate& certificate, const std::vector<std::uint8_t>& id);
    // Removes the certificate with the handle; the new count.
    std::size_t RemoveCertificate(CK_OBJECT_HANDLE handle);
    CKO_Certificate* FindCertificateByHandle(CK_OBJECT_HANDLE handle) const;
    bool HasCertificateHandle(CK_OBJECT_HANDLE handle) const { return FindCertificateByHandle(handle) != nullptr; }
    // Every certificate, those without a value included.
    std::vector<CK_OBJECT_HANDLE> ListCertificateHandles() const;
    // The value length of the certificate with the handle; 0 for anything else.
    std::size_t GetCertificateValueLength(CK_OBJECT_HANDLE handle) const;

    // Certificate slots. A label is read up to its first zero byte; one
    // longer than CertificateSlot::kMaxLabel is not stored, nor is a slot
    // beyond the tenth (false).
    bool StoreCertificateSlot(std::uint16_t fid, const std::uint8_t* label, std::size_t length);
    bool AddCertificateSlot(std::uint16_t fid, const char* label);
    bool HasCertificateSlots() const;
    std::array<CertificateSlot, kCertificateSlotCount>& CertificateSlots() { return slots_; }
    const std::array<CertificateSlot, kCertificateSlotCount>& CertificateSlots() const { return slots_; }

    // Labels. The file identifier of the first certificate with a value and
    // that label, else of the first open slot whose label is the given one
    // read up to its first zero byte; 0xFFFF when none.
    std::uint16_t FindCertificateFidByLabel(const std::uint8_t* label, std::size_t length) const;
    bool HasCertificateLabel(const std::uint8_t* label, std::size_t length) const {
        return FindCertificateFidByLabel(label, length) != 0xFFFF;
    }
    // The private key's label (else the public key's) is the given one, or
    // a certificate or open slot has it.
    bool MatchesLabel(const std::uint8_t* label, std::size_t length) const;

    // Handles: the private key, the public key, or a certificate with a value.
    bool ContainsHandle(CK_OBJECT_HANDLE handle) const { return FindObject(handle) != nullptr; }
    CKO_Object* FindObject(CK_OBJECT_HANDLE handle) const;
    bool IsPrivateObject(CK_OBJECT_HANDLE handle) const;
    bool PrivateKeyAlwaysAuthenticate() const { return privateKey_ && privateKey_->IsAlwaysAuthenticate(); }

    // Templates: whether the key matches (a private object only when private
    // objects are visible), and the matching certificates with a value.
    bool PrivateKeyMatchesTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible) const;
    bool PublicKeyMatchesTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible) const;
    std::vector<CK_OBJECT_HANDLE> FindCertificatesByTemplate(const CK_ATTRIBUTE* entries, CK_ULONG count,
                                                             bool privateVisible) const;
    // On the object with the handle (see GetAttributeValues, SetAttributeValues);
    // CKR_OBJECT_HANDLE_INVALID when the bundle does not contain it.
    CK_RV GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count) const;
    CK_RV SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count);

private:
    bool AddCertificateCopy(std::unique_ptr<CKO_Certificate> copy);

    std::unique_ptr<CKO_PrivateKey> privateKey_;
    std::unique_ptr<CKO_PublicKey> publicKey_;
    std::vector<std::unique_ptr<CKO_Certificate>> certificates_;
    std::uint32_t certificateLimit_;
    std::vector<std::uint8_t> id_;
    std::uint16_t keyEntryIndex_;
    std::uint16_t recordNumber_;
    std::array<CertificateSlot, kCertificateSlotCount> slots_;
};
