// The card object of a token: a terminal bound to the slot's reader, with the
// single transport path of every card command, the last response and status
// word, the status-word maps of the command families, the class bytes and the
// PIN-field settings. Made by token detection, one per detection.
//
// Results are 0 or a PC/SC code. A command reports transport errors and the
// status words its family's map names; callers that need success test
// GetStatusWord() for 9000 themselves. Every command starts with an empty
// response and status word 0, so a failed exchange never leaves an earlier
// answer behind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/DeviceAuthentication.h"
#include "card/ReaderSettings.h"
#include "card/SecretBytes.h"
#include "card/SecureMessaging.h"
#include "card/StatusWordMap.h"
#include "card/Terminal_PCSC.h"
#include "cryptoki/pkcs11.h"
#include "iso7816/CurrentFiles.h"

class ZEMA_Card final : public Terminal_PCSC {
public:
    // The largest response the card object keeps: the longest gathered read.
    // A gathered read that would bring more is refused.
    static constexpr std::uint32_t kMaxResponseLength = 20480;
    // The longest content of a file or record that the card object both
    // writes (UPDATE BINARY and UPDATE RECORD reach further, see
    // ZEMA_Card.cpp) and reads back whole: one gathered read.
    static constexpr std::uint32_t kMaxStoredContent = kMaxResponseLength;
    static constexpr std::uint16_t kSwSuccess = 0x9000;
    // The logical channel's bits of a first interindustry class byte.
    static constexpr std::uint8_t kLogicalChannelBits = 0x03;
    // Life-cycle status bytes of a file that is not activated yet.
    static constexpr std::uint8_t kLifeCycleCreation = 0x01;
    static constexpr std::uint8_t kLifeCycleInitialisation = 0x03;

    // Connects to the reader; a reader without a card gives an object that is
    // not connected. The reader name is kept, not copied: the caller keeps it
    // alive as long as the card object. The settings are taken as given.
    explicit ZEMA_Card(const char* readerName, const ReaderSettings& settings = {});
    ~ZEMA_Card();
    static void DeleteCard(std::unique_ptr<ZEMA_Card>& card) { card.reset(); }

    // ---- Presence and connection ----
    // The reader is listed and its state shows a card that is not mute; an
    // unpowered card is usable (connecting powers it). One look at the reader.
    bool IsCardUsable();
    // IsCardUsable, without a new look when the last one found the card
    // usable and nothing went to the card since, in the same transaction:
    // two looks with nothing between them tell the same.
    bool IsCardStillUsable();
    // The card answered the last command sent to it: as good a sign that it
    // is there as a look at the reader.
    bool AnsweredLastCommand() const { return IsConnected() && LastExchangeAnswered(); }
    // Connects when a usable card is there and no connection is held;
    // returns whether the object is connected afterwards.
    bool ConnectIfCardPresent();
    // 0 with present true, or SCARD_E_NO_SMARTCARD with present false.
    plat::LONG CheckCardPresent(bool& present);
    // Whether the reader changed since a detection that saw recordedState
    // and did (wasConnected) or did not connect: see ReaderChangeMatters. A
    // connection lost since then counts as a change too. One look at the
    // reader, on the card object's own context.
    bool CardStateChanged(bool wasConnected, plat::DWORD recordedState);
    // The same judgement on the reader's state as the caller read it
    // (without SCARD_STATE_CHANGED; 0 when it could not be read), for a look
    // at several readers in one PC/SC call.
    bool CardStateChanged(bool wasConnected, plat::DWORD recordedState, plat::DWORD now) const;
    void MarkDisconnected() { connected = 0; }
    // A transaction is a new stretch of the card's life: what a look before
    // it found is not taken over.
    plat::LONG BeginTransaction() override;
    plat::LONG EndTransaction() override;
    const char* GetReaderName() const { return readerName; }
    // True when not connected or when the reset succeeded.
    bool ResetCardIfConnected();
    // The answer-to-reset of the card in the reader (empty when there is no
    // card); SCARD_F_UNKNOWN_ERROR when the reader state cannot be read.
    plat::LONG GetAtr(std::vector<std::uint8_t>& atr);
    // The reader's SCARD_ATTR_VENDOR_NAME.
    plat::LONG GetReaderVendorName(std::vector<std::uint8_t>& name);
    // The reader offers PIN verification on its PIN pad and PIN-pad use is
    // on; with it off the reader is not asked.
    bool HasPinPad();
    // The PACE probe made at construction succeeded.
    bool IsPaceCapable() const { return paceCapable; }

