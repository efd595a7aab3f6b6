// The one module object, alive from C_Initialize to C_Finalize: the slot
// list, token detection and object loading for its slots, the slot-event
// monitor, and one method per Cryptoki call. The rows of the dispatch table
// (CallRules.h) decide how each call finds its slot, what is checked and
// loaded first, and where the PC/SC transaction stands.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "detection/TokenDetector.h"
#include "module/CallRules.h"
#include "module/LookContexts.h"
#include "platform/Pcsc.h"
#include "platform/Threads.h"
#include "platform/WinTypes.h"
#include "settings/Edition.h"
#include "token/CardTransaction.h"
#include "token/TokenSlot.h"

class P11Module;

// The monitor thread's procedure; its argument is the module.
plat::DWORD SlotMonitorThread(plat::LPVOID module);

class P11Module {
public:
    static constexpr CK_SLOT_ID kFirstListedSlotId = 4096;

    // The module's two mutexes, made by C_Initialize and taken through the
    // locking callbacks in force: the API mutex, which every locked call
    // holds and the monitor takes around its handling of an event, and the
    // slot-list mutex, which the refresh and the monitor take inside it.
    struct Mutexes {
        CK_LOCKMUTEX lock = nullptr;
        CK_UNLOCKMUTEX unlock = nullptr;
        CK_VOID_PTR api = nullptr;
        CK_VOID_PTR slotList = nullptr;
    };

    P11Module(Edition edition, const Mutexes& mutexes);
    P11Module(const P11Module&) = delete;
    P11Module& operator=(const P11Module&) = delete;
    ~P11Module();

    Edition GetEdition() const { return edition_; }
    // The module information of an edition; it needs no module object.
    static CK_INFO InfoOf(Edition edition);

    // ---- The slot list ----
    void AddSlot(const std::string& readerName, CK_SLOT_ID slotId);
    TokenSlot* FindSlotById(CK_SLOT_ID slotId) const;
    // The slot whose session list holds the handle, open or closed.
    TokenSlot* FindSlotBySession(CK_SESSION_HANDLE session) const;
    TokenSlot* FindSlotByReaderName(const std::string& readerName) const;
    std::size_t CountSlots() const { return slots_.size(); }
    const std::vector<std::unique_ptr<TokenSlot>>& Slots() const { return slots_; }
    // Re-detects the token of every slot whose reader changed since its last
    // detection; takes the slot-list mutex (the caller holds the API mutex).
    // The readers of all slots are looked at in one PC/SC call.
    void RefreshSlots();
    // The reader shows something else than the slot's last detection saw:
    // another card, no card, a card where there was none, or (for a slot
    // that could not connect) a card that may be usable now; or the slot's
    // retry after a passing failure is due. The first looks at the reader;
    // the second judges its state as the caller read it.
    bool CardPresenceChanged(TokenSlot& slot);
    bool CardPresenceChanged(TokenSlot& slot, plat::DWORD readerState);

    // ---- Token detection and object loading ----
    void DetectTokenByReader(const std::string& readerName);
    void DetectTokenBySession(CK_SESSION_HANDLE session);
    void DetectToken(TokenSlot& slot) { detector_.DetectToken(slot); }
    void LoadTokenObjects(TokenSlot& slot) { detector_.LoadTokenObjects(slot); }
    void LoadMatchingObjects(TokenSlot& slot, const CK_ATTRIBUTE* templ, CK_ULONG count) {
        detector_.LoadMatchingObjects(slot, templ, count);
    }
    // The data objects of the token: made at token loading (a new store, the
    // application selected already), read again after a login (into the
    // store there is, selecting the application first).
    void LoadDataObjects(TokenSlot& slot, bool noStore, bool noSelection) {
        detector_.LoadDataObjects(slot, noStore, noSelection);
    }

