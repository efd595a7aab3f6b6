// The minidriver stack's card object. A container updater makes one for one
// call, on a reader that borrows the token's PC/SC context and card handle,
// and deletes it at the end of that call. It builds its own command APDUs,
// sends them outside secure messaging, maps status words with its own maps
// (one per command family), gathers the card information once, and offers
// the file and record commands that the emulated file system, the container
// files and the key-object files are built on.
//
// Results are 0, PC/SC codes, or kMdErrorFileExists. A command answers its
// transmission's code when that failed, otherwise what its status-word map
// gives: 0 for 9000 and for every status word the map does not list, so a
// caller that needs success tests the status word (given back through the
// optional sw pointer) for 9000. CREATE FILE and DELETE FILE are judged in
// full: any refusal is an error. The operations built of several commands
// (reading the serial-number and answer-to-reset files, the key-object file
// operations) need 9000 at every step and answer SCARD_F_UNKNOWN_ERROR for a
// refusal that no map names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "iso7816/CurrentFiles.h"
#include "minidriver/MdCardInfo.h"
#include "minidriver/MdConfig.h"
#include "minidriver/MdFileCache.h"
#include "minidriver/MdKeyObject.h"
#include "minidriver/SmartCardReader.h"
#include "platform/Pcsc.h"

class MdCard {
public:
    // The size of the buffer each command is built in.
    static constexpr std::uint32_t kCommandBufferSize = 4096;
    // The most a gathered record may hold (ReadRecordAt).
    static constexpr std::uint32_t kMaxRecordLength = 20480;
    // The most a key-object file write may carry.
    static constexpr std::uint32_t kMaxKeyFileLength = 4096;

    // Clears the card information, makes the card object's file cache with
    // the settings' lifetime, takes the reader and calls its Connect once
    // (its answer does not matter: a reader on a borrowed handle has no name
    // to connect to).
    MdCard(MdConfig settings, std::unique_ptr<veltrix::SmartCardReader> reader);
    ~MdCard();
    MdCard(const MdCard&) = delete;
    MdCard& operator=(const MdCard&) = delete;

    // ---- Factories: null only when memory runs out or no reader is given.
    // A card object on the token's context and card handle, starting from a
    // copy of info (a cleared record: the card is asked at first need).
    static std::unique_ptr<MdCard> CreateForHandle(MdConfig settings, plat::SCARDCONTEXT context,
                                                   plat::SCARDHANDLE card, const MdCardInfo& info);
    static std::unique_ptr<MdCard> Create(MdConfig settings, std::unique_ptr<veltrix::SmartCardReader> reader);

    // ---- Transport. A null command or one below 4 bytes is
    // SCARD_E_INVALID_PARAMETER, nothing sent. responseLength is in/out.
    plat::LONG TransmitResponse(const std::uint8_t* command, plat::DWORD length, std::uint8_t* response,
                                plat::DWORD* responseLength, std::uint16_t* sw);
    plat::LONG Transmit(const std::uint8_t* command, plat::DWORD length, std::uint16_t* sw);
    plat::LONG BeginTransaction();
    plat::LONG EndTransaction();
    // How many exchanges this object made.
    std::uint64_t Exchanges() const { return exchanges_; }
    // The card's current files as this object's commands left them (see
    // iso7816/CurrentFiles.h): a SELECT of the current DF (the master file,
    // or an application by name) or of the current EF, without an answer of
    // data, goes without a command and is answered 9000. The owner forgets
    // them whenever another card object may have sent commands since.
    void ForgetSelection() { selection_.Forget(); }
    // What another card object's commands on the connection left current.
    void TakeSelection(const iso7816::CurrentFiles& known) { selection_ = known; }
    const iso7816::CurrentFiles& Selection() const { return selection_; }

    // ---- Card information.
    // Reads, in this order, the answer-to-reset image (EF 2F01 record 1),
    // the total and free memory, the answer to the list query 06, the FCI of
    // path 4753 (a failure there leaves that part empty) and the
    // serial-number file EF 2F02, then fills info unless it is valid already.
    // A failing step ends the gathering with its code and info unchanged.
    plat::LONG GatherCardInfo(MdCardInfo& info);
    // Gathers into the card object's own record, in a transaction of its
    // own, unless that record is valid. The transaction is ended only when it
    // was begun, so that a refused begin cannot end a transaction of the
    // caller's on the same handle.
    plat::LONG EnsureCardInfo();
    // What the type needs, the answer-to-reset image of EF 2F01 record 1,
    // read alone (in a transaction of its own, as the gathering) unless the
    // card information or an earlier read holds it: nothing else of the card
    // information is asked for the type, which is all the container files
    // need of it. The read's code; a failed read is made again at the next
    // need.
    plat::LONG EnsureCardType();
    // The type that answer-to-reset image gives; MdCardUnknown when it
    // cannot be read.
    MdCardType GetCardType();
    const MdCardInfo& CardInfo() const { return info_; }