    // ---- Transport ----
    // The single exit of every card command. Returns 0 or the PC/SC code of
    // the exchange and never looks at the status word. When the exchange
    // finds the card reset by another application, the card object ends
    // secure messaging (the card forgot it), the reset handler brings the
    // card back in step, the selections that had brought the card to its
    // current file go again (the reset took it back to the master file),
    // and the command goes again in plain. It fails with SCARD_W_RESET_CARD
    // instead when it carries data that was to go protected (in plain it
    // might carry what secure messaging hides), when the current file is not
    // known (a command before left it open) or when the card refuses to
    // select it again. A command that asks
    // for no data (cases 1 and 3) answered 9000 with data fails with
    // SCARD_F_UNKNOWN_ERROR: the card did not do what was asked, or not only.
    plat::LONG SendApdu(const std::uint8_t* command, plat::DWORD length);
    // What the owner of the card object does after another application's
    // reset, with its own commands: open the channels again, select what it
    // needs, and drop what it knew of the card's security state. It runs
    // inside the command that found the reset; a reset found while it runs
    // is not handled again.
    void SetResetHandler(std::function<void()> handler) { resetHandler = std::move(handler); }
    // Keeps a response (data then SW1 SW2) and its status word. Fewer than
    // two bytes, or more data than the card object keeps, leave no response
    // and status word 0.
    void StoreResponse(const std::uint8_t* data, plat::DWORD length, std::uint16_t statusWord);
    const std::uint8_t* GetResponse() const { return response.data(); }
    std::uint32_t GetResponseLength() const { return static_cast<std::uint32_t>(response.size()); }
    const std::vector<std::uint8_t>& Response() const { return response; }
    std::uint16_t GetStatusWord() const { return statusWord; }
    // Wipes the last response and sets the status word 0: for callers that
    // have taken a secret out of it (deciphered data, random bytes), so that
    // it does not wait in the card object for the next command.
    void WipeResponse() { ClearResponse(); }
    // The one test of success for a card command: the exchange went through
    // (rv, the command's result, is 0) and the card answered 9000.
    bool Succeeded(plat::LONG rv) const { return rv == plat::SCARD_S_SUCCESS && statusWord == kSwSuccess; }
    // What a SELECT without an answer of data (rv its result) says of the
    // file: there, not there (the card said it found none), or neither (any
    // other answer, none at all, or one with data).
    enum class Presence { There, Missing, Unknown };
    Presence PresenceOf(plat::LONG rv) const {
        if (Succeeded(rv)) return Presence::There;
        return rv == plat::SCARD_E_FILE_NOT_FOUND ? Presence::Missing : Presence::Unknown;
    }

    // ---- Secure messaging ----
    // The channel that wraps commands once active; set by device
    // authentication. Active without a channel, every command fails with
    // SCARD_F_UNKNOWN_ERROR and nothing goes out in plain.
    void SetSecureMessaging(std::unique_ptr<SecureMessaging> channel) { secureMessaging = std::move(channel); }
    void SetSecureMessagingActive(bool active) { smActive = active; }
    bool IsSecureMessagingActive() const { return smActive; }
    const std::array<std::uint8_t, 8>& GetIccSerial() const { return iccSerial; }

    // ---- Class bytes and PIN field ----
    std::uint8_t GetCla() const { return cla; }
    void SetCla(std::uint8_t value) { cla = value; }
    std::uint8_t GetPinCla() const { return pinCla; }
    std::int32_t GetPinFieldLength() const { return pinFieldLength; }
    void SetPinFieldLength(std::int32_t length) { pinFieldLength = length; }
    std::uint8_t GetPinPadByte() const { return pinPadByte; }
    void SetPinPadByte(std::uint8_t value) { pinPadByte = value; }

