// The slot-event monitor: a thread that waits in PC/SC for card and reader
// changes, re-detects the token of the slot concerned and records the slot
// id as the pending event for C_WaitForSlotEvent.
//
// A slot is re-detected when its reader shows something else than the
// slot's last detection saw (P11Module::CardPresenceChanged): a card that
// left or came, or, where no connection could be made, a card that may be
// usable now. A card that cannot be used at all is thus noticed once, and
// again only when its reader changes; the monitor never spins on it.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "card/ReaderState.h"
#include "card/Terminal_PCSC.h"
#include "module/P11Module.h"
#include "platform/Threads.h"

namespace {

// Room for 63 readers and the plug-and-play entry.
constexpr std::size_t kMaxStates = 64;
// After a pass that could not wait (no reader, no service, a failure), the
// next one starts after this pause, looked through in short steps so that a
// stop is seen at once.
constexpr plat::DWORD kRetryPauseMs = 500;
constexpr plat::DWORD kStopLookMs = 50;

void PauseUnlessStopped() {
    for (plat::DWORD slept = 0; slept < kRetryPauseMs && !P11Module::monitorStop; slept += kStopLookMs)
        plat::Sleep(kStopLookMs);
}

}  // namespace

plat::DWORD SlotMonitorThread(plat::LPVOID argument) {
    P11Module* module = static_cast<P11Module*>(argument);
    if (module == nullptr || module->CountSlots() == 0) return 0;
    while (!P11Module::monitorStop) {
        // A failure inside a pass (memory running out during a detection)
        // ends the pass, never the process; the locks go with their scopes.
        try {
            module->MonitorSlotEvents();
        } catch (...) {
            PauseUnlessStopped();
        }
    }
    plat::ForkSection section;
    module->ReleaseMonitorContext();
    return 0;
}

// With no reader attached there is nothing to watch but the plug-and-play
// notification: wait on it alone until a reader comes (or the wait is
// cancelled), so that an idle monitor costs nothing.
void P11Module::WaitForFirstReader() {
    plat::SCARDCONTEXT context = 0;
    {
        plat::ForkSection section;
        context = MonitorContext();
    }
    if (context == 0) {
        PauseUnlessStopped();
        return;
    }
    plat::SCARD_READERSTATEA pnp;
    std::memset(&pnp, 0, sizeof pnp);
    pnp.szReader = plat::kPnpNotificationReader;
    pnp.dwCurrentState = 0;  // no reader
    plat::LONG rv = plat::SCardGetStatusChangeA(context, plat::INFINITE_WAIT, &pnp, 1);
    if (rv != plat::SCARD_S_SUCCESS && !monitorStop) PauseUnlessStopped();
}

// Every step of a pass but its wait for a change runs in a fork section.
void P11Module::MonitorSlotEvents() {
    auto section = std::make_unique<plat::ForkSection>();

    // The listed readers (at most 63), then the plug-and-play entry with the
    // number of readers listed.
    std::vector<std::string> names = Terminal_PCSC::ListReaderNames();
    const auto listed = static_cast<plat::DWORD>(names.size());
    if (names.empty()) {
        section.reset();
        WaitForFirstReader();
        return;
    }
    if (names.size() > kMaxStates - 1) names.resize(kMaxStates - 1);
    std::vector<plat::SCARD_READERSTATEA> states(names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::memset(&states[i], 0, sizeof states[i]);
        states[i].szReader = names[i].c_str();
    }
    plat::SCARD_READERSTATEA& pnp = states.back();
    std::memset(&pnp, 0, sizeof pnp);
    pnp.szReader = plat::kPnpNotificationReader;
    pnp.dwCurrentState = listed << 16;
    const auto count = static_cast<plat::DWORD>(states.size());

    // The present state of every entry becomes the state waited against.
    if (Terminal_PCSC::WaitForStatusChange(states.data(), count, 0) != plat::SCARD_S_SUCCESS) {
        section.reset();
        PauseUnlessStopped();
        return;
    }
    for (auto& st : states) st.dwCurrentState = st.dwEventState & ~plat::SCARD_STATE_CHANGED;
    // A reader that changed since its slot's last detection, before this
    // pass began, is waited for as if it had not changed yet, so that the
    // wait returns at once and the slot is re-detected.
    for (std::size_t i = 0; i + 1 < states.size(); ++i) {
        const TokenSlot* slot = FindSlotByReaderName(names[i]);
        plat::DWORD& current = states[i].dwCurrentState;
        if (slot != nullptr && ReaderChangeMatters(slot->IsCardSeen(), slot->GetReaderState(), current))
            current ^= plat::SCARD_STATE_PRESENT | plat::SCARD_STATE_EMPTY;
    }

    // Wait for a change; a cancel from C_Finalize ends the wait.
    plat::SCARDCONTEXT context = MonitorContext();
    const bool firstListed = Terminal_PCSC::IsReaderListed(states[0].szReader);
    section.reset();
    if (context == 0 || !firstListed) {
        PauseUnlessStopped();
        return;
    }
    plat::LONG rv = plat::SCardGetStatusChangeA(context, RetryWait(), states.data(), count);
    if (monitorStop) return;
    const bool retriesOnly = rv == plat::SCARD_E_TIMEOUT;
    if (rv != plat::SCARD_S_SUCCESS && !retriesOnly) {
        PauseUnlessStopped();
        return;
    }
    HandleReaderEvents(names, states, retriesOnly);
}

