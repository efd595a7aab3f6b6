/*
 * Builds the module information and the slot list once, then answers each Cryptoki call by finding
 * the target slot by id or session handle, checking the token's presence and recognition, and
 * handing the call to that TokenSlot. Slots come first from configured readers with fixed ids
 * below kFirstListedSlotId and then, unless the white list is on, from PC/SC readers numbered
 * upward from that id. Every slot is detected as soon as it is added. RefreshSlots re-detects the
 * slots whose card presence changed, under the slot-list lock. The monitor context is made on
 * first use under monitorLock_, can be cancelled from another thread, and is released when the
 * module is destroyed.
 */
#include "cryptoki/P11Module.h"

#include <cstring>

#include "card/Terminal_PCSC.h"
#include "card/ZEMA_Card.h"
#include "cryptoki/ModuleState.h"
#include "cryptoki/RegistryConfig.h"

namespace {

// Padded into the fixed-width manufacturerID field by the constructor.
constexpr const char* kManufacturer = "NORDWALL CHIPWARE SOLUTION AG";

}  // namespace

P11Module::P11Module(Edition edition) : edition_(edition) {
    // Zeroes the whole structure first, so any field not set below holds zero.
    std::memset(&info_, 0, sizeof info_);
    // This is the Cryptoki interface version the module reports, kept apart from the library's own
    // version set further down.
    info_.cryptokiVersion.major = 2;
    info_.cryptokiVersion.minor = 20;
    PadField(info_.manufacturerID, sizeof info_.manufacturerID, kManufacturer);
    info_.flags = 0;
    // The description text depends on the edition's profile, so each edition reports its own
    // library description.
    PadField(info_.libraryDescription, sizeof info_.libraryDescription,
             ProfileOf(edition).libraryDescription);
    info_.libraryVersion.major = 2;
    info_.libraryVersion.minor = 2;

    // Configured readers are added first, so their fixed ids are taken before any listed reader is
    // numbered. A reader with an empty name, or with an id at or above kFirstListedSlotId, is
    // skipped, which keeps the two id ranges apart.
    for (const ConfiguredReader& reader : RegistryConfig::GetConfiguredReaders()) {
        if (!reader.readerName.empty() && reader.slotId < static_cast<std::int32_t>(kFirstListedSlotId))
            AddSlot(reader.readerName, static_cast<CK_SLOT_ID>(reader.slotId));
    }
    // With the white list on, only configured readers become slots and the PC/SC reader list is
    // never read.
    if (RegistryConfig::IsWhiteListEnabled()) return;

    // Example: configured reader A at id 2 with PC/SC readers A, B and C gives the slots A=2,
    // B=4096 and C=4097.
    CK_SLOT_ID next = kFirstListedSlotId;
    for (const std::string& name : Terminal_PCSC::ListReaderNames()) {
        // A reader that already has a slot from the configuration keeps its configured id and is
        // not added a second time.
        if (FindSlotByReaderName(name) == nullptr) AddSlot(name, next++);
    }
}

P11Module::~P11Module() {
    // The slots are destroyed before the monitor context is released under monitorLock_.
    slots_.clear();
    ReleaseMonitorContext();
}

void P11Module::AddSlot(const std::string& readerName, CK_SLOT_ID slotId) {
    // The slot is built with the edition's profile, and its token is detected at once, including
    // while the constructor is still running.
    slots_.push_back(std::make_unique<TokenSlot>(ProfileOf(edition_), slotId, readerName));
    DetectTokenByReader(readerName);
}

TokenSlot* P11Module::FindSlotById(CK_SLOT_ID slotId) const {
    // This is a linear search in insertion order. The first match wins, and an unknown id gives
    // null.
    for (const auto& slot : slots_)
        if (slot->GetSlotId() == slotId) return slot.get();
    return nullptr;
}

