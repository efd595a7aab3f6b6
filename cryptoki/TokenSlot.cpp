/*
 * Models one PKCS#11 slot: its fixed slot record, the token record and card object that detection
 * fills in, the mechanism table, and the sessions opened on it. Sessions are owned by a list and
 * indexed by handle in a map, and a per-application login summary sits beside them. OpenSession,
 * LoginApplication and LogoutApplication keep that summary current, and the summary decides the
 * state a new session starts in. GetTokenInfo mixes the stored record with live session counts and
 * PIN flags read from the card through the card object. Reset drops everything that belongs to the
 * token, and detection must run again before the card object is usable.
 */
#include "cryptoki/TokenSlot.h"

#include <cstring>

#include "card/ZEMA_Card.h"
#include "cryptoki/RegistryConfig.h"
#include "objects/CKO_Vendor.h"

// Blanks the whole field first, then copies at most size bytes, so no NUL is written; null text
// leaves only blanks. Example: "ABC" into a 32-byte field gives three letters and 29 blanks.
void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text) {
    std::memset(field, ' ', size);
    if (text == nullptr) return;
    std::size_t length = strnlen(text, size);
    std::memcpy(field, text, length);
}

// The PIN references, the multi-application and device-authentication options and the AID are
// copied out of the profile, so detection can change them for one slot without touching the shared
// profile. profile_ is a reference, so the profile must outlive the slot.
TokenSlot::TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName)
    : profile_(profile),
      slotId_(slotId),
      readerName_(readerName),
      userPinRef_(profile.userPinRef),
      soPinRef_(profile.soPinRef),
      multiApplication_(profile.severalApplications),
      deviceAuthentication_(profile.deviceAuthAfterLogin),
      slotAid_(profile.slotAid, profile.slotAid + profile.slotAidLength) {
    // Both records are zeroed before the first SetSlotInfo, so fields it does not set start at
    // zero. The null manufacturer leaves that field all blanks.
    std::memset(&slotInfo_, 0, sizeof slotInfo_);
    std::memset(&tokenInfo_, 0, sizeof tokenInfo_);
    SetSlotInfo(readerName_.c_str(), nullptr, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT, 0, 0);
}

TokenSlot::~TokenSlot() { Reset(); }

// sessionCounter_ and the session limits are left as they are, so handles issued after a new
// detection carry on from the last counter value instead of starting again at 1.
void TokenSlot::Reset() {
    card_.reset();
    mechanisms_.clear();
    vendorObjects_.clear();
    cardFlags_.allObjectsLoaded = false;
    cardGeneration_ = 0;
    groupLogin_.clear();
    // The map of raw pointers is cleared before the list that owns the sessions.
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
        // A read-write session takes the state of its application's group: SO first, then user,
        // else public.
        state = IsSoLoggedIn(application)     ? CKS_RW_SO_FUNCTIONS
                : IsUserLoggedIn(application) ? CKS_RW_USER_FUNCTIONS
                                              : CKS_RW_PUBLIC_SESSION;
    } else {
        if (!CanOpenRoSession()) return CKR_SESSION_COUNT;
        // A read-only session is refused while the same application pointer has an SO login.
        if (IsSoLoggedIn(application)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        state = IsUserLoggedIn(application) ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    }

    // The counter goes on past 65535: its low 16 bits skip 0 and every handle
    // still in use, so that handles stay unique and never 0.
    std::uint32_t counter = sessionCounter_;
    // Example: slot id 2 and a counter at 0xFFFF. The next value, 0x10000, has low bits 0 and is
    // skipped, so 0x10001 gives handle 0x20001. The loop gives up with CKR_SESSION_COUNT after
    // 0x10000 tries.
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
    // operator[] creates a group entry the first time an application pointer is seen. The flags
    // are ORed, so a new public session never clears a login that the group already holds.
    GroupLogin& group = groupLogin_[application];
    group.user = group.user || sessions_.back()->IsUserLoggedIn();
    group.so = group.so || sessions_.back()->IsSoLoggedIn();
    // The counter is stored only after a handle has been found, so a failed search does not
    // advance it.
    sessionCounter_ = counter;
    ++(readWrite ? rwCount_ : roCount_);
    *session = handle;
    return CKR_OK;
}

CK_RV TokenSlot::CloseSession(CK_SESSION_HANDLE handle) {
    Session* session = FindSession(handle);
    if (session == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!session->IsOpen()) return CKR_SESSION_CLOSED;
    // The session stays in the list and in the map, which is why FindSession can tell
    // CKR_SESSION_CLOSED apart from CKR_SESSION_HANDLE_INVALID. Only the open count falls, and
    // never below zero.
    session->MarkClosed();
    CK_ULONG& count = session->IsReadWrite() ? rwCount_ : roCount_;
    if (count > 0) --count;
    return CKR_OK;
}