    // ---- File and record commands ----
    plat::LONG SelectMasterFile();
    // SELECT of the master file, unless it is the current DF already: this
    // transaction selected it, and nothing sent since (only EF selections,
    // reads, PIN checks and other commands that leave the selection as it
    // is) can have moved it. Without a command the status word is 9000.
    // Outside a transaction another application may select, so the master
    // file is selected every time.
    plat::LONG SelectMasterFileUnlessCurrent();
    plat::LONG SelectDF(std::uint16_t fid);
    // SELECT of an EF under the current DF. Asked again for the EF that the
    // command before, in this transaction, found missing (6A82), the same
    // answer without a command: nothing sent since can have made the file.
    // The EF that is the current one already (this transaction selected it,
    // and nothing sent since can have moved the card off it: see
    // iso7816/CurrentFiles.h) is answered 9000 without a command.
    plat::LONG SelectEF(std::uint16_t fid);
    plat::LONG SelectChildFile(std::uint16_t fid) { return SelectEF(fid); }
    // SELECT of an EF under the current DF answered with its control
    // parameters (CLA A4 02 04 02 FID 00), Select map; a file the command
    // before found missing is answered as SelectEF answers it. lifeCycle gets the
    // life-cycle status byte (8A) of the answer's FCP template (62), 0 when
    // the template holds none; a 9000 whose data is not one whole FCP
    // template is SCARD_F_UNKNOWN_ERROR.
    plat::LONG SelectEFLifeCycle(std::uint16_t fid, std::uint8_t& lifeCycle);
    // A file in its creation or initialisation state: made, not yet
    // activated, so not yet what it is meant to be.
    static bool IsUnfinished(std::uint8_t lifeCycle) {
        return lifeCycle == kLifeCycleCreation || lifeCycle == kLifeCycleInitialisation;
    }
    // An empty or missing name selects the master file.
    plat::LONG SelectApplication(const std::uint8_t* name, std::uint32_t length);
    plat::LONG SelectByName(const std::uint8_t* name, std::uint32_t length) {
        return SelectApplication(name, length);
    }
    // SELECT of the master file (unless it is the current DF:
    // SelectMasterFileUnlessCurrent), then of the application by its name:
    // the way into an application that the card family needs. When the
    // application is the current DF already (this transaction selected it
    // by its name, and nothing sent since can have left it), neither goes
    // and the answer is 9000. The result is the first failing SELECT's, else
    // the application's.
    plat::LONG SelectApplicationFromMasterFile(const std::uint8_t* name, std::uint32_t length);
    // Another card object sent commands on this connection (the minidriver
    // stack's, which shares the card handle): what this one knew of the
    // card's current files, and the path a reset would select again, are
    // no longer known; or, with TakeSelection, the card's current files are
    // those the other object's commands left (the path stays unknown).
    void ForgetSelection();
    void TakeSelection(const iso7816::CurrentFiles& known);
    // The card's current files as this object's commands left them.
    const iso7816::CurrentFiles& KnownSelection() const { return currentFiles; }
    // The current EF from offset to its end, gathered over reads of up to 256
    // bytes. Offsets have 15 bits.
    plat::LONG ReadBinary(std::uint16_t offset);
    // The DER element at the start of the current EF (a certificate, with
    // unused bytes after it): a first read of up to 256 bytes, whose length
    // field tells how long the element is, then the rest of it in one
    // extended read (in pieces that fit the receive buffer), or in short
    // reads on a card that refuses the extended one; the last read asks for
    // just what is left, never for the bytes after the element. Status word
    // 9000 with the whole element; a file that gives no length field, or
    // fewer bytes than it claims, gives what came and the status word of the
    // last read. Under secure messaging the file is read as ReadBinary does.
    plat::LONG ReadDerElement();
    // The first bytes of the current EF, at most length of them, in reads
    // as long as the receive buffer allows (short ones on a card that
    // refuses the extended read); a read that brings fewer bytes than it
    // asked for has reached the end of the file. So a file of exactly n
    // bytes, asked for n + 1, gives its n bytes in one read of up to 4094
    // bytes. Status word 9000 with what came; under secure messaging the
    // whole file, as ReadBinary reads it.
    plat::LONG ReadBinaryUpTo(std::uint32_t length);
    // Writes in pieces of at most 255 bytes at rising offsets and stops at
    // the first piece the card refuses, whose status word is mapped.
    plat::LONG UpdateBinaryAt(std::uint16_t offset, const std::uint8_t* data, std::uint32_t length);
    plat::LONG UpdateBinary(const std::uint8_t* data, std::uint32_t length) {
        return UpdateBinaryAt(0, data, length);
    }
    // The record's content (the value of DO 53), gathered over pieces.
    plat::LONG ReadRecord(std::uint8_t record);
    // One piece of the record's content from the offset, in one READ RECORD
    // and not gathered: more tells that the card's answer was full, so that
    // the record goes on past the piece. Not under secure messaging
    // (SCARD_E_UNSUPPORTED_FEATURE): there the record is read whole.
    plat::LONG ReadRecordPiece(std::uint8_t record, std::uint16_t offset, bool& more);
    // The numbers of the matching records, one byte each.
    plat::LONG SearchRecord(const std::uint8_t* pattern, std::uint32_t length);
    // Records of 240 bytes or more go in pieces (UpdateRecordChunked), after
    // the record is cut to one zero byte: unless it holds just that already
    // (this transaction cut it, or read it so, and nothing since wrote its
    // file).
    plat::LONG UpdateRecord(std::uint8_t record, const std::uint8_t* data, std::uint32_t length);
    plat::LONG UpdateRecordChunked(std::uint8_t record, const std::uint8_t* data, std::int32_t length,
                                   std::uint16_t offset);
    plat::LONG AppendRecord(const std::uint8_t* data, std::uint32_t length);
    plat::LONG DeleteFile();
    // Class byte 00 on the card object's logical channel.
    plat::LONG ActivateFile();
    // MANAGE CHANNEL goes on the basic channel.
    plat::LONG OpenLogicalChannel();