TokenSlot* P11Module::FindSlotBySession(CK_SESSION_HANDLE session) const {
    // Each slot is asked in turn whether it holds the handle. Null means no slot knows it, and
    // callers turn that into their own error.
    for (const auto& slot : slots_)
        if (slot->HasSession(session)) return slot.get();
    return nullptr;
}

TokenSlot* P11Module::FindSlotByReaderName(const std::string& readerName) const {
    // Returns the first slot whose HasReaderName accepts the name. The constructor relies on null
    // here so that no reader is added twice.
    for (const auto& slot : slots_)
        if (slot->HasReaderName(readerName)) return slot.get();
    return nullptr;
}

bool P11Module::CardPresenceChanged(TokenSlot& slot) {
    ZEMA_Card* card = slot.CardObject();
    // When the slot has a card object, the card decides from the slot's last-seen flag. Without
    // one, current PC/SC presence is compared with that flag, so a card inserted since the last
    // detection reports true.
    if (card != nullptr) return card->CardStateChanged(slot.IsCardSeen());
    return Terminal_PCSC::IsCardInReader(slot.GetReaderName().c_str()) != slot.IsCardSeen();
}

void P11Module::RefreshSlots() {
    // If the slot-list lock cannot be taken, nothing is refreshed and no error is reported.
    if (!LockSlotList()) return;
    for (const auto& slot : slots_)
        if (CardPresenceChanged(*slot)) DetectTokenByReader(slot->GetReaderName());
    UnlockSlotList();
}

void P11Module::DetectTokenByReader(const std::string& readerName) {
    // A reader name that matches no slot is ignored.
    if (TokenSlot* slot = FindSlotByReaderName(readerName)) DetectToken(*slot);
}

void P11Module::DetectTokenBySession(CK_SESSION_HANDLE session) {
    if (TokenSlot* slot = FindSlotBySession(session)) DetectToken(*slot);
}

CK_RV P11Module::CancelCardOperations() {
    // Every slot is asked to cancel, and the result is CKR_OK whatever the slots do.
    for (const auto& slot : slots_) slot->CancelCardOperation();
    return CKR_OK;
}

plat::SCARDCONTEXT P11Module::MonitorContext() {
    plat::LocalMutex::Guard guard(monitorLock_);
    // Once the module state says stop, no context is made or returned, so a monitor that starts
    // late cannot open one after tear-down has begun.
    if (State().monitorStop) return 0;
    // The context is made on first use and reused after that; 0 means none exists yet.
    if (monitorContext_ == 0) monitorContext_ = Terminal_PCSC::EstablishSystemContext();
    return monitorContext_;
}

void P11Module::CancelMonitorWait() {
    plat::LocalMutex::Guard guard(monitorLock_);
    // SCardCancel wakes a wait blocked on this context. The lock keeps the context from being
    // released between the test and the call.
    if (monitorContext_ != 0) plat::SCardCancel(monitorContext_);
}

void P11Module::ReleaseMonitorContext() {
    plat::LocalMutex::Guard guard(monitorLock_);
    if (monitorContext_ != 0) plat::SCardReleaseContext(monitorContext_);
    // Resetting to 0 makes a second release do nothing, as when the destructor runs after the
    // monitor thread has released the context.
    monitorContext_ = 0;
}

