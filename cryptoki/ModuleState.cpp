/*
 * Holds the one process-wide module state and carries C_Initialize and C_Finalize: it picks the
 * four mutex callbacks, creates the API and slot-list mutexes, builds the P11Module under the API
 * mutex and may start the slot monitor thread, then tears these down in the reverse order. Entry
 * points bracket their work with EnterApi and LeaveApi, which hold the API mutex, and the slot
 * list has its own mutex. The monitor thread is stopped by setting monitorStop and repeatedly
 * cancelling its wait, without a limit on finalize and bounded on unload.
 */
#include "cryptoki/ModuleState.h"

#include <new>

#include "cryptoki/RegistryConfig.h"
#include "platform/Threads.h"

namespace {

// The single instance that State() returns and that every function here reads and changes.
ModuleState g_state;

// Leaves the four callbacks null, as they are before a successful C_Initialize.
void ClearCallbacks(ModuleState& s) {
    s.createMutex = nullptr;
    s.destroyMutex = nullptr;
    s.lockMutex = nullptr;
    s.unlockMutex = nullptr;
}

// Frees what a failed C_Initialize made, so that nothing outlives it.
CK_RV Unwind(ModuleState& s) {
    // Only mutexes that were really created are destroyed, and this must happen before
    // ClearCallbacks, because destroyMutex is one of the callbacks.
    if (s.slotListMutex != nullptr) s.destroyMutex(s.slotListMutex);
    if (s.apiMutex != nullptr) s.destroyMutex(s.apiMutex);
    s.slotListMutex = nullptr;
    s.apiMutex = nullptr;
    ClearCallbacks(s);
    RegistryConfig::Release();
    return CKR_FUNCTION_FAILED;
}

// Asks the monitor thread to end and waits until it has: its PC/SC wait is
// cancelled again at every look, so that a wait that began after an earlier
// cancel ends too. Gives up after limitMs (0: never).
bool StopMonitorThread(ModuleState& s, plat::DWORD limitMs) {
    // The flag is set before any check, so it is raised even when there is no thread to wait for.
    s.monitorStop = true;
    P11Module* module = s.module;
    if (module == nullptr || module->monitorThread == nullptr) return true;
    constexpr plat::DWORD kLook = 50;
    // Each look waits 50 ms, so a limit of 5000 allows 100 looks. Any result other than
    // WAIT_TIMEOUT, a failed wait included, counts as ended and closes the handle.
    for (plat::DWORD waited = 0; limitMs == 0 || waited < limitMs; waited += kLook) {
        module->CancelMonitorWait();
        if (plat::WaitForSingleObject(module->monitorThread, kLook) != plat::WAIT_TIMEOUT) {
            plat::CloseHandle(module->monitorThread);
            module->monitorThread = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

ModuleState& State() { return g_state; }

// On failure *mutex is still written, with null, and the result is CKR_MUTEX_BAD.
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
    // WAIT_ABANDONED also means the caller now owns the mutex: the thread that held it ended
    // without releasing it.
    return (result == plat::WAIT_OBJECT_0 || result == plat::WAIT_ABANDONED) ? CKR_OK : CKR_MUTEX_NOT_LOCKED;
}

CK_RV DefaultUnlockMutex(CK_VOID_PTR mutex) {
    return plat::ReleaseMutex(mutex) ? CKR_OK : CKR_MUTEX_BAD;
}

CK_RV InitializeModule(CK_VOID_PTR initArgs) {
    ModuleState& s = g_state;
    if (s.IsInitialized()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;

    bool ownLocking = true;
    if (initArgs != nullptr) {
        const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        // All four callbacks or none. For example, two given gives CKR_ARGUMENTS_BAD.
        const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                          (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
        if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
        // The application's callbacks are used only when all four are given and CKF_OS_LOCKING_OK
        // is clear. With the flag set, the module's own mutexes replace them.
        ownLocking = given == 0 || (args->flags & CKF_OS_LOCKING_OK) != 0;
        if (!ownLocking) {
            s.createMutex = args->CreateMutex;
            s.destroyMutex = args->DestroyMutex;
            s.lockMutex = args->LockMutex;
            s.unlockMutex = args->UnlockMutex;
        }
    }
    if (ownLocking) {
        s.createMutex = DefaultCreateMutex;
        s.destroyMutex = DefaultDestroyMutex;
        s.lockMutex = DefaultLockMutex;
        s.unlockMutex = DefaultUnlockMutex;
    }

    // The pointer is reset to null so that Unwind never destroys a handle that was not made.
    if (s.createMutex(&s.apiMutex) != CKR_OK || s.apiMutex == nullptr) {
        s.apiMutex = nullptr;
        return Unwind(s);
    }
    if (s.createMutex(&s.slotListMutex) != CKR_OK || s.slotListMutex == nullptr) {
        s.slotListMutex = nullptr;
        return Unwind(s);
    }
    if (s.lockMutex(s.apiMutex) != CKR_OK) return Unwind(s);

    // An exception from the build becomes a null module, which leads to Unwind below.
    try {
        s.module = new P11Module(BuildEdition());
    } catch (...) {
        s.module = nullptr;
    }
    // Unlocked before Unwind, which destroys this mutex.
    s.unlockMutex(s.apiMutex);
    if (s.module == nullptr) return Unwind(s);

    // Cleared so that a flag left by an earlier finalize does not end the new thread at once.
    s.monitorStop = false;
    if (RegistryConfig::IsThreadingEnabled())
        s.module.load()->monitorThread = plat::CreateThread(nullptr, 0, SlotMonitorThread, s.module, 0, nullptr);
    return CKR_OK;
}

CK_RV FinalizeModule(CK_VOID_PTR reserved) {
    ModuleState& s = g_state;
    if (s.module == nullptr || s.apiMutex == nullptr || !s.IsInitialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;

    s.monitorStop = true;
    // Card operations are cancelled first, so that an exchange in progress returns and the thread
    // can reach its stop check.
    s.module.load()->CancelCardOperations();
    // The module may only go once the monitor thread has really ended.
    StopMonitorThread(s, 0);

    // Deleting under the API mutex lets a call that already entered finish first. Later calls to
    // EnterApi then find a null module.
    s.lockMutex(s.apiMutex);
    delete s.module.load();
    s.module = nullptr;
    s.unlockMutex(s.apiMutex);

    s.pendingSlotEvent = 0;
    // The mutexes are destroyed only after the module is gone and the API mutex is released.
    s.destroyMutex(s.apiMutex);
    s.destroyMutex(s.slotListMutex);
    s.apiMutex = nullptr;
    s.slotListMutex = nullptr;
    ClearCallbacks(s);
    RegistryConfig::Release();
    return CKR_OK;
}

// On CKR_OK the caller holds the API mutex and must call LeaveApi. If the module has gone between
// the check and the lock, the mutex is released again here.
CK_RV EnterApi() {
    ModuleState& s = g_state;
    if (!s.IsInitialized()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = s.lockMutex(s.apiMutex);
    if (rv != CKR_OK) return rv;
    if (s.module == nullptr) {
        s.unlockMutex(s.apiMutex);
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    return CKR_OK;
}

// Passes rv through, so an entry point can end with return LeaveApi(rv).
CK_RV LeaveApi(CK_RV rv) {
    g_state.unlockMutex(g_state.apiMutex);
    return rv;
}

// True only when the lock was taken. UnlockSlotList belongs only after a true result.
bool LockSlotList() { return g_state.lockMutex(g_state.slotListMutex) == CKR_OK; }

void UnlockSlotList() { g_state.unlockMutex(g_state.slotListMutex); }

// Always reports an invalid session. First, if a module exists, it lets the module look up the
// token behind the session.
CK_RV HandleDeviceRemoved(CK_SESSION_HANDLE session) {
    if (P11Module* module = g_state.module) module->DetectTokenBySession(session);
    return CKR_SESSION_HANDLE_INVALID;
}

// Unlike FinalizeModule, this waits at most 5000 ms and does not delete the module.
void StopMonitorOnUnload() {
    // Bounded: a process that exits must not hang on a thread that does not end.
    if (g_state.module != nullptr) StopMonitorThread(g_state, 5000);
}
