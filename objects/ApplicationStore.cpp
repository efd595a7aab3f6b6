/*
 * Owns every object of one application: bundles hold their own keys and certificates, while data
 * objects and stand-alone certificates are held directly, each through a unique_ptr, so a returned
 * raw pointer lives until that object is removed, replaced or cleared. All lookups scan linearly
 * in insertion order and return the first hit. Key queries go through FindPrivateKey or
 * FindPublicKey and then call one member of the found key. FindObject and FindHandles search
 * bundles, data objects and stand-alone certificates, and Clear also resets the loader's state so
 * the application can be read again.
 */
#include "objects/ApplicationStore.h"

#include <algorithm>
#include <cstring>

#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/ObjectBytes.h"
#include "objects/ObjectLists.h"
#include "objects/ObjectTemplate.h"
#include "objects/TemplateReader.h"

namespace {

// The offsets at which an RSA modulus is looked for inside given data.
constexpr std::size_t kMaxModulusOffset = 24;

// Slides the modulus over the data, stopping at offset 24 or where the modulus would run past the
// end. For example, a 256-byte modulus in 270 bytes of data is compared at offsets 0 to 14 only.
// An empty modulus is refused first, because a zero-length memcmp would match any data.
bool RsaModulusIn(const CKO_RSAPublicKey& key, const std::uint8_t* data, std::size_t length) {
    const std::vector<std::uint8_t>& modulus = key.Modulus();
    if (modulus.empty()) return false;
    for (std::size_t offset = 0; offset <= kMaxModulusOffset && offset + modulus.size() <= length; ++offset)
        if (std::memcmp(data + offset, modulus.data(), modulus.size()) == 0) return true;
    return false;
}

// Unlike the RSA search, the data must be exactly the point that CopyPoint(true) gives, with the
// same length and the same bytes.
bool EcPointIs(const CKO_ECPublicKey& key, const std::uint8_t* data, std::size_t length) {
    return BytesEqual(key.CopyPoint(true), data, length);
}

}  // namespace

// A null aid gives an empty AID whatever aidLength says, since the range is then aid to aid.
ApplicationStore::ApplicationStore(const std::uint8_t* aid, std::size_t aidLength, std::uint16_t applicationNumber)
    : applicationNumber_(applicationNumber), aid_(aid, aid != nullptr ? aid + aidLength : aid) {}

// The bundle takes ownership of both keys. The returned pointer stays valid when the vector grows,
// because only the unique_ptr moves, not the bundle.
CKO_KeyCert_Bundle* ApplicationStore::AddBundle(std::unique_ptr<CKO_PrivateKey> privateKey,
                                                std::unique_ptr<CKO_PublicKey> publicKey, const BundleFields& fields) {
    bundles_.push_back(std::make_unique<CKO_KeyCert_Bundle>(std::move(privateKey), std::move(publicKey), fields));
    return bundles_.back().get();
}

// The certificate is copied, handle included, so the caller keeps ownership of its own object.
void ApplicationStore::AddCertificate(const CKO_Certificate* certificate) {
    if (certificate != nullptr) certificates_.push_back(std::make_unique<CKO_Certificate>(*certificate));
}

bool ApplicationStore::ReplaceCertificate(const CKO_Certificate& certificate) {
    for (auto& held : certificates_)
        if (held->GetHandle() == certificate.GetHandle()) {
            // The old certificate is destroyed here, so any pointer to it taken earlier from a
            // Find call no longer points to a live object.
            held = std::make_unique<CKO_Certificate>(certificate);
            return true;
        }
    return false;
}

void ApplicationStore::RemoveCertificate(CK_OBJECT_HANDLE handle) { RemoveByHandle(certificates_, handle); }

bool ApplicationStore::AddCaCertificateEntry(const CertEntry& entry) {
    // A slot is free when its present flag is false. An entry passed in with present unset
    // therefore fills a slot that still counts as free and can be overwritten by the next add.
    const auto free = std::find_if(caEntries_.begin(), caEntries_.end(), [](const CertEntry& e) { return !e.present; });
    if (free == caEntries_.end()) return false;
    *free = entry;
    return true;
}