CK_RV P11Module::GetSlotList(CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count, bool tokenPresent) const {
    CK_ULONG counted = 0;
    bool tooSmall = false;
    // When slotList is null, *count is not read and only the total is produced. Otherwise ids are
    // written until the buffer is full while counting goes on, so *count always ends as the full
    // total. Example: three matching slots and *count 2 write two ids, set *count to 3 and return
    // CKR_BUFFER_TOO_SMALL.
    for (const auto& slot : slots_) {
        // With tokenPresent set, a slot without a present token is neither written nor counted.
        if (tokenPresent && !slot->IsTokenPresent()) continue;
        if (slotList != nullptr) {
            if (counted < *count)
                slotList[counted] = slot->GetSlotId();
            else
                tooSmall = true;
        }
        ++counted;
    }
    *count = counted;
    return tooSmall ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

CK_RV P11Module::CheckToken(const TokenSlot& slot, unsigned checks) {
    // Presence is tested before recognition, so an absent token reports CKR_TOKEN_NOT_PRESENT even
    // when both checks are asked for. With kNone every slot passes.
    if ((checks & kPresent) && !slot.IsTokenPresent()) return CKR_TOKEN_NOT_PRESENT;
    if ((checks & kRecognized) && !slot.IsTokenRecognized()) return CKR_TOKEN_NOT_RECOGNIZED;
    return CKR_OK;
}

CK_RV P11Module::SlotCall(CK_SLOT_ID slotId, CK_RV noSlot, unsigned checks, TokenSlot** found) {
    TokenSlot* slot = FindSlotById(slotId);
    // The caller chooses the error returned for an unknown slot id.
    if (slot == nullptr) return noSlot;
    // found is set before the token checks, so the caller gets the slot even when a check fails.
    if (found != nullptr) *found = slot;
    CK_RV rv = CheckToken(*slot, checks);
    if (rv != CKR_OK) return rv;
    // The token-level work arrives with token detection.
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV P11Module::SessionCall(CK_SESSION_HANDLE session, unsigned checks) {
    TokenSlot* slot = FindSlotBySession(session);
    // Errors come in this order: an unknown handle first, then an absent token, then an
    // unrecognised one.
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    CK_RV rv = CheckToken(*slot, checks);
    if (rv != CKR_OK) return rv;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV P11Module::GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info) {
    TokenSlot* slot = FindSlotById(slotId);
    // Slot information needs no token checks, so it also answers for a reader with no card.
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    slot->GetSlotInfo(info);
    return CKR_OK;
}

CK_RV P11Module::GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info) {
    TokenSlot* slot = FindSlotById(slotId);
    // An unknown slot id reports CKR_TOKEN_NOT_PRESENT here, not CKR_SLOT_ID_INVALID.
    if (slot == nullptr) return CKR_TOKEN_NOT_PRESENT;
    CK_RV rv = CheckToken(*slot, kPresentRecognized);
    return rv != CKR_OK ? rv : slot->GetTokenInfo(info);
}

CK_RV P11Module::GetMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    TokenSlot* slot = FindSlotById(slotId);
    // An unknown id gives CKR_FUNCTION_FAILED. Only recognition is checked below, not presence.
    if (slot == nullptr) return CKR_FUNCTION_FAILED;
    CK_RV rv = CheckToken(*slot, kRecognized);
    return rv != CKR_OK ? rv : slot->GetMechanismList(list, count);
}

CK_RV P11Module::GetMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    TokenSlot* slot = FindSlotById(slotId);
    if (slot == nullptr) return CKR_FUNCTION_FAILED;
    CK_RV rv = CheckToken(*slot, kPresentRecognized);
    return rv != CKR_OK ? rv : slot->GetMechanismInfo(type, info);
}

CK_RV P11Module::OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                             CK_SESSION_HANDLE_PTR session) {
    TokenSlot* slot = FindSlotById(slotId);
    if (slot == nullptr) return CKR_FUNCTION_FAILED;
    CK_RV rv = CheckToken(*slot, kPresentRecognized);
    if (rv != CKR_OK) return rv;
    // The callback lets the slot ask whether a handle is already held by any slot of the module,
    // not just its own.
    return slot->OpenSession(flags, application, notify, session,
                             [this](CK_SESSION_HANDLE h) { return FindSlotBySession(h) != nullptr; });
}

CK_RV P11Module::CloseAllSessions(CK_SLOT_ID slotId) {
    TokenSlot* slot = FindSlotById(slotId);
    if (slot == nullptr) return CKR_SLOT_ID_INVALID;
    // The token must be present and recognised, or the check's error is returned and no session is
    // closed.
    CK_RV rv = CheckToken(*slot, kPresentRecognized);
    return rv != CKR_OK ? rv : slot->CloseAllSessions();
}