CK_RV TokenSlot::CloseAllSessions() {
    // Sessions are only marked closed, not removed, and both counters are reset outright.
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

// The login state is applied to the sessions first, and the group summary is then rebuilt from
// them, so the two stay in step.
void TokenSlot::LoginApplication(CK_VOID_PTR application, CK_USER_TYPE userType) {
    Session::ApplyLoginToApplication(sessions_, application, userType);
    RecountGroup(application);
}

void TokenSlot::LogoutApplication(CK_VOID_PTR application) {
    Session::ApplyLogoutToApplication(sessions_, application);
    RecountGroup(application);
}

// The summary is built from scratch, not ORed into the old one, so after a logout a group whose
// sessions are all public ends with both flags false. Closed sessions of the application are
// counted as well.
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
    // The major number comes from the low byte and the minor from the high byte. Example: 0x0201
    // gives major 1 and minor 2.
    slotInfo_.hardwareVersion.major = static_cast<CK_BYTE>(hardwareVersion & 0xFF);
    slotInfo_.hardwareVersion.minor = static_cast<CK_BYTE>(hardwareVersion >> 8);
    slotInfo_.firmwareVersion.major = static_cast<CK_BYTE>(firmwareVersion & 0xFF);
    slotInfo_.firmwareVersion.minor = static_cast<CK_BYTE>(firmwareVersion >> 8);
}

void TokenSlot::GetSlotInfo(CK_SLOT_INFO* info) const { *info = slotInfo_; }

// Nothing to cancel: a card object never waits in PC/SC for a reader change
// (its state queries do not block), and finalisation calls this without the
// API mutex, while the monitor may be replacing the card object. Touching the
// card object here would race with that; the monitor's own wait is cancelled
// through its context instead.
void TokenSlot::CancelCardOperation() {}

void TokenSlot::AddMechanism(CK_MECHANISM_TYPE type, CK_ULONG minKeySize, CK_ULONG maxKeySize, CK_FLAGS flags) {
    // A type that is already listed is ignored, so the first key sizes and flags stay in place.
    if (FindMechanism(type) == nullptr) mechanisms_.push_back({type, minKeySize, maxKeySize, flags});
}

const Mechanism* TokenSlot::FindMechanism(CK_MECHANISM_TYPE type) const {
    for (const auto& m : mechanisms_)
        if (m.type == type) return &m;
    return nullptr;
}

CK_RV TokenSlot::GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const {
    CK_RV rv = CKR_OK;
    // With a null list only the count is returned. With a list that is too short, the first *count
    // types are copied, CKR_BUFFER_TOO_SMALL is returned, and *count is set to the full size.
    // Example: with 5 mechanisms and *count 3, three types are written and *count becomes 5.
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
    // The sizes in the record are in bits and the caller's length is in bytes. Example: 256 bytes
    // is checked as 2048 bits against minKeySize and maxKeySize.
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

void TokenSlot::SetSlotAid(const std::uint8_t* aid, std::size_t length) {
    // A null pointer gives an empty AID whatever length is passed.
    slotAid_.assign(aid, aid + (aid != nullptr ? length : 0));
}

bool TokenSlot::IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length) {
    static const std::uint8_t kPorvid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
    // Only an exact match counts: the same length and the same bytes. A longer AID that begins
    // with these bytes does not match.
    return aid != nullptr && length == sizeof kPorvid && std::memcmp(aid, kPorvid, length) == 0;
}

void TokenSlot::AddVendorObject(std::unique_ptr<CKO_Vendor> object) { vendorObjects_.push_back(std::move(object)); }

void TokenSlot::SetCardObject(std::unique_ptr<ZEMA_Card> card) { card_ = std::move(card); }

// Leaves card_ null. Until a new card object is set, GetPinStatusFlags reports both PINs locked
// and ReadCardGeneration returns 255.
std::unique_ptr<ZEMA_Card> TokenSlot::ReleaseCardObject() { return std::move(card_); }

namespace {

void SetVersion(CK_VERSION& version, std::uint16_t value) {
    version.major = static_cast<CK_BYTE>(value & 0xFF);
    version.minor = static_cast<CK_BYTE>(value >> 8);
}

}  // namespace