    // ---- Commands (CLA 00; 80 for the proprietary INS AA).
    plat::LONG SelectMasterFile(std::uint16_t* sw = nullptr);
    // An empty name selects the master file.
    plat::LONG SelectByName(const std::uint8_t* name, plat::DWORD length, std::uint16_t* sw = nullptr);
    plat::LONG SelectEf(std::uint16_t fid, std::uint16_t* sw = nullptr);
    // The same, answering the FCP template into fcp (fcpLength in/out).
    plat::LONG SelectEf(std::uint16_t fid, std::uint8_t* fcp, plat::DWORD* fcpLength, std::uint16_t* sw = nullptr);
    plat::LONG SelectRefApplication(const MdKeyObject& key, std::uint16_t* sw = nullptr);
    // SELECT of path 4753 from the master file, FCI into the buffer.
    plat::LONG ReadFci4753(std::uint8_t* buffer, plat::DWORD* length, std::uint16_t* sw = nullptr);
    // The free (80 AA 05) or total (80 AA 04) memory: no byte 0; one byte b0;
    // two bytes b0 + 256 b1; three bytes high byte first; a longer answer is
    // none a card gives (SCARD_E_UNEXPECTED). A failure leaves value 0.
    plat::LONG GetMemoryValue(bool free, std::uint32_t& value, std::uint16_t* sw = nullptr);
    plat::LONG GetTotalMemory(std::uint32_t& value);
    plat::LONG GetFreeMemory(std::uint32_t& value);
    // The raw answer to 80 AA 06.
    plat::LONG ListKind06(std::uint8_t* buffer, plat::DWORD* length, std::uint16_t* sw = nullptr);
    // The current file from offset (below 0x8000) to its end, in one command
    // (at most 4,094 bytes). A file that ends before the 65,536 bytes asked
    // for may come with 6282: that is the whole file, read with success and
    // reported as 9000.
    plat::LONG ReadBinary(std::uint32_t offset, std::uint8_t* buffer, plat::DWORD* length,
                          std::uint16_t* sw = nullptr);
    // le bytes of the file with the short identifier sfi (1 to 30).
    plat::LONG ReadBinarySfi(std::uint8_t sfi, std::uint16_t le, std::uint8_t* buffer, plat::DWORD* length,
                             std::uint16_t* sw = nullptr);
    // length bytes (at most 4,096) from offset in 255-byte pieces. Every
    // piece's offset stays below 0x8000, where P1's top bit would make it a
    // short-file-identifier reference: a write that needs one further is
    // SCARD_E_INVALID_PARAMETER, nothing sent. The first piece that the card
    // refuses ends the write; its status word is the one mapped.
    plat::LONG UpdateBinary(std::uint32_t offset, const std::uint8_t* data, plat::DWORD length,
                            std::uint16_t* sw = nullptr);
    plat::LONG UpdateBinarySfi(std::uint8_t sfi, const std::uint8_t* data, plat::DWORD length,
                               std::uint16_t* sw = nullptr);
    plat::LONG ReadRecord(std::uint8_t record, std::uint8_t* buffer, plat::DWORD* length,
                          std::uint16_t* sw = nullptr);
    // The whole record, gathered from answers to READ RECORD with an offset
    // object: each 9000 answer is one element 53 holding the next piece, and
    // one of 256 bytes or more is followed by a read from the next offset.
    // A first answer other than 9000 gives length 0 and its mapped status
    // word. A later one ends the read as complete only when it is an empty
    // 6B00 or 6282 (the record ended with the piece before); anything else
    // is a refusal: length 0 and its mapped code, or SCARD_F_UNKNOWN_ERROR.
    // More than 20,480 bytes, or more than the buffer holds:
    // SCARD_E_INSUFFICIENT_BUFFER.
    plat::LONG ReadRecordAt(std::uint8_t record, std::uint8_t* buffer, plat::DWORD* length,
                            std::uint16_t* sw = nullptr);
    // The data into the record from offset 0 in 240-byte pieces, each as
    // 54 02 offset and 53 piece; ends at the first piece not answered 9000.
    plat::LONG UpdateRecordAt(std::uint8_t record, const std::uint8_t* data, plat::DWORD length,
                              std::uint16_t* sw = nullptr);
    // The whole record in one command, always in the extended form.
    plat::LONG UpdateRecord(std::uint8_t record, const std::uint8_t* data, plat::DWORD length,
                            std::uint16_t* sw = nullptr);
    plat::LONG CreateFileMapped(const std::uint8_t* fcp, plat::DWORD length, std::uint16_t* sw = nullptr);
    // CREATE FILE and DELETE FILE (of the current file): 0 only for 9000;
    // the map W code (kMdErrorFileExists for 6A89 and 6A8A), else
    // SCARD_F_UNKNOWN_ERROR.
    plat::LONG CreateFile(const std::uint8_t* fcp, plat::DWORD length, std::uint16_t* sw = nullptr);
    plat::LONG DeleteFile(std::uint16_t* sw = nullptr);
    // EF 2F02 under the master file; every step must end in 9000 and the
    // content be the whole data object 5A, otherwise length 0 and
    // SCARD_F_UNKNOWN_ERROR.
    plat::LONG ReadSerialFile(std::uint8_t* buffer, plat::DWORD* length);
    // Record 1 of EF 2F01 under the master file; a read not ending in 9000,
    // or a record that is no answer-to-reset (3B or 3F first, 2 to 33 bytes),
    // gives SCARD_E_UNEXPECTED.
    plat::LONG ReadAtrRecord(std::uint8_t* buffer, plat::DWORD* length);

