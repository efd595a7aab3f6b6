// The one module object, alive from C_Initialize to C_Finalize: the module
// information, the slot list, and one method per Cryptoki call that finds the
// slot, checks the token's state and hands the call to the token slot.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki/Edition.h"
#include "cryptoki/TokenSlot.h"
#include "cryptoki/pkcs11.h"

class ZEMA_Card;
#include "platform/Pcsc.h"
#include "platform/Threads.h"
#include "platform/WinTypes.h"

class P11Module {
public:
    static constexpr CK_SLOT_ID kFirstListedSlotId = 4096;

    explicit P11Module(Edition edition);
    P11Module(const P11Module&) = delete;
    P11Module& operator=(const P11Module&) = delete;
    ~P11Module();

    Edition GetEdition() const { return edition_; }

    // Slot list.
    void AddSlot(const std::string& readerName, CK_SLOT_ID slotId);
    TokenSlot* FindSlotById(CK_SLOT_ID slotId) const;
    TokenSlot* FindSlotBySession(CK_SESSION_HANDLE session) const;
    TokenSlot* FindSlotByReaderName(const std::string& readerName) const;
    std::size_t CountSlots() const { return slots_.size(); }
    const std::vector<std::unique_ptr<TokenSlot>>& Slots() const { return slots_; }
    // Re-detects the token of every slot whose card presence changed; takes
    // the slot-list mutex (the caller holds the API mutex).
    void RefreshSlots();
    // The reader's card presence differs from what the slot's last
    // detection saw.
    bool CardPresenceChanged(TokenSlot& slot);

    // Mechanism tables registered at detection.
    static void AddRsaMechanisms(TokenSlot& slot, CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration);
    static void AddEcMechanisms(TokenSlot& slot, CK_ULONG minKeySize, CK_ULONG maxKeySize, bool keyPairGeneration);
    static void AddKeyDirectoryCardMechanisms(TokenSlot& slot);

    // Token detection: by slot kind, within one PC/SC transaction.
    void DetectTokenByReader(const std::string& readerName);
    void DetectTokenBySession(CK_SESSION_HANDLE session);
    void DetectToken(TokenSlot& slot);
    void DetectPorvidToken(TokenSlot& slot);
    void DetectRvxToken(TokenSlot& slot);
    void DetectVemoToken(TokenSlot& slot);
    bool RecognizeToken(TokenSlot& slot);
    bool TokenStillPresent(TokenSlot& slot);
    void SetEmptyTokenInfo(TokenSlot& slot);
    static void ClearSlotInfo(TokenSlot& slot);
    void AddVendorInfoObject(TokenSlot& slot);
    void LoadVemoProfile(TokenSlot& slot);
    void BuildEsignProfile(TokenSlot& slot, bool modelIndicator);
    void LoadTokenObjects(TokenSlot& slot);

    // Slot-event monitor and tear-down. The monitor's wait context is made
    // by the monitor thread on first use (never once it was told to stop),
    // cancelled by C_Finalize and released by the thread when it ends.
    CK_RV CancelCardOperations();
    plat::SCARDCONTEXT MonitorContext();
    void CancelMonitorWait();
    void ReleaseMonitorContext();
    void MonitorSlotEvents();
    void WaitForFirstReader();
    // Reads only the process-wide event state, never the module object, so
    // that C_Finalize may delete the module while a wait runs.
    static CK_RV WaitForSlotEvent(bool block, CK_SLOT_ID_PTR slot);
    plat::HANDLE monitorThread = nullptr;

    // Module and slot information.
    void GetInfo(CK_INFO* info) const { *info = info_; }
    CK_RV GetSlotList(CK_SLOT_ID_PTR slotList, CK_ULONG_PTR count, bool tokenPresent) const;
    CK_RV GetSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO_PTR info);
    CK_RV GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO_PTR info);
    CK_RV GetMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
    CK_RV GetMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);

    // PIN management and login.
    CK_RV InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);
    CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                 CK_UTF8CHAR_PTR newPin, CK_ULONG newLength);
    CK_RV ResetPIN(CK_SESSION_HANDLE session, CK_ULONG type, CK_BYTE_PTR key, CK_ULONG keyLength,
                   CK_BYTE_PTR newPin, CK_ULONG newPinLength);
    CK_RV ChangeCRKey(CK_SESSION_HANDLE session, CK_BYTE_PTR oldKey, CK_ULONG oldKeyLength,
                      CK_BYTE_PTR newKey, CK_ULONG newKeyLength);
    CK_RV GetCardInfo(CK_SESSION_HANDLE session, CK_CARD_INFO_PTR info);
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                CK_ULONG pinLength);
    CK_RV Logout(CK_SESSION_HANDLE session);

    // Sessions.
    CK_RV OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR session);
    CK_RV CloseSession(CK_SESSION_HANDLE session);
    CK_RV CloseAllSessions(CK_SLOT_ID slotId);
    CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);

    // Objects.
    CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR object);
    CK_RV CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                     CK_ULONG count, CK_OBJECT_HANDLE_PTR newObject);
    CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    CK_RV GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size);
    CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count);
    CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count);
    CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count);
    CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                      CK_ULONG_PTR count);
    CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);

    // Cryptographic operations.
    CK_RV EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Encrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLength);
    CK_RV EncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR out,
                        CK_ULONG_PTR outLength);
    CK_RV EncryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV DecryptInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Decrypt(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                  CK_ULONG_PTR outLength);
    CK_RV DecryptUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength, CK_BYTE_PTR out,
                        CK_ULONG_PTR outLength);
    CK_RV DecryptFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism);
    CK_RV Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR out,
                 CK_ULONG_PTR outLength);
    CK_RV DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength);
    CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
               CK_ULONG_PTR signatureLength);
    CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
                      CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                 CK_ULONG signatureLength);
    CK_RV VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLength);
    CK_RV VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLength,
                        CK_BYTE_PTR data, CK_ULONG_PTR dataLength);
    CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                          CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                          CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);
    CK_RV DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                    CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key);
    CK_RV SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG seedLength);
    CK_RV GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length);

private:
    // What a call needs of the token before it reaches the slot.
    enum TokenCheck : unsigned { kNone = 0, kPresent = 1, kRecognized = 2, kPresentRecognized = 3 };
    static CK_RV CheckToken(const TokenSlot& slot, unsigned checks);
    CK_RV SessionCall(CK_SESSION_HANDLE session, unsigned checks);
    CK_RV SlotCall(CK_SLOT_ID slotId, CK_RV noSlot, unsigned checks, TokenSlot** found = nullptr);

    // The frame around the detectors of every slot kind.
    ZEMA_Card& BeginDetection(TokenSlot& slot);
    void EndDetection(TokenSlot& slot);
    // Recognition in the Porvid and RVX detectors: false, with the
    // transaction ended, for a card that is not recognised or not connected.
    bool RecognizeOrEnd(TokenSlot& slot, ZEMA_Card& card);

    Edition edition_;
    // The slot manufacturer text of the detection under way.
    std::string slotManufacturer_;
    CK_INFO info_;
    std::vector<std::unique_ptr<TokenSlot>> slots_;

    // Guards the monitor context between the monitor thread and C_Finalize.
    plat::LocalMutex monitorLock_;
    plat::SCARDCONTEXT monitorContext_ = 0;
};
