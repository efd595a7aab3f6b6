#include "module/P11Module.h"

#include <cstring>
#include <optional>

#include "card/Terminal_PCSC.h"
#include "card/ZEMA_Card.h"
#include "settings/RegistryConfig.h"
#include "token/CardTransaction.h"

std::atomic<bool> P11Module::monitorStop{false};
std::atomic<CK_SLOT_ID> P11Module::pendingSlotEvent{0};

P11Module::P11Module(Edition edition, const Mutexes& mutexes)
    : edition_(edition), mutexes_(mutexes), detector_(edition) {
    for (const ConfiguredReader& reader : RegistryConfig::GetConfiguredReaders()) {
        if (!reader.readerName.empty() && reader.slotId < static_cast<std::int32_t>(kFirstListedSlotId))
            AddSlot(reader.readerName, static_cast<CK_SLOT_ID>(reader.slotId));
    }
    if (RegistryConfig::IsWhiteListEnabled()) return;

    // The readers are listed on the context this thread's calls look at
    // them with later.
    const plat::SCARDCONTEXT context = lookContexts_.ForThisThread();
    const std::vector<std::string> names =
        context != 0 ? Terminal_PCSC::ListReaderNamesIn(context) : std::vector<std::string>();
    CK_SLOT_ID next = kFirstListedSlotId;
    for (const std::string& name : names) {
        if (FindSlotByReaderName(name) == nullptr) AddSlot(name, next++);
    }
}

P11Module::~P11Module() {
    slots_.clear();
    ReleaseMonitorContext();
}

CK_INFO P11Module::InfoOf(Edition edition) {
    CK_INFO info;
    std::memset(&info, 0, sizeof info);
    info.cryptokiVersion.major = 2;
    info.cryptokiVersion.minor = 20;
    PadField(info.manufacturerID, sizeof info.manufacturerID, TokenDetector::kManufacturer);
    info.flags = 0;
    PadField(info.libraryDescription, sizeof info.libraryDescription, ProfileOf(edition).libraryDescription);
    info.libraryVersion.major = 2;
    info.libraryVersion.minor = 2;
    return info;
}

P11Module::Held::Held(const Mutexes& mutexes, CK_VOID_PTR mutex, bool take)
    : mutexes_(mutexes), mutex_(mutex), locked_(take && mutexes.lock(mutex) == CKR_OK) {}

P11Module::Held::~Held() {
    if (locked_) mutexes_.unlock(mutex_);
}

// ---- The slot list ----------------------------------------------------------

void P11Module::AddSlot(const std::string& readerName, CK_SLOT_ID slotId) {
    slots_.push_back(std::make_unique<TokenSlot>(ProfileOf(edition_), slotId, readerName));
    slots_.back()->SetApplicationReader(
        [this](TokenSlot& slot, const std::vector<std::uint8_t>& aid) { detector_.ReadApplicationAgain(slot, aid); });
    DetectTokenByReader(readerName);
}

TokenSlot* P11Module::FindSlotById(CK_SLOT_ID slotId) const {
    for (const auto& slot : slots_)
        if (slot->GetSlotId() == slotId) return slot.get();
    return nullptr;
}

TokenSlot* P11Module::FindSlotBySession(CK_SESSION_HANDLE session) const {
    for (const auto& slot : slots_)
        if (slot->Sessions().HasSession(session)) return slot.get();
    return nullptr;
}

TokenSlot* P11Module::FindSlotByReaderName(const std::string& readerName) const {
    for (const auto& slot : slots_)
        if (slot->HasReaderName(readerName)) return slot.get();
    return nullptr;
}

bool P11Module::CardPresenceChanged(TokenSlot& slot) {
    ZEMA_Card* card = slot.CardObject();
    return card == nullptr || card->CardStateChanged(slot.IsCardSeen(), slot.GetReaderState()) ||
           slot.Retry().IsDue(DetectionRetry::Now());
}

