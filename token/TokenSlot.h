// One PKCS#11 slot and the token in it. Made once per reader when the module
// object is built; its token part is cleared and rebuilt by every token
// detection. The slot holds the card object, the token's state and the
// sessions, and answers the calls on it; the work that has a room of its own
// lives there: the token's objects, profiles, mechanisms and what is known of
// its card in TokenState (State()), the sessions and their login state in
// SlotSessions (Sessions()), the writer of objects and keys in token/writing/
// (TokenSlot_Writing.cpp checks the session and hands it the call with the
// state), the states of the cryptographic operations in token/operations/,
// the token information fields in TokenInfoFields and the EC keys made ready
// for verification in PreparedEcdsaKeys. The rest is split by area, one
// TokenSlot_*.cpp each: Info, Login, Objects, Writing, Signing,
// Verification, Ciphering, KeyDerivation, Sessions; TokenSlot.cpp holds
// construction, reset, the options and the card object.
//
// Every operation runs under the API mutex, and so does token detection; the
// few fields the monitor thread reads without it are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "objects/TokenObjects.h"
#include "platform/WinTypes.h"
#include "settings/Edition.h"
#include "token/DetectionRetry.h"
#include "token/PreparedEcdsaKeys.h"
#include "token/Session.h"
#include "token/SlotSessions.h"
#include "token/TokenInfoFields.h"
#include "token/TokenState.h"

class ZEMA_Card;
struct WriteContext;
struct WriteOptions;