    // ---- Composite reads ----
    // The whole EF fid under the master file; SCARD_F_UNKNOWN_ERROR when a
    // step does not end with 9000. The identification files (EF 2F02, and
    // 2FE2 of the key-directory card) do not change while the card is
    // connected: each is read once per card object, and given again without
    // a command.
    plat::LONG ReadFileUnderMF(std::vector<std::uint8_t>& content, std::uint16_t fid);
    plat::LONG ReadSerialFile(std::vector<std::uint8_t>& content) { return ReadFileUnderMF(content, 0x2F02); }
    // 19 lower-case hex digits of bytes 2 to 11 of the file (the last byte
    // gives its high digit only). A file of fewer than 12 bytes gives
    // SCARD_E_INVALID_VALUE.
    plat::LONG ReadSerialNumberString(std::string& text, std::uint16_t fid);
    // The card's serial number: the last 8 bytes of EF 2F02. A file of fewer
    // than 8 bytes gives SCARD_E_INVALID_VALUE and keeps the previous value.
    plat::LONG ReadIccSerial();
    // 0 when the AID stands anywhere in a record of EF.DIR, else
    // SCARD_E_INVALID_VALUE; a failed selection's code is returned.
    plat::LONG FindAidInEfDir(const std::uint8_t* aid, std::uint32_t length);
    // The EF.DIR image: 48-byte slots of up to 11 records, or the file's
    // content up to its last non-zero byte on cards without the odd READ
    // RECORD. Returns the bytes written; 0 on failure or when it does not fit.
    std::uint32_t ReadEfDir(std::uint8_t* buffer, std::uint32_t size);
    // Whether the last command brought no status word: the exchange failed
    // (the card gone, a reader's error) or its answer could not be kept.
    bool Unanswered() const { return statusWord == 0; }
    // Whether the last command was answered with a status word that says
    // the card's memory is as it was before it (ISO/IEC 7816-4: SW1 62 and
    // 64, and the checking errors 67 to 6F): a write so answered wrote
    // nothing. Any other answer to a write, or none, may come from a card
    // that carried it out, wholly or in part.
    bool MemoryUnchanged() const;

    // ---- Card recognition from the answer-to-reset ----
    bool MatchesEccAtr1();
    bool MatchesEccAtr2();
    bool MatchesZema3ShortAtr();
    bool IsZema4Card();
    bool IsKeyDirectoryCard();