    // ---- Slot-event monitor and tear-down ----
    // The monitor's wait context is made by the monitor thread on first use
    // (never once it was told to stop), cancelled by C_Finalize and released
    // by the thread when it ends.
    CK_RV CancelCardOperations();
    plat::SCARDCONTEXT MonitorContext();
    void CancelMonitorWait();
    void ReleaseMonitorContext();
    // One pass of the monitor; any exception ends the pass, not the thread.
    void MonitorSlotEvents();
    // Reads only the process-wide event state, never the module object, so
    // that C_Finalize may delete the module while a wait runs.
    static CK_RV WaitForSlotEvent(bool block, CK_SLOT_ID_PTR slot);
    plat::HANDLE monitorThread = nullptr;
    // The monitor's stop flag (set by C_Finalize and left set, cleared by
    // C_Initialize before it starts the monitor) and the pending slot event
    // (0: none): process-wide, read by the monitor thread and by
    // C_WaitForSlotEvent without a lock.
    static std::atomic<bool> monitorStop;
    static std::atomic<CK_SLOT_ID> pendingSlotEvent;

    // ---- One method per call ----
    // Each Cryptoki call that reaches the module has one method named as the
    // call without "C_" (C_Sign: Sign), taking the export's arguments. Its
    // row of the dispatch table (CallRules.h) says how the slot is found, what
    // is checked and loaded first, and where the PC/SC transaction stands;
    // OnSlot and OnSession carry that out. The calls that only hand their
    // arguments on to the token slot's operation of the same name (work
    // Forward) are in P11Module_Forwarding.cpp; the others are written out
    // below and in P11Module_Calls.cpp and P11Module_Login.cpp.
    CK_RV GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
    CK_RV GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
    CK_RV GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
    CK_RV GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);
    CK_RV InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
    CK_RV GetCardInfo(CK_SESSION_HANDLE hSession, CK_CARD_INFO_PTR pInfo);
    CK_RV CloseSession(CK_SESSION_HANDLE hSession);
    CK_RV CloseAllSessions(CK_SLOT_ID slotID);
    CK_RV GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
    CK_RV Logout(CK_SESSION_HANDLE hSession);
    CK_RV GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
    CK_RV GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
    CK_RV SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
    CK_RV FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount);
    CK_RV FindObjectsFinal(CK_SESSION_HANDLE hSession);
    CK_RV SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG_PTR pulSignatureLen);
    CK_RV SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
    CK_RV SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen);
    CK_RV VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG ulSignatureLen);
    CK_RV VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
    CK_RV VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,
                        CK_ULONG_PTR pulDataLen);
    CK_RV DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
    CK_RV Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                 CK_ULONG_PTR pulDigestLen);
    CK_RV DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
    CK_RV EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                  CK_ULONG_PTR pulEncryptedDataLen);
    CK_RV EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                        CK_ULONG_PTR pulEncryptedPartLen);
    CK_RV EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                       CK_ULONG_PTR pulLastEncryptedPartLen);
    CK_RV DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                  CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
    CK_RV DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                        CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen);
    CK_RV DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen);
    CK_RV GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                          CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                          CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                          CK_OBJECT_HANDLE_PTR phPrivateKey);
    CK_RV DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
    CK_RV SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
    CK_RV GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen);

    // The calls written out.
    // tokenPresent counts as true only when it is CK_TRUE.
    CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count) const;
    CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
                 CK_ULONG newLength);
    CK_RV ResetPIN(CK_SESSION_HANDLE session, CK_ULONG type, CK_BYTE_PTR key, CK_ULONG keyLength,
                   CK_BYTE_PTR newPin, CK_ULONG newPinLength);
    CK_RV ChangeCRKey(CK_SESSION_HANDLE session, CK_BYTE_PTR oldKey, CK_ULONG oldKeyLength, CK_BYTE_PTR newKey,
                      CK_ULONG newKeyLength);
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);
    CK_RV OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR session);
    CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR object);
    CK_RV CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR newObject);
    CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count);

