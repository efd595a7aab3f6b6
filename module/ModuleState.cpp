#include "module/ModuleState.h"

#include <new>

#include "platform/Threads.h"
#include "settings/RegistryConfig.h"

namespace {

ModuleState g_state;

void ClearCallbacks(ModuleState& s) {
    s.initialized = false;
    s.createMutex = nullptr;
    s.destroyMutex = nullptr;
    s.lockMutex = nullptr;
    s.unlockMutex = nullptr;
    s.apiMutex = nullptr;
    s.slotListMutex = nullptr;
}

// Asks the monitor thread to end and waits until it has: its PC/SC wait is
// cancelled again at every look, so that a wait that began after an earlier
// cancel ends too. The module may only go once the thread has really ended.
void StopMonitorThread(ModuleState& s) {
    P11Module::monitorStop = true;
    P11Module* module = s.module;
    if (module == nullptr || module->monitorThread == nullptr) return;
    constexpr plat::DWORD kLook = 50;
    for (;;) {
        {
            plat::ForkSection section;
            module->CancelMonitorWait();
        }
        if (plat::WaitForSingleObject(module->monitorThread, kLook) != plat::WAIT_TIMEOUT) break;
    }
    plat::CloseHandle(module->monitorThread);
    module->monitorThread = nullptr;
}

// Waits until the calls that passed the gate before it closed have left it.
// They run to their end: one may wait for the API mutex behind others, or
// for the card. A blocking wait for a slot event sees the stop flag within
// its poll.
void WaitForCallsToLeave(ModuleState& s) {
    while ((s.gate.load() & ~ModuleState::kGateClosed) != 0) plat::Sleep(1);
}

}  // namespace

ModuleState& State() { return g_state; }

CK_RV DefaultCreateMutex(CK_VOID_PTR_PTR mutex) {
    if (mutex == nullptr) return CKR_ARGUMENTS_BAD;
    plat::HANDLE handle = plat::CreateMutexA(nullptr, FALSE, nullptr);
    *mutex = handle;
    return handle != nullptr ? CKR_OK : CKR_MUTEX_BAD;
}

CK_RV DefaultDestroyMutex(CK_VOID_PTR mutex) {
    return plat::CloseHandle(mutex) ? CKR_OK : CKR_MUTEX_BAD;
}

CK_RV DefaultLockMutex(CK_VOID_PTR mutex) {
    plat::DWORD result = plat::WaitForSingleObject(mutex, plat::INFINITE);
    return (result == plat::WAIT_OBJECT_0 || result == plat::WAIT_ABANDONED) ? CKR_OK : CKR_MUTEX_NOT_LOCKED;
}

CK_RV DefaultUnlockMutex(CK_VOID_PTR mutex) {
    return plat::ReleaseMutex(mutex) ? CKR_OK : CKR_MUTEX_BAD;
}

