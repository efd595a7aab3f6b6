#include "cryptoki/TokenSlot.h"

#include <cstring>

void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text) {
    std::memset(field, ' ', size);
    if (text == nullptr) return;
    std::size_t length = strnlen(text, size);
    std::memcpy(field, text, length);
}

TokenSlot::TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName)
    : profile_(profile), slotId_(slotId), readerName_(readerName) {
    std::memset(&slotInfo_, 0, sizeof slotInfo_);
    SetSlotInfo(readerName_.c_str(), nullptr, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT, 0, 0);
}

TokenSlot::~TokenSlot() { Reset(); }

void TokenSlot::Reset() {
    mechanisms_.clear();
    cardFlags_.allObjectsLoaded = false;
    cardGeneration_ = 0;
    groupLogin_.clear();
    sessionsByHandle_.clear();
    sessions_.clear();
    roCount_ = 0;
    rwCount_ = 0;
}

CK_RV TokenSlot::OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                             CK_SESSION_HANDLE_PTR session,
                             const std::function<bool(CK_SESSION_HANDLE)>& handleTaken) {
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    CK_STATE state;
    if (readWrite) {
        if (!CanOpenRwSession()) return CKR_SESSION_COUNT;
        state = IsSoLoggedIn(application)     ? CKS_RW_SO_FUNCTIONS
                : IsUserLoggedIn(application) ? CKS_RW_USER_FUNCTIONS
                                              : CKS_RW_PUBLIC_SESSION;
    } else {
        if (!CanOpenRoSession()) return CKR_SESSION_COUNT;
        if (IsSoLoggedIn(application)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        state = IsUserLoggedIn(application) ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    }

    // The counter goes on past 65535: its low 16 bits skip 0 and every handle
    // still in use, so that handles stay unique and never 0.
    std::uint32_t counter = sessionCounter_;
    CK_SESSION_HANDLE handle = 0;
    for (std::uint32_t tries = 0;; ++tries) {
        if (tries > 0xFFFF) return CKR_SESSION_COUNT;
        ++counter;
        if ((counter & 0xFFFF) == 0) continue;
        const CK_SESSION_HANDLE candidate =
            (static_cast<CK_SESSION_HANDLE>(slotId_) << 16) | static_cast<CK_SESSION_HANDLE>(counter & 0xFFFF);
        if (HasSession(candidate) || (handleTaken && handleTaken(candidate))) continue;
        handle = candidate;
        break;
    }
    sessions_.push_back(std::make_unique<Session>(handle, slotId_, flags, state, notify, application));
    sessionsByHandle_[handle] = sessions_.back().get();
    GroupLogin& group = groupLogin_[application];
    group.user = group.user || sessions_.back()->IsUserLoggedIn();
    group.so = group.so || sessions_.back()->IsSoLoggedIn();
    sessionCounter_ = counter;
    ++(readWrite ? rwCount_ : roCount_);
    *session = handle;
    return CKR_OK;
}

CK_RV TokenSlot::CloseSession(CK_SESSION_HANDLE handle) {
    Session* session = FindSession(handle);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!session->IsOpen()) return CKR_SESSION_CLOSED;
    session->MarkClosed();
    CK_ULONG& count = session->IsReadWrite() ? rwCount_ : roCount_;
    if (count > 0) --count;
    return CKR_OK;
}

CK_RV TokenSlot::CloseAllSessions() {
    for (const auto& s : sessions_) s->MarkClosed();
    roCount_ = 0;
    rwCount_ = 0;
    return CKR_OK;
}

CK_RV TokenSlot::GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const {
    const Session* session = FindSession(handle);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!session->IsOpen()) return CKR_SESSION_CLOSED;
    session->GetInfo(info);
    return CKR_OK;
}

Session* TokenSlot::FindSession(CK_SESSION_HANDLE handle) const {
    auto it = sessionsByHandle_.find(handle);
    return it == sessionsByHandle_.end() ? nullptr : it->second;
}

bool TokenSlot::IsAnyUserLoggedIn() const {
    for (const auto& s : sessions_)
        if (s->IsUserLoggedIn()) return true;
    return false;
}

bool TokenSlot::IsAnySoLoggedIn() const {
    for (const auto& s : sessions_)
        if (s->IsSoLoggedIn()) return true;
    return false;
}

bool TokenSlot::IsUserLoggedIn(CK_VOID_PTR application) const {
    auto it = groupLogin_.find(application);
    return it != groupLogin_.end() && it->second.user;
}