bool P11Module::CardPresenceChanged(TokenSlot& slot, plat::DWORD readerState) {
    ZEMA_Card* card = slot.CardObject();
    return card == nullptr || card->CardStateChanged(slot.IsCardSeen(), slot.GetReaderState(), readerState) ||
           slot.Retry().IsDue(DetectionRetry::Now());
}

bool P11Module::ReadReaderStates(std::vector<plat::DWORD>& states) {
    states.assign(slots_.size(), 0);
    if (slots_.empty()) return true;
    const plat::SCARDCONTEXT context = lookContexts_.ForThisThread();
    if (context == 0) return false;
    std::vector<plat::SCARD_READERSTATEA> readers(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        std::memset(&readers[i], 0, sizeof readers[i]);
        readers[i].szReader = slots_[i]->GetReaderName().c_str();
        readers[i].dwCurrentState = plat::SCARD_STATE_UNAWARE;
    }
    if (plat::SCardGetStatusChangeA(context, 0, readers.data(), static_cast<plat::DWORD>(readers.size())) !=
        plat::SCARD_S_SUCCESS) {
        lookContexts_.Drop(context);
        return false;
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) states[i] = readers[i].dwEventState & ~plat::SCARD_STATE_CHANGED;
    return true;
}

void P11Module::RefreshSlots() {
    Held slotList(mutexes_, mutexes_.slotList);
    if (!slotList.Locked()) return;
    // One look at all readers; where it fails, each slot looks at its own.
    std::vector<plat::DWORD> states;
    const bool read = ReadReaderStates(states);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        TokenSlot& slot = *slots_[i];
        if (read ? CardPresenceChanged(slot, states[i]) : CardPresenceChanged(slot))
            DetectTokenByReader(slot.GetReaderName());
    }
}

void P11Module::DetectTokenByReader(const std::string& readerName) {
    for (const auto& slot : slots_)
        if (slot->HasReaderName(readerName)) DetectToken(*slot);
}

void P11Module::DetectTokenBySession(CK_SESSION_HANDLE session) {
    if (TokenSlot* slot = FindSlotBySession(session)) DetectToken(*slot);
}