// One C_Initialize or C_Finalize at a time: the test whether the module is
// initialised, and what makes it so or not, are one step. Of several
// threads initialising at once, one builds the module and the others find
// it built.
CK_RV InitializeModule(CK_VOID_PTR initArgs) {
    plat::ProcessLock once;
    ModuleState& s = g_state;
    if (s.IsInitialized()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;

    bool ownLocking = true;
    const CK_C_INITIALIZE_ARGS* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
    if (args != nullptr) {
        if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                          (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
        if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
        ownLocking = given == 0 || (args->flags & CKF_OS_LOCKING_OK) != 0;
    }

    // What a parent process left here (after fork) is its own and stays
    // untouched: it is simply forgotten.
    ClearCallbacks(s);
    s.gate = ModuleState::kGateClosed;
    s.module = nullptr;
    P11Module::pendingSlotEvent = 0;
    s.createMutex = ownLocking ? DefaultCreateMutex : args->CreateMutex;
    s.destroyMutex = ownLocking ? DefaultDestroyMutex : args->DestroyMutex;
    s.lockMutex = ownLocking ? DefaultLockMutex : args->LockMutex;
    s.unlockMutex = ownLocking ? DefaultUnlockMutex : args->UnlockMutex;

    // Only the callbacks' results say whether they failed; the handles they
    // give are the application's to choose.
    bool apiMade = false, listMade = false;
    const auto unwind = [&] {
        if (listMade) s.destroyMutex(s.slotListMutex);
        if (apiMade) s.destroyMutex(s.apiMutex);
        ClearCallbacks(s);
        RegistryConfig::Release();
        return CKR_FUNCTION_FAILED;
    };
    apiMade = s.createMutex(&s.apiMutex) == CKR_OK;
    if (!apiMade) return unwind();
    listMade = s.createMutex(&s.slotListMutex) == CKR_OK;
    if (!listMade) return unwind();
    if (s.lockMutex(s.apiMutex) != CKR_OK) return unwind();

    P11Module* module = nullptr;
    try {
        plat::ForkSection section;
        P11Module::Mutexes mutexes;
        mutexes.lock = s.lockMutex;
        mutexes.unlock = s.unlockMutex;
        mutexes.api = s.apiMutex;
        mutexes.slotList = s.slotListMutex;
        module = new P11Module(BuildEdition(), mutexes);
    } catch (...) {
        module = nullptr;
    }
    s.unlockMutex(s.apiMutex);
    if (module == nullptr) return unwind();

    s.module = module;
    s.generation = plat::ProcessGeneration();
    s.initialized = true;
    P11Module::monitorStop = false;
    if (RegistryConfig::IsThreadingEnabled())
        module->monitorThread = plat::CreateThread(nullptr, 0, SlotMonitorThread, module, 0, nullptr);
    s.gate = 0;  // calls may begin
    return CKR_OK;
}

CK_RV FinalizeModule(CK_VOID_PTR reserved) {
    plat::ProcessLock once;
    ModuleState& s = g_state;
    if (!s.IsInitialized() || s.module == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;

    // No call begins from here on, and a blocking wait for a slot event
    // ends; the calls under way finish before anything they use goes.
    P11Module::monitorStop = true;
    s.gate.fetch_or(ModuleState::kGateClosed);
    s.initialized = false;
    s.module.load()->CancelCardOperations();
    StopMonitorThread(s);
    WaitForCallsToLeave(s);

    s.lockMutex(s.apiMutex);
    {
        plat::ForkSection section;
        delete s.module.load();
        s.module = nullptr;
    }
    s.unlockMutex(s.apiMutex);

    P11Module::pendingSlotEvent = 0;
    s.destroyMutex(s.apiMutex);
    s.destroyMutex(s.slotListMutex);
    ClearCallbacks(s);
    RegistryConfig::Release();
    return CKR_OK;
}

bool EnterCall() {
    ModuleState& s = g_state;
    // A child made by fork() finds its parent's gate here: it is not its own.
    if (!s.IsInitialized()) return false;
    unsigned seen = s.gate.load();
    do {
        if ((seen & ModuleState::kGateClosed) != 0) return false;
    } while (!s.gate.compare_exchange_weak(seen, seen + 1));
    return true;
}

void LeaveCall() { g_state.gate.fetch_sub(1); }

CK_RV EnterApi() {
    ModuleState& s = g_state;
    if (!EnterCall()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const CK_RV rv = s.lockMutex(s.apiMutex);
    if (rv != CKR_OK) LeaveCall();
    return rv;
}

CK_RV LeaveApi(CK_RV rv) {
    g_state.unlockMutex(g_state.apiMutex);
    LeaveCall();
    return rv;
}

CK_RV HandleDeviceRemoved(CK_SESSION_HANDLE session) {
    if (P11Module* module = g_state.module) module->DetectTokenBySession(session);
    return CKR_SESSION_HANDLE_INVALID;
}

void StopMonitorOnUnload() {
    // The library's code must not go while the thread runs; its wait is
    // cancelled until it returns, so the stop is certain, not bounded.
    if (g_state.IsInitialized()) StopMonitorThread(g_state);
}
