/*
 * Keeps the token's objects, derived session keys, application profiles and mechanism records, and
 * removes them again. Derived keys sit in a list while their owners sit in a map keyed by handle;
 * adding and removing change both together, and a key without an owner entry counts as seen by
 * every application. Mechanisms and profiles are found by a linear search, and adding one whose
 * type or number is already present keeps the first. Clear drops everything, including the count
 * of keys made and the cached card generation.
 */
#include "token/TokenState.h"

#include <algorithm>
#include <utility>

#include "objects/CKO_Vendor.h"
#include "objects/ObjectLists.h"
#include "profiles/ProfileBuilders.h"

void TokenState::Clear() {
    stores_.clear();
    mechanisms_.clear();
    vendorObjects_.clear();
    sessionSecretKeys_.clear();
    sessionKeyOwners_.clear();
    // The count of keys made restarts here only; removing a key never lowers it.
    secretKeysMade_ = 0;
    profiles_.clear();
    generatedPairs_.clear();
    cardFlags_.allObjectsLoaded = false;
    cardFlags_.tokenObjectsLoaded = false;
    // Back to 0, so the next key-pair generation reads the card's generation again instead of
    // using the stored one.
    cardGeneration_ = 0;
}

// ---- Objects --------------------------------------------------------------------------

ApplicationStore& TokenState::AddApplicationStore(const std::uint8_t* aid, std::size_t length,
                                                  std::uint16_t applicationNumber) {
    stores_.push_back(std::make_unique<ApplicationStore>(aid, length, applicationNumber));
    return *stores_.back();
}

void TokenState::AddVendorObject(std::unique_ptr<CKO_Vendor> object) { vendorObjects_.push_back(std::move(object)); }

void TokenState::AddSessionSecretKey(std::unique_ptr<CKO_SecretKey> key, const SessionKeyOwner& owner) {
    // The owner is stored before the move, because key is empty once moved into the list and its
    // handle could no longer be read.
    sessionKeyOwners_[key->GetHandle()] = owner;
    sessionSecretKeys_.push_back(std::move(key));
    ++secretKeysMade_;
}

bool TokenState::RemoveSessionSecretKey(CK_OBJECT_HANDLE handle) {
    // The lookup comes first, so a handle the token lacks returns false and leaves the owner map
    // untouched.
    if (FindByHandle(sessionSecretKeys_, handle) == nullptr) return false;
    RemoveByHandle(sessionSecretKeys_, handle);
    sessionKeyOwners_.erase(handle);
    return true;
}

void TokenState::RemoveSessionKeysWhere(const std::function<bool(const CKO_SecretKey&, const SessionKeyOwner&)>& goes) {
    // erase hands back the next element, so the loop advances only on the keep path; a key with no
    // owner entry is always kept here.
    for (auto key = sessionSecretKeys_.begin(); key != sessionSecretKeys_.end();) {
        const auto owner = sessionKeyOwners_.find((*key)->GetHandle());
        if (owner == sessionKeyOwners_.end() || !goes(**key, owner->second)) {
            ++key;
            continue;
        }
        sessionKeyOwners_.erase(owner);
        key = sessionSecretKeys_.erase(key);
    }
}

void TokenState::RemoveSessionKeysOf(CK_SESSION_HANDLE session) {
    RemoveSessionKeysWhere([session](const CKO_SecretKey&, const SessionKeyOwner& owner) { return owner.session == session; });
}

void TokenState::RemovePrivateSessionKeysOf(CK_VOID_PTR application) {
    RemoveSessionKeysWhere([application](const CKO_SecretKey& key, const SessionKeyOwner& owner) {
        return key.IsPrivate() && owner.application == application;
    });
}

void TokenState::RemoveSessionKeys() {
    sessionSecretKeys_.clear();
    sessionKeyOwners_.clear();
}

TokenObjects TokenState::ObjectsSeenBy(CK_VOID_PTR application) const {
    // A key missing from the owner map passes the filter for every application, not only for the
    // one that made it.
    return TokenObjects(stores_, vendorObjects_, sessionSecretKeys_, [this, application](const CKO_SecretKey& key) {
        const auto owner = sessionKeyOwners_.find(key.GetHandle());
        return owner == sessionKeyOwners_.end() || owner->second.application == application;
    });
}

bool TokenState::HasDataObjectStore() const {
    return Objects().FindApplicationStore(kDataObjectApplication.bytes, kDataObjectApplication.length) != nullptr;
}