CKO_Data* ApplicationStore::AddDataObject(const DataObjectFields& fields) {
    dataObjects_.push_back(std::make_unique<CKO_Data>(fields));
    return dataObjects_.back().get();
}

void ApplicationStore::RemoveDataObject(CK_OBJECT_HANDLE handle) { RemoveByHandle(dataObjects_, handle); }

void ApplicationStore::Clear() {
    bundles_.clear();
    dataObjects_.clear();
    certificates_.clear();
    caEntries_.fill(CertEntry());
    // Resetting the load state clears the pending, unmatched and visited key sets, so the next
    // loading pass scans the application's key information again from the start.
    loadState_ = StoreLoadState();
}

CKO_KeyCert_Bundle* ApplicationStore::FindBundleById(const std::uint8_t* id, std::size_t length) const {
    for (const auto& bundle : bundles_)
        if (bundle->IdEquals(id, length)) return bundle.get();
    return nullptr;
}

CKO_KeyCert_Bundle* ApplicationStore::FindBundleByLabel(const std::uint8_t* label, std::size_t length) const {
    if (label == nullptr || length == 0) return nullptr;
    for (const auto& bundle : bundles_)
        if (bundle->MatchesLabel(label, length)) return bundle.get();
    return nullptr;
}

CKO_KeyCert_Bundle* ApplicationStore::FindBundleByCertificateLabel(const std::uint8_t* label,
                                                                   std::size_t length) const {
    if (label == nullptr || length == 0) return nullptr;
    for (const auto& bundle : bundles_)
        if (bundle->HasCertificateLabel(label, length)) return bundle.get();
    return nullptr;
}

CKO_KeyCert_Bundle* ApplicationStore::FindBundleByHandle(CK_OBJECT_HANDLE handle) const {
    for (const auto& bundle : bundles_)
        if (bundle->ContainsHandle(handle)) return bundle.get();
    return nullptr;
}

CKO_KeyCert_Bundle* ApplicationStore::FindBundleByPublicKey(const std::uint8_t* data, std::size_t length,
                                                            bool onlyWithSlots) const {
    // Bundles without a public key are skipped. A public key that is neither RSA nor EC can never
    // match, because each check needs its dynamic_cast to succeed.
    if (data == nullptr || length == 0) return nullptr;
    for (const auto& bundle : bundles_) {
        if ((onlyWithSlots && !bundle->HasCertificateSlots()) || !bundle->HasPublicKey()) continue;
        const CKO_PublicKey* key = bundle->GetPublicKey();
        if (const auto* rsa = dynamic_cast<const CKO_RSAPublicKey*>(key); rsa && RsaModulusIn(*rsa, data, length))
            return bundle.get();
        if (const auto* ec = dynamic_cast<const CKO_ECPublicKey*>(key); ec && EcPointIs(*ec, data, length))
            return bundle.get();
    }
    return nullptr;
}

// When two objects share a handle, the bundle's object wins over a data object, and a data object
// wins over a stand-alone certificate. CountObjects is how such a clash is detected.
CKO_Object* ApplicationStore::FindObject(CK_OBJECT_HANDLE handle) const {
    for (const auto& bundle : bundles_)
        if (CKO_Object* object = bundle->FindObject(handle)) return object;
    if (CKO_Data* data = FindByHandle(dataObjects_, handle)) return data;
    return FindByHandle(certificates_, handle);
}

std::size_t ApplicationStore::CountObjects(CK_OBJECT_HANDLE handle) const {
    std::size_t count = 0;
    for (const auto& bundle : bundles_) {
        if (bundle->IsPrivateKeyHandle(handle)) ++count;
        if (bundle->IsPublicKeyHandle(handle)) ++count;
        // A bundle certificate with an empty value is not counted here, while every data object
        // and stand-alone certificate with the handle is counted.
        for (const auto& certificate : bundle->Certificates())
            if (certificate->GetHandle() == handle && !certificate->IsValueEmpty()) ++count;
    }
    for (const auto& data : dataObjects_) count += data->GetHandle() == handle ? 1 : 0;
    for (const auto& certificate : certificates_) count += certificate->GetHandle() == handle ? 1 : 0;
    return count;
}