bool TokenSlot::IsSoLoggedIn(CK_VOID_PTR application) const {
    auto it = groupLogin_.find(application);
    return it != groupLogin_.end() && it->second.so;
}

void TokenSlot::LoginApplication(CK_VOID_PTR application, CK_USER_TYPE userType) {
    Session::ApplyLoginToApplication(sessions_, application, userType);
    RecountGroup(application);
}

void TokenSlot::LogoutApplication(CK_VOID_PTR application) {
    Session::ApplyLogoutToApplication(sessions_, application);
    RecountGroup(application);
}

void TokenSlot::RecountGroup(CK_VOID_PTR application) {
    GroupLogin group;
    for (const auto& s : sessions_) {
        if (s->GetApplication() != application) continue;
        group.user = group.user || s->IsUserLoggedIn();
        group.so = group.so || s->IsSoLoggedIn();
    }
    groupLogin_[application] = group;
}

void TokenSlot::SetSlotInfo(const char* description, const char* manufacturer, CK_FLAGS flags,
                            std::uint16_t hardwareVersion, std::uint16_t firmwareVersion) {
    PadField(slotInfo_.slotDescription, sizeof slotInfo_.slotDescription, description);
    PadField(slotInfo_.manufacturerID, sizeof slotInfo_.manufacturerID, manufacturer);
    slotInfo_.flags = flags;
    slotInfo_.hardwareVersion.major = static_cast<CK_BYTE>(hardwareVersion & 0xFF);
    slotInfo_.hardwareVersion.minor = static_cast<CK_BYTE>(hardwareVersion >> 8);
    slotInfo_.firmwareVersion.major = static_cast<CK_BYTE>(firmwareVersion & 0xFF);
    slotInfo_.firmwareVersion.minor = static_cast<CK_BYTE>(firmwareVersion >> 8);
}

void TokenSlot::GetSlotInfo(CK_SLOT_INFO* info) const { *info = slotInfo_; }

void TokenSlot::CancelCardOperation() {}

void TokenSlot::AddMechanism(CK_MECHANISM_TYPE type, CK_ULONG minKeySize, CK_ULONG maxKeySize, CK_FLAGS flags) {
    if (FindMechanism(type) == nullptr) mechanisms_.push_back({type, minKeySize, maxKeySize, flags});
}

const Mechanism* TokenSlot::FindMechanism(CK_MECHANISM_TYPE type) const {
    for (const auto& m : mechanisms_)
        if (m.type == type) return &m;
    return nullptr;
}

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
    if (m == nullptr) return CKR_MECHANISM_INVALID;
    info->ulMinKeySize = m->minKeySize;
    info->ulMaxKeySize = m->maxKeySize;
    info->flags = m->flags;
    return CKR_OK;
}

bool TokenSlot::IsMechanismKeySizeSupported(CK_MECHANISM_TYPE type, CK_ULONG keyLength) const {
    const Mechanism* m = FindMechanism(type);
    if (m == nullptr) return false;
    if (keyLength == 0) return true;
    const CK_ULONG bits = keyLength * 8;
    return bits >= m->minKeySize && bits <= m->maxKeySize;
}

bool TokenSlot::MechanismCanSign(CK_MECHANISM_TYPE t) const { auto m = FindMechanism(t); return m && m->CanSign(); }
bool TokenSlot::MechanismCanVerify(CK_MECHANISM_TYPE t) const { auto m = FindMechanism(t); return m && m->CanVerify(); }
bool TokenSlot::MechanismCanVerifyRecover(CK_MECHANISM_TYPE t) const {
    auto m = FindMechanism(t);
    return m && m->CanVerifyRecover();
}
bool TokenSlot::MechanismCanDigest(CK_MECHANISM_TYPE t) const { auto m = FindMechanism(t); return m && m->CanDigest(); }
bool TokenSlot::MechanismCanEncrypt(CK_MECHANISM_TYPE t) const { auto m = FindMechanism(t); return m && m->CanEncrypt(); }
bool TokenSlot::MechanismCanDecrypt(CK_MECHANISM_TYPE t) const { auto m = FindMechanism(t); return m && m->CanDecrypt(); }
bool TokenSlot::MechanismCanGenerateKeyPair(CK_MECHANISM_TYPE t) const {
    auto m = FindMechanism(t);
    return m && m->CanGenerateKeyPair();
}