private:
    // What a call's row needs of its arguments: the template that loading
    // matches or inspects, and the lengths of the PIN checks.
    struct CallInputs {
        const CK_ATTRIBUTE* templ = nullptr;
        CK_ULONG count = 0;
        CK_ULONG newPinLength = 0;
        CK_ULONG resetType = 0;
        CK_ULONG keyLength = 0;
        CK_ULONG oldKeyLength = 0;
        CK_OBJECT_HANDLE object = 0;  // the object the call works on
    };
    using SlotWork = std::function<CK_RV(TokenSlot&)>;
    // The dispatch of a call by its row: slot lookup, token checks, PIN
    // lengths, loading (with the session looked up again after each step),
    // transaction, and the token work.
    CK_RV OnSlot(Call call, CK_SLOT_ID slotId, const SlotWork& work);
    CK_RV OnSession(Call call, CK_SESSION_HANDLE session, const SlotWork& work, const CallInputs& inputs);
    CK_RV OnSession(Call call, CK_SESSION_HANDLE session, const SlotWork& work) {
        return OnSession(call, session, work, CallInputs());
    }
    // C_Login's work on the session's slot, in the caller's transaction: the
    // login, then the device authentication or the data objects the PIN
    // guards. C_SetPIN runs it after the change.
    CK_RV LogInOnSlot(TokenSlot& slot, CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                      CK_ULONG length);
    // The session's slot looked up again (a loading or a card's end may
    // have detected the token anew, which frees its sessions).
    bool StillThere(CK_SESSION_HANDLE session, TokenSlot*& slot);
    // OnSession's loading step (CKR_OK to go on) and its work with what the
    // card's end tells after it; slot is looked up again on the way.
    CK_RV LoadForCall(Loading loading, CK_SESSION_HANDLE session, TokenSlot*& slot,
                      std::optional<CardTransaction>& held, const CallInputs& inputs);
    CK_RV RunWork(Look look, CK_SESSION_HANDLE session, TokenSlot*& slot, std::optional<CardTransaction>& held,
                  const SlotWork& work);
    static CK_RV CheckToken(const TokenSlot& slot, unsigned checks);
    // An object of the session (a derived key), which no token object shares
    // its handle with: it lives on the host.
    static bool IsSessionObject(const TokenSlot& slot, CK_OBJECT_HANDLE object);
    // The call's look at its card (CallRules.h), the beginning of its
    // transaction where it holds one. False when the look could not see the
    // card in place and the readers were looked at instead, which may have
    // detected the slot's token anew.
    bool LookAtCard(Look look, bool hostWork, bool holdsTransaction, TokenSlot& slot,
                    std::optional<CardTransaction>& held);
    static CK_RV CheckPinLengths(const CallRule& rule, const TokenSlot& slot, const CallInputs& inputs);

    // The monitor's two halves of a pass.
    void WaitForFirstReader();
    // retriesOnly: the wait ended for a retry, with no reader change.
    void HandleReaderEvents(const std::vector<std::string>& names, std::vector<plat::SCARD_READERSTATEA>& states,
                            bool retriesOnly);
    void DetectRetriedSlots();
    plat::DWORD RetryWait() const;
    // Under the API and slot-list mutexes.
    void DetectChangedSlots(const std::vector<std::string>& names,
                            const std::vector<plat::SCARD_READERSTATEA>& states);

    // One of the two mutexes for a scope; taken only when asked to (the
    // monitor takes the slot-list mutex only when it holds the API mutex).
    class Held {
    public:
        Held(const Mutexes& mutexes, CK_VOID_PTR mutex, bool take = true);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        bool Locked() const { return locked_; }

    private:
        const Mutexes& mutexes_;
        CK_VOID_PTR mutex_;
        bool locked_;
    };

    Edition edition_;
    Mutexes mutexes_;
    TokenDetector detector_;
    std::vector<std::unique_ptr<TokenSlot>> slots_;

    // The state of every slot's reader, in slot order, without
    // SCARD_STATE_CHANGED, in one PC/SC call; false when that call failed.
    // Under the API mutex.
    bool ReadReaderStates(std::vector<plat::DWORD>& states);

    // Guards the monitor context between the monitor thread and C_Finalize.
    plat::LocalMutex monitorLock_;
    plat::SCARDCONTEXT monitorContext_ = 0;
    // The contexts of the reader list and of the calls' looks at the
    // readers, one per calling thread; given up when a look fails.
    LookContexts lookContexts_;
};