bool ApplicationStore::IsPrivateObject(CK_OBJECT_HANDLE handle) const {
    const CKO_Object* object = FindObject(handle);
    return object != nullptr && object->IsPrivate();
}

CKO_PrivateKey* ApplicationStore::FindPrivateKey(CK_OBJECT_HANDLE handle) const {
    for (const auto& bundle : bundles_)
        if (bundle->IsPrivateKeyHandle(handle)) return bundle->GetPrivateKey();
    return nullptr;
}

CKO_PublicKey* ApplicationStore::FindPublicKey(CK_OBJECT_HANDLE handle) const {
    for (const auto& bundle : bundles_)
        if (bundle->IsPublicKeyHandle(handle)) return bundle->GetPublicKey();
    return nullptr;
}

// flag is a pointer to a const member function of the key. It is called only when a private key
// with the handle exists, so an unknown handle gives false.
template <class Flag>
bool ApplicationStore::PrivateKeyFlag(CK_OBJECT_HANDLE handle, Flag flag) const {
    const CKO_PrivateKey* key = FindPrivateKey(handle);
    return key != nullptr && (key->*flag)();
}

template <class Flag>
bool ApplicationStore::PublicKeyFlag(CK_OBJECT_HANDLE handle, Flag flag) const {
    const CKO_PublicKey* key = FindPublicKey(handle);
    return key != nullptr && (key->*flag)();
}

bool ApplicationStore::PrivateKeyCanSign(CK_OBJECT_HANDLE handle) const {
    return PrivateKeyFlag(handle, &CKO_PrivateKey::CanSign);
}

bool ApplicationStore::PrivateKeyCanSignRecover(CK_OBJECT_HANDLE handle) const {
    return PrivateKeyFlag(handle, &CKO_PrivateKey::CanSignRecover);
}

bool ApplicationStore::PrivateKeyCanDecrypt(CK_OBJECT_HANDLE handle) const {
    return PrivateKeyFlag(handle, &CKO_PrivateKey::CanDecrypt);
}

bool ApplicationStore::PrivateKeyCanDerive(CK_OBJECT_HANDLE handle) const {
    return PrivateKeyFlag(handle, &CKO_PrivateKey::CanDerive);
}

bool ApplicationStore::PublicKeyCanVerify(CK_OBJECT_HANDLE handle) const {
    return PublicKeyFlag(handle, &CKO_PublicKey::CanVerify);
}

bool ApplicationStore::PublicKeyCanVerifyRecover(CK_OBJECT_HANDLE handle) const {
    return PublicKeyFlag(handle, &CKO_PublicKey::CanVerifyRecover);
}

bool ApplicationStore::PublicKeyCanEncrypt(CK_OBJECT_HANDLE handle) const {
    return PublicKeyFlag(handle, &CKO_PublicKey::CanEncrypt);
}

const CKO_Key* ApplicationStore::FindKey(CK_OBJECT_HANDLE handle) const {
    // The public key is tried first. A handle that somehow belonged to both a public and a private
    // key would therefore report the public key's mechanisms and size.
    if (const CKO_Key* key = FindPublicKey(handle)) return key;
    return FindPrivateKey(handle);
}

bool ApplicationStore::KeyAllowsMechanism(CK_OBJECT_HANDLE handle, CK_MECHANISM_TYPE mechanism) const {
    const CKO_Key* key = FindKey(handle);
    return key != nullptr && key->AllowsMechanism(mechanism);
}

std::uint32_t ApplicationStore::GetKeySize(CK_OBJECT_HANDLE handle) const {
    const CKO_Key* key = FindKey(handle);
    return key != nullptr ? key->GetKeySize() : 0;
}

std::uint32_t ApplicationStore::GetSignaturePadding(CK_OBJECT_HANDLE handle) const {
    const CKO_PrivateKey* key = FindPrivateKey(handle);
    // With no private key for the handle, the signature is left to the host to pad.
    return key != nullptr ? key->GetSignaturePadding() : kHostPadsSignature;
}

