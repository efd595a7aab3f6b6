// One PKCS#11 slot and the token in it. Made once per reader when the module
// object is built; its token part is cleared and rebuilt by every token
// detection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cryptoki/Edition.h"
#include "cryptoki/Mechanism.h"
#include "cryptoki/Session.h"
#include "cryptoki/pkcs11.h"

class ZEMA_Card;
class CKO_Vendor;

// What detection and object loading found out about the card in the slot.
struct CardTypeFlags {
    bool notRecognized = false;
    bool shortZema3Atr = false;
    bool eccCard = false;
    bool eccVariant = false;  // the first ECC pattern matched
    bool eccProfile = false;
    bool zema4 = false;
    bool keyDirectory = false;
    bool minidriverApplication = false;
    bool allObjectsLoaded = false;
};

class TokenSlot {
public:
    TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName);
    TokenSlot(const TokenSlot&) = delete;
    TokenSlot& operator=(const TokenSlot&) = delete;
    ~TokenSlot();

    // Clears the token part: card object, stores, mechanisms, sessions and the
    // objects and profiles of the token.
    void Reset();

    CK_SLOT_ID GetSlotId() const { return slotId_; }
    const std::string& GetReaderName() const { return readerName_; }
    bool HasReaderName(const std::string& name) const { return readerName_ == name; }
    bool IsTokenPresent() const { return tokenPresent_; }
    bool IsTokenRecognized() const { return tokenRecognized_; }
    void SetTokenPresent(bool present) { tokenPresent_ = present; }
    void SetTokenRecognized(bool recognized) { tokenRecognized_ = recognized; }
    // Whether the latest detection found a card in the reader; what card
    // presence is compared with to notice a change.
    // Read by the monitor thread outside the API mutex, hence atomic.
    bool IsCardSeen() const { return cardSeen_; }
    void SetCardSeen(bool seen) { cardSeen_ = seen; }
    // How many detections the slot has had; the monitor compares it to see
    // whether a call re-detected the slot while it waited.
    unsigned DetectionCount() const { return detections_; }
    void CountDetection() { ++detections_; }
    const EditionProfile& GetProfile() const { return profile_; }
    std::uint32_t GetSlotKind() const { return profile_.slotKind; }
    bool IsRVXEdition() const { return profile_.edition == Edition::RVX; }

    // The per-slot options; detection may change them for the card it finds.
    std::uint8_t GetUserPinRef() const { return userPinRef_; }
    void SetUserPinRef(std::uint8_t ref) { userPinRef_ = ref; }
    std::uint8_t GetSoPinRef() const { return soPinRef_; }
    void SetSoPinRef(std::uint8_t ref) { soPinRef_ = ref; }
    bool IsMultiApplication() const { return multiApplication_; }
    void SetMultiApplication(bool on) { multiApplication_ = on; }
    bool HasSecureChannel() const { return deviceAuthentication_; }
    void SetSecureChannel(bool on) { deviceAuthentication_ = on; }
    // Login is followed by device authentication.
    bool NeedsDeviceAuthentication() const { return deviceAuthentication_ && !multiApplication_; }
    const std::vector<std::uint8_t>& GetSlotAid() const { return slotAid_; }
    void SetSlotAid(const std::uint8_t* aid, std::size_t length);
    static bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length);

    // The card object of the current token; null before the first detection.
    ZEMA_Card* CardObject() const { return card_.get(); }
    void SetCardObject(std::unique_ptr<ZEMA_Card> card);
    std::unique_ptr<ZEMA_Card> ReleaseCardObject();

    // Sessions. A handle is the slot id in the upper 16 bits and the slot's
    // session counter in the lower 16; handleTaken tells whether another
    // slot (one with the same id) already uses a candidate handle.
    CK_RV OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session,
                      const std::function<bool(CK_SESSION_HANDLE)>& handleTaken = nullptr);
    CK_RV CloseSession(CK_SESSION_HANDLE handle);
    CK_RV CloseAllSessions();
    CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const;
    // The session with this handle, open or closed; null when none.
    Session* FindSession(CK_SESSION_HANDLE handle) const;
    bool HasSession(CK_SESSION_HANDLE handle) const { return FindSession(handle) != nullptr; }
    const SessionList& Sessions() const { return sessions_; }
    bool CanOpenRoSession() const { return roCount_ < roLimit_; }
    bool CanOpenRwSession() const { return rwCount_ < rwLimit_; }
    bool IsAnyUserLoggedIn() const;
    bool IsAnySoLoggedIn() const;
    bool IsAnyoneLoggedIn() const { return IsAnyUserLoggedIn() || IsAnySoLoggedIn(); }
    bool IsUserLoggedIn(CK_VOID_PTR application) const;
    bool IsSoLoggedIn(CK_VOID_PTR application) const;
    // Login and logout of every session opened with the application pointer.
    void LoginApplication(CK_VOID_PTR application, CK_USER_TYPE userType);
    void LogoutApplication(CK_VOID_PTR application);
    CK_ULONG RoSessionCount() const { return roCount_; }
    CK_ULONG RwSessionCount() const { return rwCount_; }

    // Text fields are padded with blanks and cut to their field; versions
    // take the major number from the low byte and the minor from the next.
    void SetSlotInfo(const char* description, const char* manufacturer, CK_FLAGS flags,
                     std::uint16_t hardwareVersion, std::uint16_t firmwareVersion);
    void GetSlotInfo(CK_SLOT_INFO* info) const;
    void SetTokenInfo(const char* label, const char* manufacturer, const char* model, const char* serialNumber,
                      CK_FLAGS flags, CK_ULONG maxSessionCount, CK_ULONG sessionCount, CK_ULONG maxRwSessionCount,
                      CK_ULONG rwSessionCount, CK_ULONG maxPinLen, CK_ULONG minPinLen, CK_ULONG totalPublicMemory,
                      CK_ULONG freePublicMemory, CK_ULONG totalPrivateMemory, CK_ULONG freePrivateMemory,
                      std::uint16_t hardwareVersion, std::uint16_t firmwareVersion, const char* utcTime);
    // The stored information with live flags and session counts.
    CK_RV GetTokenInfo(CK_TOKEN_INFO* info);
    // The stored record as detection left it.
    const CK_TOKEN_INFO& StoredTokenInfo() const { return tokenInfo_; }
    // Replaces the model text (blank-padded).
    void SetTokenModel(const char* model);
    // The PIN flags of the token information, asked of the card.
    CK_FLAGS GetPinStatusFlags();
    // The card's key-generation value from its generation file, or 255.
    std::uint8_t ReadCardGeneration();
    // The vendor-information objects of the token.
    void AddVendorObject(std::unique_ptr<CKO_Vendor> object);
    const std::vector<std::unique_ptr<CKO_Vendor>>& VendorObjects() const { return vendorObjects_; }

    CardTypeFlags& Card() { return cardFlags_; }
    const CardTypeFlags& Card() const { return cardFlags_; }
    std::uint8_t GetCardGeneration() const { return cardGeneration_; }
    void SetCardGeneration(std::uint8_t generation) { cardGeneration_ = generation; }

    // Mechanisms, in the order added; a type added twice keeps its first record.
    void AddMechanism(CK_MECHANISM_TYPE type, CK_ULONG minKeySize, CK_ULONG maxKeySize, CK_FLAGS flags);
    const std::vector<Mechanism>& Mechanisms() const { return mechanisms_; }
    CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const;
    CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const;
    // A record of the type exists and the key length (bytes; 0 = any) lies
    // within its sizes.
    bool IsMechanismKeySizeSupported(CK_MECHANISM_TYPE type, CK_ULONG keyLength) const;
    const Mechanism* FindMechanism(CK_MECHANISM_TYPE type) const;
    bool MechanismCanSign(CK_MECHANISM_TYPE type) const;
    bool MechanismCanVerify(CK_MECHANISM_TYPE type) const;
    bool MechanismCanVerifyRecover(CK_MECHANISM_TYPE type) const;
    bool MechanismCanDigest(CK_MECHANISM_TYPE type) const;
    bool MechanismCanEncrypt(CK_MECHANISM_TYPE type) const;
    bool MechanismCanDecrypt(CK_MECHANISM_TYPE type) const;
    bool MechanismCanGenerateKeyPair(CK_MECHANISM_TYPE type) const;

    // Cancels PC/SC calls outstanding on the card object's context.
    void CancelCardOperation();

