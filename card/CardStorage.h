// File creation and key storage on a card, and the places keys take there:
// applications with their security-environment and key-description files,
// private and public keys, data-object files, the key-description records,
// and whether a key's place is free. Only the writer of the token uses it,
// over the token's card object: a view of that object for one step, which
// sends every command through the card object's own command methods.
//
// Results are 0 or a PC/SC code. CREATE FILE goes with the fixed templates
// of card/FcpTemplates.h (ZEMA_Card::CreateFile). A creation the card
// refuses with its memory as it was (ZEMA_Card::MemoryUnchanged: a file
// there already under the identifier, say) made no file: the operation
// stops with SCARD_F_UNKNOWN_ERROR before it writes into a file it did not
// make; any other failed creation shows in the SELECT that follows. A step
// that does not end with 9000 stops the operation with its own result, or
// SCARD_F_UNKNOWN_ERROR where that is 0; steps done stay on the card.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

class ZEMA_Card;

class CardStorage {
public:
    explicit CardStorage(ZEMA_Card& card) : card_(card) {}

    // ---- Files ----
    // The DF with its name, selected by name; then, when their identifiers
    // are not 0, its security-environment file (its one record appended,
    // then activated) and its key-description record file of recordCount
    // records. A name of 1 to 16 bytes; else SCARD_E_INVALID_PARAMETER.
    // made (when given) tells whether the card may hold the DF now: its
    // CREATE FILE was not refused (what a take-back may delete).
    plat::LONG CreateApplicationDF(std::uint16_t dfFid, const std::uint8_t* name, std::uint32_t nameLength,
                                   std::uint16_t seFid, std::uint16_t recordFid, std::uint8_t recordCount,
                                   bool* made = nullptr);
    // A key-description record file of recordCount records under the
    // current DF (the application's, as CreateApplicationDF makes it), then
    // selected; made as above.
    plat::LONG CreateRecordFile(std::uint16_t recordFid, std::uint8_t recordCount, bool* made = nullptr);
    // A new transparent file of length bytes (1 to 65535) holding the data,
    // then activated; SCARD_F_UNKNOWN_ERROR when it exists or a step fails.
    // made as above.
    plat::LONG CreateDataFile(std::uint16_t fid, const std::uint8_t* data, std::uint32_t length, bool protect,
                              bool* made = nullptr);
    // SELECT of the EF fid, then ACTIVATE FILE, or DELETE FILE: each step
    // answered 9000 and nothing more, else its result (SCARD_F_UNKNOWN_ERROR
    // where that is 0).
    plat::LONG FinishFile(std::uint16_t fid);
    plat::LONG DeleteChildFile(std::uint16_t fid);

    // ---- Keys ----
    // A value from the caller: its bytes and how many there are. Nothing
    // beyond length is read.
    struct KeyPart {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
    };
    // How a composite leaves a file it makes: activated, or in the state it
    // is made in, for FinishFile to activate once everything that belongs
    // with it is written (until then it is recognisably unfinished).
    enum class NewFile { Activated, Unfinished };
    // Stores an RSA private key in the internal record file fid, the
    // components in the order q, p, qInv, dQ, dP, e. The five CRT components
    // go at half the modulus length, each taken from its own bytes only and
    // left-padded with zeros; one whose value needs more bytes is refused
    // with SCARD_E_INVALID_PARAMETER before any exchange.
    // On ZEMA 4.0 cards with a record base (neither 00 nor FF) the existing
    // file's records base to base + 5 are rewritten, the exponent
    // right-aligned in 8 bytes (longer: SCARD_F_UNKNOWN_ERROR). Otherwise the
    // file is made here: on cards other than ZEMA 4.0 it must not exist yet
    // (SCARD_F_UNKNOWN_ERROR), then it is created, the components appended
    // as records 1 to 6 (exponent at its own length) and the file activated;
    // a record base other than 1 there is SCARD_E_INVALID_PARAMETER.
    // In raw mode (raw set and rawData given) the one prepared value of
    // modulusLength bytes (an EC private key) takes the place of the six
    // components, in the record of the record base or in record 1. created
    // (when given) tells whether the card may hold a file this call made
    // (its CREATE FILE was not refused): what a take-back may delete.
    plat::LONG WriteRsaPrivateKey(std::uint16_t fid, std::uint32_t modulusLength, std::uint32_t exponentLength,
                                  KeyPart p, KeyPart q, KeyPart dP, KeyPart dQ, KeyPart qInv,
                                  const std::uint8_t* e, bool raw, const std::uint8_t* rawData,
                                  std::uint8_t recordBase, NewFile made = NewFile::Activated, bool* created = nullptr);
    // A public key: RSA with modulus (length1) and exponent (length2), or EC
    // with DER domain parameters (length1) and point (length2). On ZEMA 4.0
    // cards its DER encoding rewrites record `record` of fid; on other cards
    // an RSA key goes into a new public-key file that must not exist yet
    // (SCARD_F_UNKNOWN_ERROR for every failure there), and an EC key is
    // SCARD_E_INVALID_PARAMETER. created as for WriteRsaPrivateKey.
    plat::LONG WritePublicKey(std::uint16_t fid, std::uint32_t length1, std::uint32_t length2,
                              const std::uint8_t* modulus, const std::uint8_t* exponent,
                              const std::uint8_t* ecParameters, const std::uint8_t* ecPoint, std::uint8_t record,
                              NewFile made = NewFile::Activated, bool* created = nullptr);