bool ApplicationStore::HasAlwaysAuthenticateKey() const {
    return std::any_of(bundles_.begin(), bundles_.end(),
                       [](const auto& bundle) { return bundle->PrivateKeyAlwaysAuthenticate(); });
}

// Both outputs are cleared first, so every false return leaves them empty, including for an
// unknown handle or a key of another type.
bool ApplicationStore::GetPublicKeyComponents(CK_OBJECT_HANDLE handle, std::vector<std::uint8_t>& first,
                                              std::vector<std::uint8_t>& second) const {
    first.clear();
    second.clear();
    const CKO_PublicKey* key = FindPublicKey(handle);
    if (const auto* rsa = dynamic_cast<const CKO_RSAPublicKey*>(key)) {
        first = rsa->CopyModulus();
        second = rsa->CopyExponent();
    } else if (const auto* ec = dynamic_cast<const CKO_ECPublicKey*>(key)) {
        // Only an uncompressed point 04 || X || Y with coordinates of equal
        // length is split.
        const std::vector<std::uint8_t> point = ec->CopyPoint(true);
        // For a P-256 point of 65 bytes, 64 bytes follow the 04, so half is 32: X is bytes 1 to 32
        // and Y is bytes 33 to 64. A point of 64 bytes leaves 63, an odd count, and is refused.
        if (point.size() < 3 || point[0] != 0x04 || (point.size() - 1) % 2 != 0) return false;
        const auto half = static_cast<std::ptrdiff_t>((point.size() - 1) / 2);
        first.assign(point.begin() + 1, point.begin() + 1 + half);
        second.assign(point.begin() + 1 + half, point.end());
    }
    // This also refuses an RSA key whose modulus or exponent is empty, and any handle that matched
    // no RSA or EC public key.
    if (first.empty() || second.empty()) {
        first.clear();
        second.clear();
        return false;
    }
    return true;
}

std::uint8_t ApplicationStore::GetPublicKeyCurve(CK_OBJECT_HANDLE handle) const {
    const auto* ec = dynamic_cast<const CKO_ECPublicKey*>(FindPublicKey(handle));
    // 0 is also the result when no public key has the handle.
    return ec != nullptr ? ec->GetCurveCode() : 0;
}

std::uint8_t ApplicationStore::GetPublicKeyReference(CK_OBJECT_HANDLE handle) const {
    const auto* ec = dynamic_cast<const CKO_ECPublicKey*>(FindPublicKey(handle));
    return ec != nullptr ? ec->GetKeyReference() : 0;
}

CKO_Certificate* ApplicationStore::FindBundleCertificate(CK_OBJECT_HANDLE handle) const {
    for (const auto& bundle : bundles_)
        if (CKO_Certificate* certificate = bundle->FindCertificateByHandle(handle)) return certificate;
    return nullptr;
}

CKO_Certificate* ApplicationStore::FindCertificateByHandle(CK_OBJECT_HANDLE handle) const {
    return FindByHandle(certificates_, handle);
}

CKO_Certificate* ApplicationStore::FindCertificateByLabel(const std::uint8_t* label, std::size_t length) const {
    for (const auto& certificate : certificates_)
        if (certificate->LabelEquals(label, length)) return certificate.get();
    return nullptr;
}

CKO_Data* ApplicationStore::FindDataObject(CK_OBJECT_HANDLE handle) const { return FindByHandle(dataObjects_, handle); }

std::optional<CertEntry> ApplicationStore::FindCaCertificateEntry(const std::uint8_t* label, std::size_t length) const {
    for (const auto& entry : caEntries_)
        if (entry.present && entry.LabelEquals(label, length)) return entry;
    return std::nullopt;
}

bool ApplicationStore::HasUnloadedCaCertificate(const std::uint8_t* label, std::size_t length) const {
    return HasCaCertificateEntry(label, length) && !HasCertificateLabel(label, length);
}