    // ---- PIN and authentication commands (ZEMA_Card_Pin.cpp) ----
    // PIN data goes plain, or padded with pinPadByte to pinFieldLength bytes
    // when that is greater than 0. The PIN commands apply the PIN map.
    // Argument faults give SCARD_F_INTERNAL_ERROR before any exchange, with
    // no response and status word 0.
    // VERIFY with the PIN (class byte pinCla); a PIN longer than the field is refused.
    plat::LONG Verify(std::uint8_t pinRef, const std::uint8_t* pin, std::uint32_t length);
    // VERIFY without data: the transport result; the status word tells the PIN's state.
    plat::LONG VerifyStatus(std::uint8_t pinRef);
    // CHANGE REFERENCE DATA with the old value, then the new one.
    plat::LONG ChangeReferenceData(std::uint8_t pinRef, const std::uint8_t* oldPin, std::uint32_t oldLength,
                                   const std::uint8_t* newPin, std::uint32_t newLength);
    plat::LONG ChangeReferenceDataNewFirst(std::uint8_t pinRef, const std::uint8_t* newPin, std::uint32_t newLength,
                                           const std::uint8_t* oldPin, std::uint32_t oldLength);
    // RESET RETRY COUNTER: P1 00 with the PUK before the new PIN, 02 with the
    // new PIN alone; never padded.
    plat::LONG ResetRetryCounter(std::uint8_t pinRef, const std::uint8_t* puk, std::uint32_t pukLength,
                                 const std::uint8_t* newPin, std::uint32_t newLength);
    // GET CHALLENGE with Le 08, or with the given one-byte Le.
    plat::LONG GetChallenge8();
    plat::LONG GetChallenge(std::uint8_t le);
    // INTERNAL AUTHENTICATE of 8 random bytes and the 8-byte serial, Le 00.
    plat::LONG InternalAuthenticate(const std::uint8_t* rnd, const std::uint8_t* serial);
    // EXTERNAL AUTHENTICATE of a 128-byte block: the transport result.
    plat::LONG ExternalAuthenticate128(const std::uint8_t* block, std::uint8_t keyRef);
    // EXTERNAL AUTHENTICATE: 0 with 9000; any other status word gives 0xA0
    // (the value of CKR_PIN_INCORRECT); a transport failure as it is.
    plat::LONG ExternalAuthenticate(const std::uint8_t* data, std::uint32_t length, std::uint8_t keyRef);
    // The PIN's state as the user PIN flags of the token (card/PinStatus.h),
    // with CKF_TOKEN_INITIALIZED where the PIN is initialised. A reference
    // with bit 8 set selects the application by its AID first; a failed
    // selection is returned with flags untouched.
    plat::LONG GetPinStatus(const std::uint8_t* aid, std::uint32_t aidLength, std::uint8_t pinRef, CK_FLAGS& flags);
    // PIN entry on the reader's PIN pad; the last response stays as it was.
    plat::LONG VerifyOnPinPad(std::uint8_t pinRef);

    // ---- Device authentication (ZEMA_Card_DeviceAuthentication.cpp) ----
    // Every step must end with 9000; a failure gives SCARD_F_INTERNAL_ERROR
    // unless said otherwise.
    // Before the PIN of a login that device authentication follows: secure
    // messaging off and its keys dropped, the master file selected (a failed
    // exchange returned as it is), the card's serial number (the last 8
    // bytes of EF 2F02) and its public key read.
    plat::LONG PrepareDeviceAuthentication();
    // The card's public key: the modulus in record 1, the exponent in record
    // 2 of EF 4570 under the master file. The modulus must have 128 bytes and
    // the exponent 1 to 128; the outputs stay empty otherwise.
    plat::LONG ReadCardPublicKey(std::vector<std::uint8_t>& modulus, std::vector<std::uint8_t>& exponent);
    // MANAGE SECURITY ENVIRONMENT 81 B6 with key 71, VERIFY CERTIFICATE of the
    // first certificate, the same with key 72 for the second.
    plat::LONG VerifyCvCertificates(const HostCredentials& host);
    // The mutual authentication after a prepared login. On success the keys
    // and counter of secure messaging wait in the card object, for
    // ActivateSecureMessaging; a failure leaves what was there. The host's
    // private key and every key half are wiped before it returns.
    plat::LONG AuthenticateDevice(const HostCredentials& host);
    // Switches secure messaging on with the keys of the last device
    // authentication; false, and nothing switched on, when there are none.
    bool ActivateSecureMessaging();
    // Secure messaging off and its keys wiped: after a reset the card knows
    // them no more.
    void EndSecureMessaging();