    // ---- Key-description records ----
    // Writes the key-description record of key keyReference into the record
    // file recordFileFid: over the record that the card names for that key,
    // else over the first free record it names, else appended. Only a search
    // that ends with 9000 and names a record leads to a rewrite. RSA:
    // keyLength is the modulus length in bytes (components of half that);
    // EC: parameterByte is the curve code and keyLength's low byte goes as
    // the key length.
    plat::LONG WriteKeyRecord(std::uint16_t keyFid, std::uint16_t recordFileFid, std::uint8_t keyReference,
                              std::uint32_t keyLength, std::uint32_t exponentLength, std::uint8_t recordBase,
                              std::uint8_t parameterByte, bool isEc);
    // The key-description record of key keyReference in the record file
    // retired (A0 03 83 01 FE): afterwards no record names the key. 0 also
    // when none did.
    plat::LONG RetireKeyRecord(std::uint16_t recordFileFid, std::uint8_t keyReference);
    // The key's description in the record file made to name the key alone
    // (fcp::NamingKeyDescription), in the place WriteKeyRecord would take.
    plat::LONG WriteKeyNaming(std::uint16_t recordFileFid, std::uint8_t keyReference);
    // The records WriteKeyRecord and WriteKeyNaming write; the first is
    // empty for lengths no record can hold.
    std::vector<std::uint8_t> KeyDescriptionOf(std::uint16_t keyFid, std::uint8_t keyReference, std::uint32_t keyLength,
                                               std::uint32_t exponentLength, std::uint8_t recordBase,
                                               std::uint8_t parameterByte, bool isEc);
    static std::vector<std::uint8_t> KeyNamingOf(std::uint8_t keyReference);
    // The key's description read back from the record file (under the
    // current DF): the record the card names for the key holds exactly
    // these bytes; no record names it, or one with other bytes; or the card
    // does not say.
    enum class Description { Holds, Other, Unknown };
    Description KeyDescriptionState(std::uint16_t recordFileFid, std::uint8_t keyReference,
                                    const std::vector<std::uint8_t>& expected);

    // ---- Key places ----
    // True when none of the three EFs can be selected.
    bool NoneOfFilesExist(std::uint16_t fid1, std::uint16_t fid2, std::uint16_t fid3);
    // A key slot is free when its record in fidA is missing or short and its
    // records in fidB and fidC exist and are short (5 bytes or fewer). The
    // record number goes to fidA as it is and 80 lower to fidB and fidC from
    // 97 on.
    bool KeyRecordsAreFree(std::uint16_t fidA, std::uint16_t fidB, std::uint16_t fidC, std::uint8_t record);
    // The same test on the records a key position uses: its private-key
    // record, public-key record and certificate record, each in its own file.
    struct KeyRecordPlace {
        std::uint16_t fid;
        std::uint8_t record;
    };
    bool KeyRecordsAreFree(KeyRecordPlace privateKey, KeyRecordPlace publicKey, KeyRecordPlace certificate);
    // The same test told in full: free; its public-key record alone in use
    // (more than 5 bytes; its content goes to publicRecord when given);
    // taken (another record in use, or the public-key or certificate file
    // or record is not there, 6A82 or 6A83); or unknown, when a command
    // brought no answer or the public-key or certificate record another
    // status word (a refusal says nothing of the place). It stops at the
    // first unknown answer. The private-key record counts only when the
    // card gives it: its file is internal, and a refused read leaves the
    // place free.
    // A record of 5 bytes or fewer is free whatever it holds (the test of
    // KeyRecordsAreFree), or, for a test that must tell what the place
    // holds before writing there, only when it holds nothing but zero bytes,
    // as a record never written or cleared does: other bytes (9000 after
    // data of no use) are no answer a place's record gives, and the place
    // is unknown.
    enum class KeyPlace { Free, PublicKeyOnly, Taken, Unknown };
    enum class ShortRecords { Free, FreeWhenZeros };
    KeyPlace KeyRecordsState(KeyRecordPlace privateKey, KeyRecordPlace publicKey, KeyRecordPlace certificate,
                             std::vector<std::uint8_t>* publicRecord = nullptr,
                             ShortRecords shortRecords = ShortRecords::FreeWhenZeros);

private:
    // CREATE FILE of the template: 0, its transport failure, or
    // SCARD_F_UNKNOWN_ERROR where the card refused it with its memory as it
    // was; made (when given) is false exactly then.
    plat::LONG Create(const std::vector<std::uint8_t>& fcp, bool* made = nullptr);
    // Rewrites the record the card names in its answer to SEARCH RECORD of
    // the pattern (9000 and a record number; rv the UPDATE RECORD's result).
    // Nothing is written when the card answers that no record holds it
    // (6A83), or answers otherwise (rv the failure).
    enum class Search { Found, NotFound, Failed };
    Search RewriteFoundRecord(const std::vector<std::uint8_t>& pattern, const std::vector<std::uint8_t>& record,
                              plat::LONG& rv);
    // A key's description placed in the current record file: over the
    // record that names the key, else over a free record, else appended.
    plat::LONG PlaceKeyDescription(std::uint8_t keyReference, const std::vector<std::uint8_t>& record);

    ZEMA_Card& card_;
};
