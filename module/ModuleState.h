// The process-wide state behind the exports: the locking callbacks in force,
// the API and slot-list mutexes, the module object, the monitor's stop flag
// and the pending slot event; and the steps that bracket every locked call.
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
    // Read and written by the monitor thread, C_WaitForSlotEvent, C_GetInfo
    // and C_Finalize without the API mutex.
    std::atomic<P11Module*> module{nullptr};
    std::atomic<bool> monitorStop{false};
    std::atomic<CK_SLOT_ID> pendingSlotEvent{0};
    // Set while the callbacks are chosen, from C_Initialize until C_Finalize,
    // and the process generation that did so: a child made by fork() finds
    // another generation here and starts afresh, never touching its parent's
    // module, mutexes, monitor thread or PC/SC contexts. C_Initialize and
    // C_Finalize test and change them under the process lock, one at a time.
    std::atomic<bool> initialized{false};
    std::atomic<unsigned> generation{0};

    bool IsInitialized() const { return initialized && generation == plat::ProcessGeneration(); }
};

ModuleState& State();

// C_Initialize and C_Finalize.
CK_RV InitializeModule(CK_VOID_PTR initArgs);
CK_RV FinalizeModule(CK_VOID_PTR reserved);

// CKR_CRYPTOKI_NOT_INITIALIZED, or the LockMutex callback's result on the
// API mutex. On CKR_OK a module object exists and the caller holds the mutex.
CK_RV EnterApi();
// Releases the API mutex; returns rv unchanged.
CK_RV LeaveApi(CK_RV rv);

// The API mutex for a scope, taken through the LockMutex callback.
class ApiLock {
public:
    ApiLock();
    ~ApiLock();
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
    bool Locked() const { return locked_; }

private:
    bool locked_;
};

// Under the API mutex: the slot-list mutex for a scope, around a refresh or
// a monitor pass.
class SlotListGuard {
public:
    // Takes the mutex only when asked to (when the API mutex was taken).
    explicit SlotListGuard(bool take = true);
    ~SlotListGuard();
    SlotListGuard(const SlotListGuard&) = delete;
    SlotListGuard& operator=(const SlotListGuard&) = delete;
    bool Locked() const { return locked_; }

private:
    bool locked_;
};

// Re-detects the token of the session's slot after a lost security status;
// always CKR_SESSION_HANDLE_INVALID. Called with the API mutex held.
CK_RV HandleDeviceRemoved(CK_SESSION_HANDLE session);

// Stops a monitor thread that still runs when the library is unloaded
// without C_Finalize; returns once the thread has ended.
void StopMonitorOnUnload();

// The monitor thread's procedure; its argument is not used.
plat::DWORD SlotMonitorThread(plat::LPVOID);

// The module's own locking callbacks, over operating-system mutexes.
CK_RV DefaultCreateMutex(CK_VOID_PTR_PTR mutex);
CK_RV DefaultDestroyMutex(CK_VOID_PTR mutex);
CK_RV DefaultLockMutex(CK_VOID_PTR mutex);
CK_RV DefaultUnlockMutex(CK_VOID_PTR mutex);