    // ---- Security environment and cryptographic commands (ZEMA_Card_Crypto.cpp) ----
    // MANAGE SECURITY ENVIRONMENT: 0 with 9000, any other status word
    // SCARD_F_INTERNAL_ERROR; a transport failure as it is.
    plat::LONG ManageSecurityEnvironment(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* data, std::uint32_t length);
    // The templates a private key is set for: digital signature (B6) and
    // confidentiality (B8, deciphering and key derivation).
    static constexpr std::uint8_t kDigitalSignatureTemplate = 0xB6;
    static constexpr std::uint8_t kConfidentialityTemplate = 0xB8;
    // MANAGE SECURITY ENVIRONMENT SET (41) of the template for a private key:
    // 84 01 <key reference>, followed by the algorithm reference 80 01 0A
    // when withAlgorithm. The one place this data is built.
    plat::LONG SetPrivateKeyEnvironment(std::uint8_t templateTag, std::uint8_t keyReference, bool withAlgorithm);
    // The padding mode of a key whose card expects the whole block.
    static constexpr std::uint32_t kHostPadding = 0x80000000;
    // The signature step. The host builds the PKCS #1 type-1 block of
    // keyLength bytes when the key deciphers, its padding mode is kHostPadding
    // or the card is a key-directory card, unless the data is prepadded. Data
    // as long as the key goes unchanged; data longer than keyLength - 11 (no
    // room for eight FF bytes) or longer than the key gives
    // SCARD_E_INVALID_PARAMETER without an exchange. viaDecipher sends the
    // block by DECIPHER with indicator; otherwise COMPUTE DIGITAL SIGNATURE in
    // extended form with Le 00 00, whose status word is left to the caller.
    plat::LONG Sign(const std::uint8_t* data, std::uint32_t length, std::uint32_t keyLength, bool viaDecipher,
                    std::uint32_t paddingMode, bool prepadded);
    // COMPUTE DIGITAL SIGNATURE of the data as given.
    plat::LONG SignRaw(const std::uint8_t* data, std::uint32_t length);
    // PERFORM SECURITY OPERATION DECIPHER, with the padding indicator 00 before
    // the data or without; 0 with 9000, any other status word
    // SCARD_F_INTERNAL_ERROR.
    plat::LONG Decipher(const std::uint8_t* data, std::uint32_t length, bool withIndicator);
    plat::LONG DecipherWithIndicator(const std::uint8_t* data, std::uint32_t length);
    // VERIFY CERTIFICATE of the signature data object and the public-key
    // remainder data object, as given: the transport result.
    plat::LONG PsoVerifyCertificate(const std::uint8_t* signature, std::uint32_t signatureLength,
                                    const std::uint8_t* remainder, std::uint32_t remainderLength);
    // VERIFY DIGITAL SIGNATURE of 9E signature 9A input: 0 with 9000, any
    // other status word 0xC0 (the value of CKR_SIGNATURE_INVALID).
    plat::LONG PsoVerifySignature(const std::uint8_t* data, std::uint32_t length);
    // GENERATE ASYMMETRIC KEY PAIR in extended form, Select map; no data is
    // SCARD_F_INTERNAL_ERROR without an exchange.
    plat::LONG GenerateAsymmetricKeyPair(const std::uint8_t* data, std::uint32_t length, std::uint8_t p1);
    // The same command in its reading form (P1 81): the public key of the
    // key pair with the reference in the current application, as a
    // generation answers it (7F49: 81 modulus and 82 exponent, or the
    // curve and 86 point), with nothing generated. Select map.
    static constexpr std::uint8_t kReadPublicKey = 0x81;
    plat::LONG ReadPublicKeyOf(std::uint8_t keyReference);
    // The proprietary key-data command, Select map.
    plat::LONG PutKeyData(std::uint8_t p1, std::uint8_t p2, const std::uint8_t* data, std::uint32_t length);
    plat::LONG PutKey(const std::uint8_t* data, std::uint32_t length) { return PutKeyData(0x00, 0x00, data, length); }
    // Card-side verification under the public key keyRef of the application:
    // SELECT, MANAGE SECURITY ENVIRONMENT 81 B6, VERIFY DIGITAL SIGNATURE.
    bool VerifySignature(const std::uint8_t* input, std::uint32_t inputLength, const std::uint8_t* signature,
                         std::uint32_t signatureLength, const std::uint8_t* aid, std::uint32_t aidLength,
                         std::uint8_t keyRef);

