// The process-wide state behind the exports: the locking callbacks in force,
// the API and slot-list mutexes and the module object; and the steps that
// bracket every locked call. The module takes its mutexes itself and keeps
// the monitor's stop flag and the pending slot event.
#pragma once

#include <atomic>

#include "cryptoki/pkcs11.h"
#include "module/P11Module.h"
#include "platform/Threads.h"

struct ModuleState {
    CK_CREATEMUTEX createMutex = nullptr;
    CK_DESTROYMUTEX destroyMutex = nullptr;
    CK_LOCKMUTEX lockMutex = nullptr;
    CK_UNLOCKMUTEX unlockMutex = nullptr;
    // The application's own values when it supplies the callbacks: a null
    // handle is as good as any other.
    CK_VOID_PTR apiMutex = nullptr;
    CK_VOID_PTR slotListMutex = nullptr;
    // Read and written by C_WaitForSlotEvent, C_GetInfo and C_Finalize
    // without the API mutex.
    std::atomic<P11Module*> module{nullptr};
    // Set while the callbacks are chosen, from C_Initialize until C_Finalize,
    // and the process generation that did so: a child made by fork() finds
    // another generation here and starts afresh, never touching its parent's
    // module, mutexes, monitor thread or PC/SC contexts. C_Initialize and
    // C_Finalize test and change them under the process lock, one at a time.
    std::atomic<bool> initialized{false};
    std::atomic<unsigned> generation{0};
    // The gate of the calls that use the callbacks, the mutexes or the module
    // object: the number of such calls under way, and kGateClosed while none
    // may begin. C_Initialize opens it once all of them are made; C_Finalize
    // closes it and waits until the calls under way have left before it takes
    // any of them away, so that a call racing it finishes, or answers
    // CKR_CRYPTOKI_NOT_INITIALIZED, and never finds its mutex destroyed.
    static constexpr unsigned kGateClosed = 1u << 31;
    std::atomic<unsigned> gate{kGateClosed};

    bool IsInitialized() const { return initialized && generation == plat::ProcessGeneration(); }
};

ModuleState& State();

// C_Initialize and C_Finalize.
CK_RV InitializeModule(CK_VOID_PTR initArgs);
CK_RV FinalizeModule(CK_VOID_PTR reserved);

// Passes the gate: false when the module is not initialised or is being
// finalised. On true the callbacks, the mutexes and the module object stay
// until LeaveCall.
bool EnterCall();
void LeaveCall();

// CKR_CRYPTOKI_NOT_INITIALIZED, or the LockMutex callback's result on the
// API mutex. On CKR_OK the caller has passed the gate (EnterCall), a module
// object exists and the caller holds the mutex.
CK_RV EnterApi();
// Releases the API mutex and leaves the gate; returns rv unchanged.
CK_RV LeaveApi(CK_RV rv);

// Re-detects the token of the session's slot after a lost security status;
// always CKR_SESSION_HANDLE_INVALID. Called with the API mutex held.
CK_RV HandleDeviceRemoved(CK_SESSION_HANDLE session);

// Stops a monitor thread that still runs when the library is unloaded
// without C_Finalize; returns once the thread has ended.
void StopMonitorOnUnload();

// The module's own locking callbacks, over operating-system mutexes.
CK_RV DefaultCreateMutex(CK_VOID_PTR_PTR mutex);
CK_RV DefaultDestroyMutex(CK_VOID_PTR mutex);
CK_RV DefaultLockMutex(CK_VOID_PTR mutex);
CK_RV DefaultUnlockMutex(CK_VOID_PTR mutex);