    static plat::LONG MapListStatusWord(std::uint16_t sw);
    static plat::LONG MapSelectStatusWord(std::uint16_t sw);

    // ---- Key objects of the card type's table.
    // SCARD_E_UNKNOWN_CARD for a type without a table (count untouched);
    // SCARD_E_INSUFFICIENT_BUFFER and the count needed when capacity is
    // smaller than the table (51 keys at most).
    plat::LONG EnumKeyObjects(MdKeyObject* keys, std::uint32_t capacity, std::uint32_t& count);
    // The first key of the table with this reference;
    // SCARD_E_NO_KEY_CONTAINER when there is none (or no table).
    plat::LONG FindKeyObject(std::uint16_t keyReference, MdKeyObject& key);
    // The key's certificate file, whole (length in/out).
    plat::LONG ReadKeyObjectFile(const MdKeyObject& key, std::uint8_t* buffer, plat::DWORD* length);
    // Writes the key's certificate file. A transparent file is rewritten
    // whole: the data, then zeros to the file's size. A file with the
    // recreate flag is deleted (when present) and created anew for the
    // data's length first; a refused delete or create is the answer, and
    // nothing is written. A write whose last status word is not 9000 answers
    // SCARD_E_CANCELLED.
    plat::LONG WriteKeyObjectFile(const MdKeyObject& key, const std::uint8_t* data, plat::DWORD length);
    // The FCP template with which a certificate file of the recreate kind is
    // created: 63 bytes, with the size and the file identifier filled in.
    static plat::LONG CreateKeyFile(std::uint16_t fid, std::uint16_t size, std::uint8_t* buffer,
                                    plat::DWORD* length);
    static constexpr plat::DWORD kKeyFileTemplateLength = 63;

    // ---- The container table of ZEMA 4.0 Mavik cards (card types 4 and 6):
    // the 297 bytes of the file with short identifier 7 under the master
    // file. SCARD_E_UNKNOWN_CARD for another card type, EnsureCardType's code
    // when the type cannot be read; the master file's
    // selection and the table's read or write judged on their status words
    // (a refused selection sends nothing more: the identifier would name a
    // file of another DF); SCARD_E_INVALID_VALUE for a table of another size.
    static constexpr std::uint32_t kContainerTableSize = 297;
    plat::LONG ReadContainerTable(std::uint8_t* record);
    plat::LONG WriteContainerTable(const std::uint8_t* record);

    MdFileCache& FileCache() { return *cache_; }
    veltrix::SmartCardReader& Reader() { return *reader_; }

private:
    // A step that must end in 9000: its code when it failed, the map's code
    // when the card refused, SCARD_F_UNKNOWN_ERROR for a refusal that no map
    // lists.
    static plat::LONG Judge(plat::LONG rv, std::uint16_t sw);

    // A SELECT answered from what is known.
    static plat::LONG AnswerSelected(std::uint16_t* sw);

    std::unique_ptr<veltrix::SmartCardReader> reader_;
    std::uint8_t cla_ = 0x00;
    std::uint64_t exchanges_ = 0;
    iso7816::CurrentFiles selection_;
    MdCardInfo info_;
    // The type read by EnsureCardType, while the card information is not
    // valid.
    std::optional<MdCardType> type_;
    std::unique_ptr<MdFileCache> cache_;
};