// How long the wait for a reader change may last: until the first retry of
// a slot whose detection failed in passing, else for ever.
plat::DWORD P11Module::RetryWait() const {
    const std::uint64_t now = DetectionRetry::Now();
    std::uint64_t wait = plat::INFINITE_WAIT;
    for (const auto& slot : slots_)
        if (slot->Retry().IsPlanned()) wait = std::min(wait, slot->Retry().WaitFrom(now));
    return static_cast<plat::DWORD>(wait);
}

// Under both mutexes and the fork section, in the order every call takes
// them: the slots whose readers changed get their event and, where the reader
// differs from what their last detection saw, a new detection. A call that came first may have
// re-detected a slot for this very change already; its detection stands.
// A lock that cannot be taken skips the pass, after a pause: the change stays
// for the next call's refresh or a later pass.
void P11Module::HandleReaderEvents(const std::vector<std::string>& names,
                                   std::vector<plat::SCARD_READERSTATEA>& states, bool retriesOnly) {
    bool locked = false;
    {
        Held api(mutexes_, mutexes_.api);
        plat::ForkSection section;
        Held slotList(mutexes_, mutexes_.slotList, api.Locked());
        locked = slotList.Locked();
        if (locked && !retriesOnly) DetectChangedSlots(names, states);
        if (locked) DetectRetriedSlots();
    }
    if (!locked) PauseUnlessStopped();
}

void P11Module::DetectChangedSlots(const std::vector<std::string>& names,
                                   const std::vector<plat::SCARD_READERSTATEA>& states) {
    if (monitorStop) return;
    for (std::size_t i = 0; i + 1 < states.size(); ++i) {
        TokenSlot* slot = FindSlotByReaderName(names[i]);
        if (slot == nullptr) continue;
        const plat::SCARD_READERSTATEA& st = states[i];
        const plat::DWORD now = st.dwEventState & ~plat::SCARD_STATE_CHANGED;
        if (!ReaderChangeMatters(slot->IsCardSeen(), st.dwCurrentState, now)) continue;
        pendingSlotEvent = slot->GetSlotId();
        if (CardPresenceChanged(*slot)) DetectToken(*slot);
    }
    const plat::SCARD_READERSTATEA& pnp = states.back();
    if (pnp.dwEventState > pnp.dwCurrentState && !slots_.empty()) {
        for (const auto& slot : slots_) {
            if (!CardPresenceChanged(*slot)) continue;
            pendingSlotEvent = slot->GetSlotId();
            DetectToken(*slot);
            break;
        }
    }
}

// The slots whose retry after a passing failure is due are detected again;
// a token found so is a slot event.
void P11Module::DetectRetriedSlots() {
    const std::uint64_t now = DetectionRetry::Now();
    for (const auto& slot : slots_) {
        if (monitorStop) return;
        if (!slot->Retry().IsDue(now)) continue;
        DetectToken(*slot);
        if (slot->IsTokenPresent()) pendingSlotEvent = slot->GetSlotId();
    }
}

CK_RV P11Module::WaitForSlotEvent(bool block, CK_SLOT_ID_PTR slot) {
    constexpr plat::DWORD kPollMs = 200;
    while (block && pendingSlotEvent == 0 && !monitorStop) plat::Sleep(kPollMs);
    CK_SLOT_ID event = pendingSlotEvent.exchange(0);
    if (event == 0) return CKR_NO_EVENT;
    *slot = event;
    return CKR_OK;
}