    // ---- Memory and file-list queries (ZEMA_Card_Crypto.cpp) ----
    // Proprietary AA 05 (free) or AA 04 (total), List map.
    plat::LONG GetMemoryValue(bool free);
    // The file identifiers of the current DF, List map.
    plat::LONG ListFiles();
    // The byte counts of the memory queries: 1 byte; 2 bytes low byte first;
    // 3 bytes high byte first; none gives 0. A failed query gives 0 and its
    // result; a longer answer leaves value as it was.
    plat::LONG GetTotalMemory(std::uint32_t& value);
    plat::LONG GetFreeMemory(std::uint32_t& value);

    // ---- File creation (ZEMA_Card.cpp) ----
    // CREATE FILE of the template (card/FcpTemplates.h) with class byte 00
    // on the card object's logical channel: the transport result, its
    // status word left to the caller (a failed creation shows in the SELECT
    // that follows); SCARD_E_INVALID_PARAMETER for an empty template. The
    // composites that make files and store keys are CardStorage's.
    plat::LONG CreateFile(const std::vector<std::uint8_t>& fcp);
    // CREATE FILE of a transparent file of the given size with class byte
    // cla: the transport result; SCARD_E_INVALID_PARAMETER when fid or size is 0.
    plat::LONG CreateBinaryFile(std::uint16_t fid, std::uint16_t size);

private:
    // Class byte 00 on the logical channel of cla: the commands that go
    // with 00 go on the channel every other command of the token goes on.
    std::uint8_t PlainClassOnChannel() const { return static_cast<std::uint8_t>(cla & kLogicalChannelBits); }
    plat::LONG SendCreateFile(std::uint8_t classByte, const std::vector<std::uint8_t>& fcp);

private:
    // Sends a command that carries a secret and wipes it afterwards.
    plat::LONG SendSecret(std::vector<std::uint8_t>& apdu, SwFamily family);
    plat::LONG DecodeMemoryAnswer(plat::LONG rv, std::uint32_t& value);
    // The gathered reads under secure messaging (ZEMA_Card_SecureReads.cpp):
    // pieces whose protected answer fits a short answer, each after the first
    // asked from one byte before the end of what came, so that no piece is
    // asked at the end of the file.
    plat::LONG ReadBinaryProtected(std::uint16_t offset);
    // The bytes of the current EF from gathered.size() on, appended until
    // whole are there, in extended reads (short ones on a card that refuses
    // them); stopAtShortRead: a read that brings fewer bytes than it asked
    // for ends it (the end of the file). The transport result.
    plat::LONG GatherBinary(SecretBytes& gathered, std::uint64_t whole, bool stopAtShortRead);
    // The record's bytes in an answer to the odd READ RECORD: the value of
    // its DO 53, or the whole answer when it holds none.
    static void RecordDataOf(const std::vector<std::uint8_t>& answer, const std::uint8_t*& value,
                             std::size_t& length);
    // A gathered record read judges each piece by the record data inside it
    // (value, valueLength within answer, of which fresh bytes are new), not
    // by the answer's size: a piece as long as a whole piece (pieceSize)
    // whose data fills it asks for more; any other is the last; one as long
    // as a whole piece that brings no new byte is a fault, which ends the
    // read (else the read would ask the same offset again and again).
    enum class RecordPiece { More, Last, Fault };
    static RecordPiece JudgeRecordPiece(const std::vector<std::uint8_t>& answer, const std::uint8_t* value,
                                        std::size_t valueLength, std::size_t fresh, std::size_t pieceSize);
    // One READ RECORD of the record's data from the offset: value and
    // valueLength point at the piece in the answer (its DO 53's value, or
    // the answer itself), judged as above; past the record's start, an
    // answer without DO 53 is no part of the record (a fault).
    plat::LONG SendRecordPiece(std::uint8_t record, std::uint32_t offset, const std::uint8_t*& value,
                               std::size_t& valueLength, RecordPiece& judged);
    plat::LONG ReadRecordProtected(std::uint8_t record);

public:

private:
    // Empties the response and sets the status word 0. Every response that
    // goes (a new one, a refused one, the card object) is wiped first: it may
    // hold deciphered or unwrapped data.
    void ClearResponse();
    // The gathered bytes of a read become the response; the status word stays.
    void ReplaceResponseData(const SecretBytes& data);
    plat::LONG SendApduOnce(const std::uint8_t* command, plat::DWORD length);
    plat::LONG SendApduSecure(const std::uint8_t* command, plat::DWORD length);
    plat::LONG SendApduPlain(const std::uint8_t* command, plat::DWORD length);
    plat::LONG JudgeAnswerLength(const std::uint8_t* command, plat::DWORD length, plat::LONG rv);
    // Sends a built command and, when the exchange succeeded, applies the map.
    // The command bytes are cleared once sent: they may carry key components.
    plat::LONG Send(std::vector<std::uint8_t> apdu);
    plat::LONG Send(std::vector<std::uint8_t> apdu, SwFamily family);
    plat::LONG ApplyMap(SwFamily family);
    bool Atr(std::vector<std::uint8_t>& atr) { return GetAtr(atr) == plat::SCARD_S_SUCCESS; }