class TokenSlot {
public:
    TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName);
    TokenSlot(const TokenSlot&) = delete;
    TokenSlot& operator=(const TokenSlot&) = delete;
    ~TokenSlot();

    // Clears the token part: card object, mechanisms, sessions and the
    // objects and application profiles of the token. The session counter, the options
    // and the slot and token information stay.
    void Reset();

    // ---- The slot and its options (TokenSlot.cpp) ----
    CK_SLOT_ID GetSlotId() const { return slotId_; }
    const std::string& GetReaderName() const { return readerName_; }
    bool HasReaderName(const std::string& name) const { return readerName_ == name; }
    bool IsTokenPresent() const { return tokenPresent_; }
    bool IsTokenRecognized() const { return tokenRecognized_; }
    void SetTokenPresent(bool present) { tokenPresent_ = present; }
    void SetTokenRecognized(bool recognized) { tokenRecognized_ = recognized; }
    const EditionProfile& GetProfile() const { return profile_; }
    SlotKind GetSlotKind() const { return profile_.slotKind; }

    // What the reader showed when the latest detection began, and whether
    // that detection connected to a card: what later looks at the reader
    // are compared with to notice a change. Read by the monitor thread
    // outside the API mutex, hence atomic.
    plat::DWORD GetReaderState() const { return readerState_; }
    bool IsCardSeen() const { return cardSeen_; }
    // unsettled: a passing PC/SC failure kept the detection from reading the
    // card that the reader showed; the slot is then detected again later
    // (DetectionRetry), even if the reader shows no change.
    void RecordDetection(plat::DWORD readerState, bool cardConnected, bool unsettled = false);
    const DetectionRetry& Retry() const { return retry_; }
    // How many detections the slot has had.
    unsigned DetectionCount() const { return detections_; }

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

    // The card object of the current token; null before the first detection.
    ZEMA_Card* CardObject() const { return card_.get(); }
    void SetCardObject(std::unique_ptr<ZEMA_Card> card);
    std::unique_ptr<ZEMA_Card> ReleaseCardObject();
    // Cancels PC/SC calls outstanding on the card object's context.
    void CancelCardOperation();

    // What the token is: its objects, profiles, mechanisms and what is
    // known of its card (TokenState.h). Cleared by every detection.
    TokenState& State() { return state_; }
    const TokenState& State() const { return state_; }

    // ---- Slot and token information (TokenSlot_Info.cpp) ----
    // Text fields are padded with blanks and cut to their field; versions
    // take the major number from the low byte and the minor from the next.
    void SetSlotInfo(const char* description, const char* manufacturer, CK_FLAGS flags,
                     std::uint16_t hardwareVersion, std::uint16_t firmwareVersion);
    CK_RV GetSlotInfo(CK_SLOT_INFO* info) const;
    using TokenInfoFields = ::TokenInfoFields;
    void SetTokenInfo(const TokenInfoFields& fields);
    // The stored information with live flags and session counts.
    CK_RV GetTokenInfo(CK_TOKEN_INFO* info);
    // The stored record as detection left it.
    const CK_TOKEN_INFO& StoredTokenInfo() const { return tokenInfo_; }
    // Replaces the model text (blank-padded).
    void SetTokenModel(const char* model);
    // The PIN flags of the token information, asked of the card.
    CK_FLAGS GetPinStatusFlags();
    // The card's key-generation value from its generation file (DF09/8045
    // under the master file); kNoGenerationFile for a card without a sound
    // one (the card says it has no such file, or the file is not sealed
    // with the module's check value), kGenerationUntold when the card did
    // not answer for the file (no answer, a refusal, or content it did not
    // give alike twice).
    static constexpr std::uint8_t kNoGenerationFile = 255;
    static constexpr std::uint8_t kGenerationUntold = 0;
    std::uint8_t ReadCardGeneration();
    // The card's curve code for EC parameters (the DER object identifier,
    // with or without tag and length): 18 secp256k1, 16 prime256v1, 17
    // secp384r1, 4 brainpoolP256r1, 6 brainpoolP384r1, 7 brainpoolP512r1,
    // else 255.
    static std::uint8_t ClassifyCurve(const std::uint8_t* parameters, std::size_t length);

    // ---- Mechanisms (the token's records, TokenState.h) ----
    CK_RV GetMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const {
        return state_.GetMechanismList(list, count);
    }
    CK_RV GetMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const {
        return state_.GetMechanismInfo(type, info);
    }

    // ---- Sessions and login state (SlotSessions.h; TokenSlot_Sessions.cpp) ----
    CK_RV OpenSession(CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session,
                      const std::function<bool(CK_SESSION_HANDLE)>& handleTaken = nullptr);
    CK_RV CloseSession(CK_SESSION_HANDLE handle);
    CK_RV CloseAllSessions();
    CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) const;
    // The sessions and their login state, for the calls that look them up.
    SlotSessions& Sessions() { return sessions_; }
    const SlotSessions& Sessions() const { return sessions_; }
    using OperationStep = SlotSessions::OperationStep;

    // ---- Login, PINs, card information, random numbers (TokenSlot_Login.cpp) ----
    // On a slot that device authentication follows, Login prepares it before
    // the PIN, and AuthenticateDevice runs it after a successful Login and
    // switches the card object to secure messaging. When it fails, the
    // sessions of the calling session's application are logged out again
    // and the card is reset.
    CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);
    CK_RV AuthenticateDevice(CK_SESSION_HANDLE session);
    // Logs out the application's sessions and resets the card, which drops
    // its security state for every application.
    CK_RV Logout(CK_SESSION_HANDLE session);
    CK_RV InitPIN(CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);
    CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
                 CK_ULONG newLength);
    CK_RV ResetPIN(CK_SESSION_HANDLE session, CK_ULONG type, CK_BYTE_PTR key, CK_ULONG keyLength,
                   CK_BYTE_PTR newPin, CK_ULONG newPinLength);
    CK_RV ChangeCRKey(CK_SESSION_HANDLE session, CK_BYTE_PTR oldKey, CK_ULONG oldKeyLength, CK_BYTE_PTR newKey,
                      CK_ULONG newKeyLength);
    CK_RV GetCardInfo(CK_SESSION_HANDLE session, CK_CARD_INFO_PTR info);
    CK_RV SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG seedLength);
    CK_RV GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length);

    // ---- Objects: stores, search and attributes (TokenSlot_Objects.cpp) ----
    // Every object of the token, for one call, with the lookups over its
    // stores.
    TokenObjects Objects() const { return state_.Objects(); }
    // The same as a session sees them: of the session keys, those of its
    // application's sessions.
    TokenObjects ObjectsSeenBy(const Session& session) const { return state_.ObjectsSeenBy(session.GetApplication()); }
    bool HasObject(CK_OBJECT_HANDLE handle) const { return Objects().FindObject(handle) != nullptr; }
    // The application forgotten and read again from the card at once, by the
    // reader the module object gives the slot (without one: forgotten only).
    // Reading may find the card gone and clear the token.
    using ApplicationReader = std::function<void(TokenSlot& slot, const std::vector<std::uint8_t>& aid)>;
    void SetApplicationReader(ApplicationReader reader) { applicationReader_ = std::move(reader); }
    void ReadApplicationAgain(const std::vector<std::uint8_t>& aid);

    CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count);
    CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                      CK_ULONG_PTR count);
    CK_RV FindObjectsFinal(CK_SESSION_HANDLE session);
    CK_RV GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size);
    CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count);
    CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                            CK_ULONG count);

    // ---- Object management (TokenSlot_Writing.cpp) ----
    // The session checked, the writer (token/writing/TokenWriter.h) does the
    // work: every write is judged on the card's answer, and the objects in
    // memory change only after the card took it.
    CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR object);
    CK_RV CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR newObject);
    CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);

    // ---- Signing (TokenSlot_Signing.cpp) ----
    CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
               CK_ULONG_PTR signatureLength);
    CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV SignRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                      CK_ULONG_PTR signatureLength);

    // ---- Verification (TokenSlot_Verification.cpp) ----
    CK_RV VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
                 CK_ULONG signatureLength);
    CK_RV VerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLength);
    CK_RV VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV VerifyRecover(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG signatureLength,
                        CK_BYTE_PTR data, CK_ULONG_PTR dataLength);

    // ---- Digesting, encryption and decryption (TokenSlot_Ciphering.cpp) ----
    CK_RV DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism);
    CK_RV Digest(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR digest,
                 CK_ULONG_PTR digestLength);
    CK_RV DigestUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV DigestFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR digest, CK_ULONG_PTR digestLength);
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

    // ---- Key-pair generation (TokenSlot_Writing.cpp) ----
    // A key pair of the card that has no certificate yet and matches both
    // templates is handed out; on ZEMA 4.0 cards of the second key
    // generation the card first generates a new pair in its place. A pair
    // generated so is not taken again while this token lives.
    CK_RV GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR publicTemplate,
                          CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);

    // ---- Key derivation (TokenSlot_KeyDerivation.cpp) ----
    // ECDH with an EC private key of the card and the caller's peer point;
    // the result, or its X9.63 derivation, becomes a session secret key of
    // the token.
    CK_RV DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE baseKey,
                    CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR key);