bool TokenState::ForgetApplication(const std::vector<std::uint8_t>& aid) {
    ApplicationStore* store = Objects().FindApplicationStore(aid.data(), aid.size());
    if (store == nullptr) return false;
    // Both length and bytes must match; std::equal alone would accept a shorter aid that is a
    // prefix of the data-object one.
    const bool dataObjects = aid.size() == kDataObjectApplication.length &&
                             std::equal(aid.begin(), aid.end(), kDataObjectApplication.bytes);
    // The store of an application with no profile stays as it is, because loading has no
    // descriptor to read it again with.
    if (!dataObjects && FindProfile(store->GetApplicationNumber()) == nullptr) return false;
    store->Clear();
    // Only forgetting a key application marks the objects as not all loaded; clearing the
    // data-object store leaves that flag set.
    if (!dataObjects) cardFlags_.allObjectsLoaded = false;
    return true;
}

// ---- Application profiles ---------------------------------------------------------------

AppProfile* TokenState::FindProfile(std::uint16_t number) const {
    for (const auto& profile : profiles_)
        if (profile->number == number) return profile.get();
    return nullptr;
}

AppProfile& TokenState::AddProfile(AppProfile profile) {
    // The profile passed in is dropped when its number exists, and the caller gets the earlier one
    // back.
    if (AppProfile* kept = FindProfile(profile.number)) return *kept;
    profiles_.push_back(std::make_unique<AppProfile>(std::move(profile)));
    return *profiles_.back();
}

// ---- Mechanisms -----------------------------------------------------------------------

void TokenState::AddMechanism(CK_MECHANISM_TYPE type, CK_ULONG minKeySize, CK_ULONG maxKeySize, CK_FLAGS flags) {
    // A repeated type is ignored silently, so its first sizes and flags stay in force.
    if (FindMechanism(type) == nullptr) mechanisms_.push_back({type, minKeySize, maxKeySize, flags});
}

void TokenState::AddMechanisms(const std::vector<Mechanism>& records) {
    for (const Mechanism& m : records) AddMechanism(m.type, m.minKeySize, m.maxKeySize, m.flags);
}

const Mechanism* TokenState::FindMechanism(CK_MECHANISM_TYPE type) const {
    for (const auto& m : mechanisms_)
        if (m.type == type) return &m;
    return nullptr;
}

CK_RV TokenState::GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const {
    CK_RV rv = CKR_OK;
    if (list != nullptr) {
        for (std::size_t i = 0; i < mechanisms_.size(); ++i) {
            // A short buffer still gets the first *count types. For example, with 5 records and
            // *count 3, entries 0 to 2 are filled, CKR_BUFFER_TOO_SMALL is returned and *count
            // becomes 5.
            if (i >= *count) {
                rv = CKR_BUFFER_TOO_SMALL;
                break;
            }
            list[i] = mechanisms_[i].type;
        }
    }
    *count = static_cast<CK_ULONG>(mechanisms_.size());
    return rv;
}

CK_RV TokenState::GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const {
    const Mechanism* m = FindMechanism(type);
    if (m == nullptr) return CKR_MECHANISM_INVALID;
    info->ulMinKeySize = m->minKeySize;
    info->ulMaxKeySize = m->maxKeySize;
    info->flags = m->flags;
    return CKR_OK;
}

bool TokenState::IsMechanismKeySizeSupported(CK_MECHANISM_TYPE type, CK_ULONG keyLength) const {
    const Mechanism* m = FindMechanism(type);
    if (m == nullptr) return false;
    // A length of 0 passes for any recorded type without comparing sizes.
    if (keyLength == 0) return true;
    // The length is in bytes and the limits in bits: a 256-byte modulus gives 2048, which must lie
    // within minKeySize and maxKeySize.
    const CK_ULONG bits = keyLength * 8;
    return bits >= m->minKeySize && bits <= m->maxKeySize;
}

namespace {

// The test is a pointer to a Mechanism member function, called on the one record that
// FindMechanism returns.
template <class Test>
bool FirstRecordCan(const TokenState& state, CK_MECHANISM_TYPE type, Test test) {
    const Mechanism* m = state.FindMechanism(type);
    return m != nullptr && (m->*test)();
}

}  // namespace

bool TokenState::MechanismCanSign(CK_MECHANISM_TYPE t) const { return FirstRecordCan(*this, t, &Mechanism::CanSign); }
bool TokenState::MechanismCanVerify(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanVerify);
}
bool TokenState::MechanismCanVerifyRecover(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanVerifyRecover);
}
bool TokenState::MechanismCanDigest(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanDigest);
}
bool TokenState::MechanismCanEncrypt(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanEncrypt);
}
bool TokenState::MechanismCanDecrypt(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanDecrypt);
}
bool TokenState::MechanismCanGenerateKeyPair(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanGenerateKeyPair);
}