void TokenSlot::SetTokenInfo(const char* label, const char* manufacturer, const char* model,
                             const char* serialNumber, CK_FLAGS flags, CK_ULONG maxSessionCount,
                             CK_ULONG sessionCount, CK_ULONG maxRwSessionCount, CK_ULONG rwSessionCount,
                             CK_ULONG maxPinLen, CK_ULONG minPinLen, CK_ULONG totalPublicMemory,
                             CK_ULONG freePublicMemory, CK_ULONG totalPrivateMemory, CK_ULONG freePrivateMemory,
                             std::uint16_t hardwareVersion, std::uint16_t firmwareVersion, const char* utcTime) {
    PadField(tokenInfo_.label, sizeof tokenInfo_.label, label);
    PadField(tokenInfo_.manufacturerID, sizeof tokenInfo_.manufacturerID, manufacturer);
    PadField(tokenInfo_.model, sizeof tokenInfo_.model, model);
    PadField(tokenInfo_.serialNumber, sizeof tokenInfo_.serialNumber, serialNumber);
    std::memset(tokenInfo_.utcTime, ' ', sizeof tokenInfo_.utcTime);
    // utcTime is copied as a whole field of fixed width, not measured as a string, so a non-null
    // value must supply at least sizeof utcTime bytes.
    if (utcTime != nullptr) std::memcpy(tokenInfo_.utcTime, utcTime, sizeof tokenInfo_.utcTime);
    // The flags and session counts stored here are kept in the record, but GetTokenInfo reports
    // live values in their place.
    tokenInfo_.flags = flags;
    tokenInfo_.ulMaxSessionCount = maxSessionCount;
    tokenInfo_.ulSessionCount = sessionCount;
    tokenInfo_.ulMaxRwSessionCount = maxRwSessionCount;
    tokenInfo_.ulRwSessionCount = rwSessionCount;
    tokenInfo_.ulMaxPinLen = maxPinLen;
    tokenInfo_.ulMinPinLen = minPinLen;
    tokenInfo_.ulTotalPublicMemory = totalPublicMemory;
    tokenInfo_.ulFreePublicMemory = freePublicMemory;
    tokenInfo_.ulTotalPrivateMemory = totalPrivateMemory;
    tokenInfo_.ulFreePrivateMemory = freePrivateMemory;
    SetVersion(tokenInfo_.hardwareVersion, hardwareVersion);
    SetVersion(tokenInfo_.firmwareVersion, firmwareVersion);
}

void TokenSlot::SetTokenModel(const char* model) { PadField(tokenInfo_.model, sizeof tokenInfo_.model, model); }

CK_RV TokenSlot::GetTokenInfo(CK_TOKEN_INFO* info) {
    std::memcpy(info->label, tokenInfo_.label, sizeof info->label);
    std::memcpy(info->manufacturerID, tokenInfo_.manufacturerID, sizeof info->manufacturerID);
    std::memcpy(info->model, tokenInfo_.model, sizeof info->model);
    std::memcpy(info->serialNumber, tokenInfo_.serialNumber, sizeof info->serialNumber);
    std::memcpy(info->utcTime, tokenInfo_.utcTime, sizeof info->utcTime);

    // The flags are rebuilt on every call. The protected authentication path needs a card object
    // with a PIN pad, the registry option enabled, and a card without a key directory.
    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
    if (card_ != nullptr && card_->HasPinPad() && RegistryConfig::IsPinPadEnabled() && !cardFlags_.keyDirectory)
        flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    if (RegistryConfig::IsReadOnly()) flags |= CKF_WRITE_PROTECTED;
    info->flags = flags | GetPinStatusFlags();

    // The maximum counts come from the session limits and the current counts from the live
    // counters, not from the stored record.
    info->ulMaxSessionCount = roLimit_;
    info->ulSessionCount = roCount_ + rwCount_;
    info->ulMaxRwSessionCount = rwLimit_;
    info->ulRwSessionCount = rwCount_;
    info->ulMaxPinLen = tokenInfo_.ulMaxPinLen;
    info->ulMinPinLen = tokenInfo_.ulMinPinLen;
    info->ulTotalPublicMemory = tokenInfo_.ulTotalPublicMemory;
    info->ulFreePublicMemory = tokenInfo_.ulFreePublicMemory;
    info->ulTotalPrivateMemory = tokenInfo_.ulTotalPrivateMemory;
    info->ulFreePrivateMemory = tokenInfo_.ulFreePrivateMemory;
    info->hardwareVersion = tokenInfo_.hardwareVersion;
    info->firmwareVersion = tokenInfo_.firmwareVersion;
    return CKR_OK;
}