private:
    const EditionProfile& profile_;
    CK_SLOT_ID slotId_;
    std::string readerName_;
    std::uint8_t userPinRef_;
    std::uint8_t soPinRef_;
    bool multiApplication_;
    bool deviceAuthentication_;
    std::vector<std::uint8_t> slotAid_;
    std::unique_ptr<ZEMA_Card> card_;
    std::vector<std::unique_ptr<CKO_Vendor>> vendorObjects_;
    CK_TOKEN_INFO tokenInfo_;
    bool tokenPresent_ = false;
    bool tokenRecognized_ = false;
    std::atomic<bool> cardSeen_{false};
    std::atomic<unsigned> detections_{0};
    CardTypeFlags cardFlags_;
    std::uint8_t cardGeneration_ = 0;
    std::vector<Mechanism> mechanisms_;
    SessionList sessions_;
    // Every session of the list by handle: closed sessions stay until the
    // next detection, so the list can grow long.
    std::unordered_map<CK_SESSION_HANDLE, Session*> sessionsByHandle_;
    // Whether some session of an application pointer is in a user or the SO
    // state, kept as sessions are opened, logged in and out.
    struct GroupLogin {
        bool user = false;
        bool so = false;
    };
    std::unordered_map<CK_VOID_PTR, GroupLogin> groupLogin_;
    void RecountGroup(CK_VOID_PTR application);
    std::uint32_t sessionCounter_ = 0;  // never reset
    CK_ULONG roLimit_ = 0xFFFFFFFF;
    CK_ULONG roCount_ = 0;
    CK_ULONG rwLimit_ = 0xFFFFFFFF;
    CK_ULONG rwCount_ = 0;
    CK_SLOT_INFO slotInfo_;
};

// Copies text into a fixed field padded with blanks, without a NUL; text
// longer than the field is cut.
void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text);