    std::array<std::uint8_t, 8> iccSerial = {};
    // The card's public key of device authentication, read by its preparation.
    std::vector<std::uint8_t> cardModulus;
    std::vector<std::uint8_t> cardExponent;
    std::uint8_t pinCla = 0x00;
    std::uint8_t cla = 0x00;
    bool smActive = false;
    bool paceCapable = false;
    std::unique_ptr<SecureMessaging> secureMessaging;
    std::vector<std::uint8_t> response;
    std::uint16_t statusWord = 0;
    std::int32_t pinFieldLength = 0;
    std::uint8_t pinPadByte = 0xFF;
    std::function<void()> resetHandler;
    bool handlingReset = false;
    // The card refused an extended READ BINARY on this connection: the
    // element reads go in short pieces.
    bool shortReadsOnly = false;
    // The master file is the card's current DF, selected in this
    // transaction (SelectMasterFileUnlessCurrent).
    bool masterFileCurrent = false;
    // The EF that the last command, a SELECT of it in this transaction,
    // found missing, after so many exchanges (SelectEF).
    struct MissingEf {
        std::uint16_t fid = 0;
        std::uint64_t exchanges = 0;
    };
    std::optional<MissingEf> missingEf;
    // Whether the command before, a SELECT of fid in this transaction, found
    // it missing; that answer again without a command; the note of a SELECT
    // of fid (either form) that found it missing.
    bool KnownMissing(std::uint16_t fid) const;
    plat::LONG AnswerMissing();
    void NoteIfMissing(std::uint16_t fid, plat::LONG rv);
    // The current DF and EF as this object's own commands left them, in
    // this transaction; forgotten at its bounds, after a reset and when
    // another card object used the connection.
    iso7816::CurrentFiles currentFiles;
    // The answer of a SELECT that needs no command: 9000.
    plat::LONG AnswerSelected();
    // The identification files read on this connection, by identifier.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> identificationFiles;
    // Whether a command leaves the card's current DF as it is.
    static bool KeepsCurrentDF(const std::uint8_t* command, plat::DWORD length);
    // The selections that brought the card to its current file since the
    // last one from the top (the master file, or an application by name),
    // as they were sent: what a reset takes from the card and the command
    // that goes again needs back. None when a command left the current file
    // open: a selection, creation or deletion without an answer, or a file
    // made (the card makes it the current one).
    using Selections = std::vector<std::vector<std::uint8_t>>;
    std::optional<Selections> selectionPath = Selections{};
    void FollowSelection(const std::uint8_t* command, plat::DWORD length, plat::LONG sent);
    // The selections sent again after a reset, each to end with 9000.
    bool SelectAgain(const Selections& path);
    // The last look at the reader found the card usable, after so many
    // exchanges; cleared at the bounds of a transaction.
    struct UsableLook {
        bool usable = false;
        std::uint64_t exchanges = 0;
    } lastLook;
};

// DER SubjectPublicKeyInfo of an EC key: SEQUENCE { SEQUENCE { id-ecPublicKey,
// the parameters as given (already DER) }, BIT STRING of the point }. Empty
// when parameters or point are missing.
std::vector<std::uint8_t> BuildEcPublicKeyInfo(const ZEMA_Card* card, const std::uint8_t* parameters,
                                               std::uint32_t parametersLength, const std::uint8_t* point,
                                               std::uint32_t pointLength);
// DER SEQUENCE { INTEGER modulus, INTEGER exponent }. Empty when either is missing.
std::vector<std::uint8_t> BuildRsaPublicKeyDer(const ZEMA_Card* card, const std::uint8_t* modulus,
                                               std::uint32_t modulusLength, const std::uint8_t* exponent,
                                               std::uint32_t exponentLength);