namespace {

// What the answer to VERIFY without data says of a PIN, first match wins. A
// PIN already verified (9000) is initialised and not locked; a card that
// allows more than three tries reports no count flag for 63C3 to 63CF.
struct PinStatusRule {
    std::uint16_t sw;
    std::uint16_t mask;
    CK_FLAGS user;
    CK_FLAGS so;
};
const PinStatusRule kPinStatusRules[] = {
    {0x63C0, 0xFFFF, CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED,
     CKF_SO_PIN_LOCKED | CKF_SO_PIN_TO_BE_CHANGED},
    {0x6983, 0xFFFF, CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED | CKF_USER_PIN_INITIALIZED,
     CKF_SO_PIN_LOCKED | CKF_SO_PIN_TO_BE_CHANGED},
    {0x63C1, 0xFFFF, CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_INITIALIZED, CKF_SO_PIN_FINAL_TRY},
    {0x63C2, 0xFFFF, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_INITIALIZED, CKF_SO_PIN_COUNT_LOW},
    {0x63C0, 0xFFF0, CKF_USER_PIN_INITIALIZED, 0},  // 63C3 to 63CF
    {0x9000, 0xFFFF, CKF_USER_PIN_INITIALIZED, 0},
    {0x6985, 0xFFFF, CKF_USER_PIN_TO_BE_CHANGED, CKF_SO_PIN_LOCKED},
};

// Rules are tried in table order, so the exact entries for 63C0, 63C1 and 63C2 come before the
// masked entry. Example: 63C5 & FFF0 is 63C0, so only the rule that marks the user PIN initialised
// matches.
const PinStatusRule* PinStatusOf(std::uint16_t sw) {
    for (const auto& rule : kPinStatusRules)
        if ((sw & rule.mask) == rule.sw) return &rule;
    return nullptr;
}

}  // namespace

CK_FLAGS TokenSlot::GetPinStatusFlags() {
    // With no card object, both PINs are reported locked.
    if (card_ == nullptr) return CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED;
    // In single-application mode with nobody logged in, the slot's application is selected first.
    // If the selection fails, or its status word is not 9000, no PIN flags are reported at all.
    if (!multiApplication_ && !IsAnyoneLoggedIn()) {
        if (card_->SelectApplication(slotAid_.data(), static_cast<std::uint32_t>(slotAid_.size())) !=
                plat::SCARD_S_SUCCESS ||
            card_->GetStatusWord() != 0x9000)
            return 0;
    }
    CK_FLAGS flags = 0;
    // A failed VERIFY query, or a status word no rule knows, marks that PIN locked. Example: 63C2
    // for the user PIN adds CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_INITIALIZED.
    if (card_->VerifyStatus(userPinRef_) != plat::SCARD_S_SUCCESS) {
        flags |= CKF_USER_PIN_LOCKED;
    } else {
        const PinStatusRule* rule = PinStatusOf(card_->GetStatusWord());
        flags |= rule != nullptr ? rule->user : CKF_USER_PIN_LOCKED;
    }
    if (card_->VerifyStatus(soPinRef_) != plat::SCARD_S_SUCCESS) {
        flags |= CKF_SO_PIN_LOCKED;
    } else {
        const PinStatusRule* rule = PinStatusOf(card_->GetStatusWord());
        flags |= rule != nullptr ? rule->so : CKF_SO_PIN_LOCKED;
    }
    return flags;
}

namespace {

// XORed with the first seven bytes of the generation file, gives the file's
// eighth byte: it tells a generation file written for this module from
// other data in that place. "ZEMA".
const std::uint8_t kGenerationCheck[4] = {0x5A, 0x45, 0x4D, 0x41};
constexpr std::uint8_t kUnknownGeneration = 255;

}  // namespace

std::uint8_t TokenSlot::ReadCardGeneration() {
    if (card_ == nullptr) return kUnknownGeneration;
    // A step counts only when the PC/SC call succeeds and the card answers 9000. The first step
    // that fails stops the chain and gives 255.
    auto ok = [&](plat::LONG rv) { return rv == plat::SCARD_S_SUCCESS && card_->GetStatusWord() == 0x9000; };
    if (!ok(card_->SelectMasterFile()) || !ok(card_->SelectDF(0xDF09)) || !ok(card_->SelectEF(0x8045)) ||
        !ok(card_->ReadBinary(0)))
        return kUnknownGeneration;
    const std::vector<std::uint8_t>& file = card_->Response();
    // The file must be exactly eight bytes. Byte 6 holds the generation and byte 7 holds the
    // check.
    if (file.size() != 8) return kUnknownGeneration;
    std::uint8_t check = 0;
    // The four check bytes are folded into one byte, then the first seven file bytes are XORed in.
    // The result must equal byte 7, or the value is reported as unknown.
    for (std::uint8_t b : kGenerationCheck) check ^= b;
    for (std::size_t i = 0; i < 7; ++i) check ^= file[i];
    return check == file[7] ? file[6] : kUnknownGeneration;
}
