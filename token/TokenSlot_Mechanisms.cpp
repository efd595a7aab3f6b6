// The token's mechanism records and the lookups over them.
#include "token/TokenSlot.h"

// A type already listed keeps its first record; a later call with other sizes or flags for that
// type changes nothing, so each type appears at most once.
void TokenSlot::AddMechanism(CK_MECHANISM_TYPE type, CK_ULONG minKeySize, CK_ULONG maxKeySize, CK_FLAGS flags) {
    if (FindMechanism(type) == nullptr) mechanisms_.push_back({type, minKeySize, maxKeySize, flags});
}

void TokenSlot::AddMechanisms(const std::vector<Mechanism>& records) {
    for (const Mechanism& m : records) AddMechanism(m.type, m.minKeySize, m.maxKeySize, m.flags);
}

const Mechanism* TokenSlot::FindMechanism(CK_MECHANISM_TYPE type) const {
    for (const auto& m : mechanisms_)
        if (m.type == type) return &m;
    return nullptr;
}

// With a null list only the count is reported. Given five records and *count 3, the first three
// types are written, CKR_BUFFER_TOO_SMALL is returned and *count becomes 5; count must point to a
// value in every case.
CK_RV TokenSlot::GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const {
    CK_RV rv = CKR_OK;
    if (list != nullptr) {
        for (std::size_t i = 0; i < mechanisms_.size(); ++i) {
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

CK_RV TokenSlot::GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const {
    const Mechanism* m = FindMechanism(type);
    // An unlisted type leaves info untouched.
    if (m == nullptr) return CKR_MECHANISM_INVALID;
    info->ulMinKeySize = m->minKeySize;
    info->ulMaxKeySize = m->maxKeySize;
    info->flags = m->flags;
    return CKR_OK;
}

bool TokenSlot::IsMechanismKeySizeSupported(CK_MECHANISM_TYPE type, CK_ULONG keyLength) const {
    const Mechanism* m = FindMechanism(type);
    if (m == nullptr) return false;
    // A key length of 0 passes the size check for any listed type.
    if (keyLength == 0) return true;
    // The key length is in bytes and the record's bounds are in bits: a 256-byte key gives 2048
    // bits, which passes a 1024 to 4096 range.
    const CK_ULONG bits = keyLength * 8;
    return bits >= m->minKeySize && bits <= m->maxKeySize;
}

namespace {

// The test is a pointer to a const member function of Mechanism, applied to the single record
// FindMechanism returns; an unlisted type gives false.
template <class Test>
bool FirstRecordCan(const TokenSlot& slot, CK_MECHANISM_TYPE type, Test test) {
    const Mechanism* m = slot.FindMechanism(type);
    return m != nullptr && (m->*test)();
}

}  // namespace

bool TokenSlot::MechanismCanSign(CK_MECHANISM_TYPE t) const { return FirstRecordCan(*this, t, &Mechanism::CanSign); }
bool TokenSlot::MechanismCanVerify(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanVerify);
}
bool TokenSlot::MechanismCanVerifyRecover(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanVerifyRecover);
}
bool TokenSlot::MechanismCanDigest(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanDigest);
}
bool TokenSlot::MechanismCanEncrypt(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanEncrypt);
}
bool TokenSlot::MechanismCanDecrypt(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanDecrypt);
}
bool TokenSlot::MechanismCanGenerateKeyPair(CK_MECHANISM_TYPE t) const {
    return FirstRecordCan(*this, t, &Mechanism::CanGenerateKeyPair);
}