CK_RV P11Module::GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count) const {
    CK_ULONG counted = 0;
    bool tooSmall = false;
    for (const auto& slot : slots_) {
        if (tokenPresent == CK_TRUE && !slot->IsTokenPresent()) continue;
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

// ---- Monitor context ----------------------------------------------------------

CK_RV P11Module::CancelCardOperations() {
    for (const auto& slot : slots_) slot->CancelCardOperation();
    return CKR_OK;
}

plat::SCARDCONTEXT P11Module::MonitorContext() {
    plat::LocalMutex::Guard guard(monitorLock_);
    if (monitorStop) return 0;
    if (monitorContext_ == 0) monitorContext_ = Terminal_PCSC::EstablishSystemContext();
    return monitorContext_;
}

void P11Module::CancelMonitorWait() {
    plat::LocalMutex::Guard guard(monitorLock_);
    if (monitorContext_ != 0) plat::SCardCancel(monitorContext_);
}

void P11Module::ReleaseMonitorContext() {
    plat::LocalMutex::Guard guard(monitorLock_);
    if (monitorContext_ != 0) plat::SCardReleaseContext(monitorContext_);
    monitorContext_ = 0;
}

// ---- Dispatch ---------------------------------------------------------------

CK_RV P11Module::CheckToken(const TokenSlot& slot, unsigned checks) {
    if ((checks & kPresent) && !slot.IsTokenPresent()) return CKR_TOKEN_NOT_PRESENT;
    if ((checks & kRecognized) && !slot.IsTokenRecognized()) return CKR_TOKEN_NOT_RECOGNIZED;
    return CKR_OK;
}

CK_RV P11Module::CheckPinLengths(const CallRule& rule, const TokenSlot& slot, const CallInputs& in) {
    constexpr CK_ULONG kChallengeResponseKeyLength = 24;
    constexpr CK_ULONG kChallengeResponseReset = 2;
    const CK_TOKEN_INFO& token = slot.StoredTokenInfo();
    const bool newPinFits = in.newPinLength >= token.ulMinPinLen && in.newPinLength <= token.ulMaxPinLen;
    bool fits = true;
    switch (rule.pinLength) {
        case PinLengthCheck::None:
            break;
        case PinLengthCheck::NewPin:
            fits = newPinFits;
            break;
        case PinLengthCheck::NewPinAndKey:
            fits = newPinFits &&
                   (in.resetType != kChallengeResponseReset || in.keyLength == kChallengeResponseKeyLength);
            break;
        case PinLengthCheck::Keys:
            fits = in.oldKeyLength == kChallengeResponseKeyLength && in.keyLength == kChallengeResponseKeyLength;
            break;
    }
    return fits ? CKR_OK : CKR_PIN_LEN_RANGE;
}

CK_RV P11Module::OnSlot(Call call, CK_SLOT_ID slotId, const SlotWork& work) {
    const CallRule& rule = RuleOf(call);
    TokenSlot* slot = FindSlotById(slotId);
    if (slot == nullptr) return rule.noSlot;
    // The transaction, where the call holds one, begins as its look at the
    // card. Where the look detected the token anew, the work runs in a
    // transaction on the card object there is now (a slot outlives its
    // tokens).
    std::optional<CardTransaction> held;
    if (rule.transaction == Transaction::Whole && !LookAtCard(rule.look, false, true, *slot, held)) {
        held.reset();
        held.emplace(*slot);
    }
    const CK_RV rv = CheckToken(*slot, rule.checks);
    if (rv != CKR_OK) return rv;
    const CK_RV result = work(*slot);
    if (held && !held->End()) RefreshSlots();
    return result;
}

bool P11Module::StillThere(CK_SESSION_HANDLE session, TokenSlot*& slot) {
    return (slot = FindSlotBySession(session)) != nullptr;
}

CK_RV P11Module::OnSession(Call call, CK_SESSION_HANDLE session, const SlotWork& work, const CallInputs& inputs) {
    const CallRule& rule = RuleOf(call);
    TokenSlot* slot = FindSlotBySession(session);
    if (slot == nullptr) return rule.noSlot;

    // Whether the call holds a transaction this time: not for an object of
    // the session (a derived key), which lives on the host; not for a PIN
    // length out of range, which is refused before the transaction; and a
    // search only while there is something to load.
    const bool sessionObject =
        rule.transaction == Transaction::WholeForTokenObject && IsSessionObject(*slot, inputs.object);
    const bool lengthsFit = CheckPinLengths(rule, *slot, inputs) == CKR_OK;
    const bool holdsTransaction =
        lengthsFit && !sessionObject &&
        (rule.transaction == Transaction::Whole || rule.transaction == Transaction::WholeForTokenObject ||
         (rule.transaction == Transaction::AroundLoading && !slot->State().Card().allObjectsLoaded));

    // The look at the card (CallRules.h), which begins the transaction where
    // the call holds one. Where it detects the token anew, the session goes
    // with it. A transaction at the first command begins, and looks, when
    // the work sends its first command.
    std::optional<CardTransaction> held;
    if (!LookAtCard(rule.look, sessionObject, holdsTransaction, *slot, held) && !StillThere(session, slot))
        return CKR_SESSION_HANDLE_INVALID;
    if (holdsTransaction && !held) held.emplace(*slot);
    if (rule.transaction == Transaction::AtFirstCommand) held.emplace(*slot, CardTransaction::AtFirstCommand{});

    CK_RV rv = CheckToken(*slot, rule.checks);
    if (rv != CKR_OK) return rv;
    rv = CheckPinLengths(rule, *slot, inputs);
    if (rv != CKR_OK) return rv;

    rv = LoadForCall(rule.loading, session, slot, held, inputs);
    if (rv != CKR_OK) return rv;
    // A search's loading ended its transaction: the search runs on what it loaded.
    if (rule.loading == Loading::ForSearch) return work(*slot);
    return RunWork(rule.look, session, slot, held, work);
}

// Loading may re-detect the token, which frees its sessions: the session is
// looked up again after every loading step. The transaction begun as the
// look is the one the loading and the work run in.
CK_RV P11Module::LoadForCall(Loading loading, CK_SESSION_HANDLE session, TokenSlot*& slot,
                             std::optional<CardTransaction>& held, const CallInputs& inputs) {
    switch (loading) {
        case Loading::None:
            break;
        case Loading::ForSearch: {
            LoadTokenObjects(*slot);
            if (!StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
            if (held) {
                LoadMatchingObjects(*slot, inputs.templ, inputs.count);
                // The end of the transaction tells whether the card stayed
                // to the last key read.
                if (!held->End()) RefreshSlots();
                if (!StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
            }
            break;
        }
        case Loading::ForCreation: {
            LoadTokenObjects(*slot);
            if (!StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
            // Every object first, keys on ZEMA 4.0 cards included: an
            // import must see the key pairs the card holds, and a key
            // loaded only later would show twice.
            LoadMatchingObjects(*slot, nullptr, 0);
            if (!StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
            break;
        }
        case Loading::ForKeyGeneration: {
            LoadTokenObjects(*slot);
            if (StillThere(session, slot)) LoadMatchingObjects(*slot, nullptr, 0);
            if (!StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
            break;
        }
    }
    return CKR_OK;
}

// The token work, and what the card's end tells after it.
CK_RV P11Module::RunWork(Look look, CK_SESSION_HANDLE session, TokenSlot*& slot, std::optional<CardTransaction>& held,
                         const SlotWork& work) {
    if (held) {
        // A card that went during the work shows at the end of the
        // transaction (or, for one begun at the first command, at its
        // beginning, after which nothing more was sent): the token is
        // detected anew, and a call that failed on the way answers as the
        // look before the next call would.
        const CK_RV rv = work(*slot);
        const bool changed = held->FoundCardChanged();
        if (!held->End() || changed) {
            RefreshSlots();
            if (rv != CKR_OK && !StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
        }
        return rv;
    }
    if (look != Look::CardCommands) return work(*slot);

    // The call's card commands are its look: one that did not reach the
    // card has the readers looked at, and a token detected anew answers as
    // a look before the call would have.
    const ZEMA_Card* card = slot->CardObject();
    const unsigned faults = card != nullptr ? card->TransportFaults() : 0;
    const CK_RV rv = work(*slot);
    if (card != nullptr && slot->CardObject() == card && card->TransportFaults() != faults) {
        RefreshSlots();
        if (!StillThere(session, slot)) return CKR_SESSION_HANDLE_INVALID;
    }
    return rv;
}

bool P11Module::LookAtCard(Look look, bool hostWork, bool holdsTransaction, TokenSlot& slot,
                           std::optional<CardTransaction>& held) {
    bool inPlace = true;
    if (look == Look::Transaction && !hostWork) {
        if (holdsTransaction) {
            held.emplace(slot);
            inPlace = held->CardInPlace();
        } else {
            inPlace = false;
        }
    } else if (look == Look::CardCommands) {
        const ZEMA_Card* card = slot.CardObject();
        inPlace = card != nullptr && card->IsConnected();
    }
    if (inPlace) return true;
    RefreshSlots();
    return false;
}

bool P11Module::IsSessionObject(const TokenSlot& slot, CK_OBJECT_HANDLE object) {
    const TokenObjects objects = slot.Objects();
    return objects.IsSessionSecretKey(object) && objects.CountObjects(object) == 1;
}