// PIN, login, object, session-information and random-number calls need the token to be both
// present and recognised.
CK_RV P11Module::InitPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR, CK_ULONG) { return SessionCall(s, kPresentRecognized); }
CK_RV P11Module::SetPIN(CK_SESSION_HANDLE s, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::ResetPIN(CK_SESSION_HANDLE s, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::ChangeCRKey(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::GetCardInfo(CK_SESSION_HANDLE s, CK_CARD_INFO_PTR) { return SessionCall(s, kPresentRecognized); }
CK_RV P11Module::Login(CK_SESSION_HANDLE s, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::Logout(CK_SESSION_HANDLE s) { return SessionCall(s, kPresentRecognized); }
CK_RV P11Module::CloseSession(CK_SESSION_HANDLE s) {
    TokenSlot* slot = FindSlotBySession(s);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // When a check fails, its error is returned and the session is left untouched.
    CK_RV rv = CheckToken(*slot, kPresentRecognized);
    return rv != CKR_OK ? rv : slot->CloseSession(s);
}

CK_RV P11Module::GetSessionInfo(CK_SESSION_HANDLE s, CK_SESSION_INFO_PTR info) {
    TokenSlot* slot = FindSlotBySession(s);
    if (slot == nullptr) return CKR_SESSION_HANDLE_INVALID;
    CK_RV rv = CheckToken(*slot, kPresentRecognized);
    return rv != CKR_OK ? rv : slot->GetSessionInfo(s, info);
}

CK_RV P11Module::CreateObject(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::CopyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::DestroyObject(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE) { return SessionCall(s, kPresentRecognized); }
CK_RV P11Module::GetObjectSize(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::SetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) {
    return SessionCall(s, kPresentRecognized);
}
CK_RV P11Module::FindObjectsFinal(CK_SESSION_HANDLE s) { return SessionCall(s, kPresentRecognized); }

// The cryptographic operations from here to DeriveKey check presence only, not recognition.
CK_RV P11Module::EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return SessionCall(s, kPresent); }
CK_RV P11Module::Encrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::EncryptUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::EncryptFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG_PTR) { return SessionCall(s, kPresent); }
CK_RV P11Module::DecryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return SessionCall(s, kPresent); }
CK_RV P11Module::Decrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::DecryptUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::DecryptFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG_PTR) { return SessionCall(s, kPresent); }
CK_RV P11Module::DigestInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR) { return SessionCall(s, kPresent); }
CK_RV P11Module::Digest(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::DigestUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG) { return SessionCall(s, kPresent); }
CK_RV P11Module::DigestFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG_PTR) { return SessionCall(s, kPresent); }
CK_RV P11Module::SignInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return SessionCall(s, kPresent); }
CK_RV P11Module::Sign(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::SignUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG) { return SessionCall(s, kPresent); }
CK_RV P11Module::SignFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG_PTR) { return SessionCall(s, kPresent); }
CK_RV P11Module::SignRecoverInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::SignRecover(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::VerifyInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return SessionCall(s, kPresent); }
CK_RV P11Module::Verify(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::VerifyUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG) { return SessionCall(s, kPresent); }
CK_RV P11Module::VerifyFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG) { return SessionCall(s, kPresent); }
CK_RV P11Module::VerifyRecoverInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::VerifyRecover(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::GenerateKeyPair(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                                 CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
    return SessionCall(s, kPresent);
}
CK_RV P11Module::DeriveKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                           CK_OBJECT_HANDLE_PTR) {
    return SessionCall(s, kPresent);
}
// Unlike the cryptographic operations above, the random-number calls also need a recognised token.
CK_RV P11Module::SeedRandom(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG) { return SessionCall(s, kPresentRecognized); }
CK_RV P11Module::GenerateRandom(CK_SESSION_HANDLE s, CK_BYTE_PTR, CK_ULONG) {
    return SessionCall(s, kPresentRecognized);
}
