// The container files of ZEMA 4.0 Mavik cards, kept in step with the
// certificates that object management writes and destroys: the container
// table (short identifier 7 under the master file, see ContainerTableRecord)
// maps container indexes to card key references; in the emulated file
// system of the application D2 76 00 00 03 0B 01, the root's "cardcf" (the
// card cache file) and, in the directory "mscp", "cmapfile" (one 86-byte
// record per container) and the certificate entries "ksc%02X" (signature
// keys) and "kxc%02X" (key-exchange keys), each linked to the certificate
// file of its card key.
//
// A container is named by its key's label, which names a card key
// reference (ParseLabel); that reference is the container's identity.
// Object management makes one updater for one call, on the token's own
// PC/SC context and card handle, inside the call's transaction.
//
// Every card command is judged, and what the files hold must parse as what
// they are. An operation answers Failed when the card refused a step or gave
// an answer it cannot have given; what the updater changed on the card until
// then stays until Rollback puts it back. A card that is not a ZEMA 4.0
// Mavik card, a card without the table, the file system or its directory
// "mscp" (decided before anything is written), a label that names no card
// key and a key without a container (for the removals) are Skipped.
//
// A container's record in "cmapfile" is made valid only once its table entry
// and its certificate entry are there, and made not valid before either
// goes; so a card pulled part-way holds no valid container without its key
// or certificate entry. What is left part-way is mended by the next
// operation on the card, before it does its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "minidriver/MdCard.h"
#include "minidriver/MdCardInfo.h"
#include "minidriver/MdClock.h"
#include "minidriver/MdConfig.h"
#include "minidriver/MdContainerRecords.h"
#include "minidriver/MdFileSystem.h"
#include "minidriver/MdResults.h"
#include "platform/Pcsc.h"

// The card key reference of a label without a tag, found by words in it
// (case counts), the first rule that applies: "RSA 2K" 080A; "RSA" with
// "Authentication" 0807, "Encryption" 0808, "Advanced" 0809; "ECC" (and not
// "RSA") with "Authentication" 0803, "Encryption" 0802, "Advanced" 0801; 0
// for any other label.
std::uint16_t KeyIdFromWords(const std::string& label);

class MscpEmulated {
public:
    // The emulated file system's application and files.
    static constexpr std::uint8_t kAid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0B, 0x01};
    static constexpr std::uint16_t kDirectoryFid = 0x8042;
    static constexpr std::uint16_t kFirstDataFid = 0x8043;
    static constexpr std::uint16_t kSecondDataFid = 0x8044;
    static constexpr std::uint32_t kCacheLifetime = 60;
    // "cmapfile" is created with room for a record per container.
    static constexpr std::uint32_t kMapFileSize = ContainerTableRecord::kEntries * MdContainerMap::kRecordSize;

    // What a label names.
    struct LabelKey {
        std::uint16_t keyReference = 0;
        std::uint8_t keyType = 0;  // MdKeyZema4Ext, MdKeyZema4Wq or MdKeyZema4Porvid
        std::uint8_t usage = 0;    // 1 for the tagged labels, 4 for the others
    };

    // Sends nothing; the card object gathers the card information when it
    // first needs it.
    MscpEmulated(plat::SCARDCONTEXT context, plat::SCARDHANDLE card, MdClock clock = MdSystemTime);
    ~MscpEmulated();
    MscpEmulated(const MscpEmulated&) = delete;
    MscpEmulated& operator=(const MscpEmulated&) = delete;

    // The key's container: its table entry (the one holding the key's
    // reference, else the first free one) and its "cmapfile" record, with a
    // new name and the key's specification and size; then its certificate
    // entry for a certificate of that length. Key specification 0 (a key
    // the map has no specification for) keeps the container as it is and
    // renews only its certificate entry (Skipped when the key has no
    // container).
    // A full table is Failed.
    MdOutcome AddContainer(const std::string& label, std::uint8_t keySpec, std::uint16_t keyBits,
                           std::uint16_t certificateLength);
    // The key's table entry and "cmapfile" record cleared; when its record
    // was the default container, the lowest other container becomes it.
    MdOutcome RemoveContainer(const std::string& label);
    // The key's certificate entries deleted; the table stays.
    MdOutcome RemoveCertificates(const std::string& label);

    // Writes back the container table, the directory and the file contents
    // as they were before this updater's first change. 0, or the first
    // refusal among those writes.
    plat::LONG Rollback();

    // Reads what the operations start from (the table, the directory,
    // "cmapfile" and "cardcf"), and writes nothing whatever the card holds:
    // an operation after it finds them read (the updater reads each once;
    // what it writes it knows), and one that has nothing to change sends no
    // command. What could not be read is read by the operation that needs it.
    void ReadAhead();

    // ".EX" then ".WQ": the tag's number (one or two digits, up to the next
    // "."), EX 1 to 32 (reference 0600 + n, key type 23), WQ 1 to 12 (0900 +
    // n, key type 22), usage 1; a number out of range, or no "." after it,
    // names no key. Without a tag: KeyIdFromWords, key type 25, usage 4.
    static bool ParseLabel(const std::string& label, LabelKey& key);

    MdCard& Card() { return *card_; }
    MdFileSystem& FileSystem() { return *fileSystem_; }