// Privacy is judged per object, so a bundle can show its public key and certificates while its
// private key is left out.
std::vector<CK_OBJECT_HANDLE> ApplicationStore::ListHandles(bool privateVisible) const {
    std::vector<CK_OBJECT_HANDLE> handles;
    const auto list = [&handles, privateVisible](const CKO_Object* object) {
        if (object != nullptr && (privateVisible || !object->IsPrivate())) handles.push_back(object->GetHandle());
    };
    for (const auto& bundle : bundles_) {
        list(bundle->GetPublicKey());
        list(bundle->GetPrivateKey());
        for (const auto& certificate : bundle->Certificates()) list(certificate.get());
    }
    for (const auto& certificate : certificates_) list(certificate.get());
    for (const auto& data : dataObjects_) list(data.get());
    return handles;
}

CK_RV ApplicationStore::FindHandles(const CK_ATTRIBUTE* entries, CK_ULONG count, bool privateVisible,
                                    std::vector<CK_OBJECT_HANDLE>& found) const {
    found.clear();
    // A null or empty template lists every visible object in listing order. The order in which
    // matches are collected below differs from that listing order.
    if (entries == nullptr || count == 0) {
        found = ListHandles(privateVisible);
        return CKR_OK;
    }
    CK_OBJECT_CLASS objectClass = 0;
    bool hasClass = false;
    // Only a template error from reading the class stops the search. A template without a class
    // leaves hasClass false, so every kind of object is tried.
    const CK_RV rv = GetLastTemplateClass(entries, count, objectClass, hasClass);
    if (rv != CKR_OK) return rv;
    // Every object is held against the whole template, CKA_CLASS included;
    // the class only spares looking at objects of other classes.
    const auto wanted = [hasClass, objectClass](CK_OBJECT_CLASS c) { return !hasClass || objectClass == c; };
    const auto add = [&](const CKO_Object* object) {
        if (object != nullptr && MatchTemplateVisible(*object, entries, count, privateVisible) == CKR_OK)
            found.push_back(object->GetHandle());
    };
    if (wanted(CKO_CERTIFICATE))
        for (const auto& certificate : certificates_) add(certificate.get());
    if (wanted(CKO_DATA))
        for (const auto& data : dataObjects_) add(data.get());
    for (const auto& bundle : bundles_) {
        if (wanted(CKO_PUBLIC_KEY)) add(bundle->GetPublicKey());
        if (wanted(CKO_PRIVATE_KEY)) add(bundle->GetPrivateKey());
        // The bundle matches its own certificates against the template and returns their handles,
        // so add is not used for them.
        if (wanted(CKO_CERTIFICATE)) {
            const std::vector<CK_OBJECT_HANDLE> certificates =
                bundle->FindCertificatesByTemplate(entries, count, privateVisible);
            found.insert(found.end(), certificates.begin(), certificates.end());
        }
    }
    return CKR_OK;
}

CK_RV ApplicationStore::GetAttributeValue(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries, CK_ULONG count) const {
    const CKO_Object* object = FindObject(handle);
    return object != nullptr ? GetAttributeValues(*object, entries, count) : CKR_OBJECT_HANDLE_INVALID;
}

// Bundle handles are delegated to the bundle, and data objects are changed in place. A stand-alone
// certificate falls through to CKR_OBJECT_HANDLE_INVALID even though FindObject would find it.
CK_RV ApplicationStore::SetAttributeValue(CK_OBJECT_HANDLE handle, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    for (const auto& bundle : bundles_)
        if (bundle->ContainsHandle(handle)) return bundle->SetAttributeValue(handle, entries, count);
    if (CKO_Data* data = FindDataObject(handle)) return SetAttributeValues(*data, entries, count);
    return CKR_OBJECT_HANDLE_INVALID;
}

CK_ULONG ApplicationStore::GetObjectSize(CK_OBJECT_HANDLE handle) const {
    // Any handle held by a bundle is answered by the bundle's certificate value length, keys
    // included. A handle the store does not hold gives 0.
    for (const auto& bundle : bundles_)
        if (bundle->ContainsHandle(handle)) return bundle->GetCertificateValueLength(handle);
    if (const CKO_Data* data = FindDataObject(handle)) return data->GetValueLength();
    const CKO_Certificate* certificate = FindCertificateByHandle(handle);
    return certificate != nullptr ? certificate->GetValueLength() : 0;
}