private:
    // ---- Writing (TokenSlot_Writing.cpp) ----
    // What the writer works on for this call.
    WriteContext WriteContextForCall();
    // The first checks of creating, copying and destroying: the session, a
    // normal user logged in, for copying and destroying an object the handle
    // names for the session (else CKR_OBJECT_HANDLE_INVALID), the "ReadOnly"
    // setting, a read-write session; the last two not when the call
    // destroys a session object, which a read-only session may do.
    CK_RV CheckObjectManagement(CK_SESSION_HANDLE session, const WriteOptions& options,
                                const CK_OBJECT_HANDLE* object = nullptr, bool destroying = false) const;

    // Login (TokenSlot_Login.cpp): the reset of the card, after which the card
    // object is brought back to where detection left it (BringCardBackInStep:
    // a PACE channel and the key-directory card's logical channel opened
    // again, the slot application selected); another application's reset,
    // after which the sessions are public too; the selection of the slot
    // application; the challenge-response authentication.
    void ResetCard();
    void BringCardBackInStep();
    void CardResetElsewhere();
    CK_RV SelectSlotApplication();
    bool AuthenticateWithKey(const CK_BYTE* key);
    // A signature, signature with recovery or decryption is under way in the
    // session: the operations an always-authenticate key lets the user
    // verify the PIN again for.
    bool AwaitsContextLogin(CK_SESSION_HANDLE session) const;

    // Signing (TokenSlot_Signing.cpp): the card's part of the final step, the
    // block built and signed by the card, and the card's part of a signature
    // with recovery. The caller's buffer holds the signature's length.
    CK_RV SignWithCard(SignOperation& sign, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV ComputeSignature(SignOperation& sign, const std::vector<std::uint8_t>& data, CK_BYTE_PTR signature,
                           CK_ULONG_PTR signatureLength, std::uint32_t paddingMode, bool decipherKey);
    CK_RV SignRecoverWithCard(ZEMA_Card& card, const ApplicationStore& store, CK_OBJECT_HANDLE key,
                              const std::vector<std::uint8_t>& block, std::size_t length, CK_BYTE_PTR signature,
                              CK_ULONG_PTR signatureLength);

    const EditionProfile& profile_;
    CK_SLOT_ID slotId_;
    std::string readerName_;
    std::uint8_t userPinRef_;
    std::uint8_t soPinRef_;
    bool multiApplication_;
    bool deviceAuthentication_;
    std::vector<std::uint8_t> slotAid_;
    std::unique_ptr<ZEMA_Card> card_;
    CK_TOKEN_INFO tokenInfo_;
    CK_SLOT_INFO slotInfo_;
    bool tokenPresent_ = false;
    bool tokenRecognized_ = false;
    std::atomic<plat::DWORD> readerState_{0};
    std::atomic<bool> cardSeen_{false};
    std::atomic<unsigned> detections_{0};
    DetectionRetry retry_;
    ApplicationReader applicationReader_;
    // Derived keys: how many the slot made in all (their handles, never
    // given twice).
    std::uint32_t derivedKeySerial_ = 0;  // never reset

    TokenState state_;
    SlotSessions sessions_;
    PreparedEcdsaKeys ecdsaKeys_;
};

// Copies text into a fixed field padded with blanks, without a NUL; text
// longer than the field is cut.
void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text);