private:
    // What an operation on a label's container starts from: the key that
    // the label names, the table and "cmapfile" as opened, and the index of
    // the table's entry for the key (-1 when it has none).
    struct Target {
        LabelKey key;
        ContainerTableRecord table;
        MdContainerMap map;
        int index = -1;
    };
    // Skipped for a label that names no key; otherwise what Open answers.
    MdOutcome OpenFor(const std::string& label, Target& target);
    // The operations' steps, and the end of each: the directory changes
    // kept back written (MdFileSystem::DeferDirectoryWrites).
    MdOutcome AddContainerSteps(const std::string& label, std::uint8_t keySpec, std::uint16_t keyBits,
                                std::uint16_t certificateLength);
    MdOutcome RemoveContainerSteps(const std::string& label);
    MdOutcome RemoveCertificatesSteps(const std::string& label);
    MdOutcome Finish(MdOutcome outcome);

    MdOutcome ReadContainerTable(ContainerTableRecord& table);
    MdOutcome WriteContainerTable(const ContainerTableRecord& table);
    // The table and "cmapfile", read and mended; Skipped for a card that
    // keeps no container files.
    MdOutcome Open(ContainerTableRecord& table, MdContainerMap& map);
    MdOutcome Mend(ContainerTableRecord& table, MdContainerMap& map);
    static bool IsContainer(const ContainerTableRecord& table, const MdContainerMap& map, std::size_t index);
    MdOutcome WriteCertificate(const ContainerTableRecord& table, std::size_t index, const LabelKey& key,
                               std::uint16_t certificateLength);
    MdOutcome DeleteCertFiles(std::size_t index);
    MdOutcome ReadCardCache(std::vector<std::uint8_t>& bytes, bool& exists);
    MdOutcome TouchCardCache(bool containers, bool files);
    // "cmapfile" in "mscp", created empty when missing; Skipped without
    // "mscp"; Failed for content that is no container map.
    MdOutcome ReadContainerMap(MdContainerMap& map);
    MdOutcome WriteContainerMapFile(const MdContainerMap& map, std::size_t records);

    MdConfig settings_;
    MdCardInfo info_;
    std::unique_ptr<MdFileSystem> fileSystem_;
    std::unique_ptr<MdCard> card_;
    // The table as the card holds it (while known: read or written by this
    // updater), and as it was before the first write.
    ContainerTableRecord tableOnCard_;
    bool tableKnown_ = false;
    std::optional<ContainerTableRecord> tableBefore_;
};
