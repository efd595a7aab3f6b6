// The native container store of ZEMA 3.0 Mavik cards, kept in step with the
// certificates and keys that object management writes, imports and
// destroys. The store is the directory file named "MSCP" (selected by name):
//   EF 80FF key list: a 2-byte header, then records of 32 bytes: 0 the key's
//     container index (FF none), 5 flags (20: 2048 bits, else 1024), 7 usage
//     (1 signature, 2 key exchange), 8-9 the certificate file's identifier
//     (high byte first), 16-31 the key's application identifier;
//   EF 0002 container map: 86n (high byte first), 04 3D 00, then n records
//     of 86 bytes (MdContainerMap), record i for container i;
//   EF 8001 card cache file: a 5-byte header, then the six cache bytes;
//   EF 1200 + i (signature keys) or 1100 + i (others): container i's link
//     to its certificate: L (high byte first), 01 3D 00, the certificate
//     file's identifier and the application identifier (L = 9).
// A label names a key of the list by its application ("Ext. " or "MSCP ")
// and its number (the text after its last blank), which gives the
// certificate file 4331, 4332, ...
//
// Made for one operation of object management or key import, on the token's
// own PC/SC context and card handle, inside the call's transaction. The
// constructor throws MscpNotMavikCard for every card other than a ZEMA 3.0
// Mavik card; a card command failing while it tells the card (so that it
// cannot tell) throws MscpCardFailure.
//
// Every card command is judged, and what the files hold must parse as what
// they are (a file's FCP, its size, the key list's and the map's records);
// an operation answers Failed when the card refused a step or gave an answer
// it cannot have given; what the updater changed until then stays until
// Rollback puts it back. A label that names no key of the list, a key
// without a container (for the removals) and a card without the store (the
// directory, its key list or its map) are Skipped.
//
// A container is valid in the map only once everything it names is there:
// its key keeps its index first, then its link is written, and its map
// record made valid last; a removal stops the record first. So a card pulled
// part-way holds no valid container whose key or link is missing, and no
// link to a missing certificate (the caller writes the certificate before
// and deletes it after); what is left part-way (an index kept for a record
// that is not valid, its links, a link file made but not written) is mended
// by the next operation on the card, before it does its own. A map that must
// grow is deleted and made anew; one a cut took there (missing, or made and
// not written, while keys keep indexes) is made again from the key list.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "minidriver/MdCard.h"
#include "minidriver/MdCardInfo.h"
#include "minidriver/MdConfig.h"
#include "minidriver/MdContainerRecords.h"
#include "minidriver/MdResults.h"
#include "platform/Pcsc.h"

// Upper-case hexadecimal, two characters per byte.
std::string MdHexEncode(const std::uint8_t* bytes, std::size_t length);
// An even number (at least 2) of hexadecimal digits of either case into at
// most capacity bytes; length out. False otherwise.
bool MdHexDecode(const std::string& text, std::uint8_t* buffer, std::size_t capacity, std::size_t& length);

// The card is not a ZEMA 3.0 Mavik card.
class MscpNotMavikCard : public std::runtime_error {
public:
    MscpNotMavikCard() : std::runtime_error("MSCP: Not an ZEMA3 Mavik Card") {}
};

// A card command failed while the constructor told the card.
class MscpCardFailure : public std::runtime_error {
public:
    explicit MscpCardFailure(plat::LONG code) : std::runtime_error("MSCP: the card failed"), code_(code) {}
    plat::LONG Code() const { return code_; }

private:
    plat::LONG code_;
};

class MscpNative {
public:
    static constexpr std::uint16_t kKeyListFid = 0x80FF;
    static constexpr std::uint16_t kMapFid = 0x0002;
    static constexpr std::uint16_t kCacheFid = 0x8001;
    static constexpr std::uint16_t kSignatureLinkBase = 0x1200;
    static constexpr std::uint16_t kExchangeLinkBase = 0x1100;
    static constexpr std::size_t kKeyRecordSize = 32;
    static constexpr std::size_t kKeyListHeader = 2;
    static constexpr std::size_t kMapHeader = 5;
    // A file is read in one command, which brings at most 4,094 bytes: the
    // map holds at most 47 records, so no container index above 46 is given
    // (nor kept: a key the card lists with one is left alone).
    static constexpr std::size_t kMaxReadable = 4094;
    static constexpr std::size_t kMaxContainers = (kMaxReadable - kMapHeader) / MdContainerMap::kRecordSize;
    static constexpr std::uint8_t kNoContainer = 0xFF;
    // The label numbers whose certificate file 4331 + n - 1 has a one-byte
    // low part.
    static constexpr int kHighestLabelNumber = 0xFF - 0x31 + 1;

    MscpNative(plat::SCARDCONTEXT context, plat::SCARDHANDLE card);
    // serialFile: the content of EF 2F02 as this connection read it already
    // (the file does not change while the card is connected); the card is
    // told by it without a command.
    MscpNative(plat::SCARDCONTEXT context, plat::SCARDHANDLE card, const std::vector<std::uint8_t>& serialFile);
    ~MscpNative();
    MscpNative(const MscpNative&) = delete;
    MscpNative& operator=(const MscpNative&) = delete;

    // Reads the store (its key list and map) and writes nothing, whatever
    // the card holds: an operation after it finds them read, and one that has
    // nothing to change sends no command.
    void ReadAhead() { OpenMscpDf(); }

    static bool IsMscpLabel(const std::string& label) { return label.find("MSCP ") != std::string::npos; }

    // The key's container: its index (the one it has, else the lowest free
    // one), its usage (1 for the signature specifications 2 to 5, else 2)
    // and its map record with a new name and the key's size (2048 or 1024
    // bits by its flags; keyBits is not used). No free index: Failed.
    MdOutcome AddContainer(const std::string& label, std::uint8_t keySpec, std::uint16_t keyBits);
    MdOutcome AddContainerWithCert(const std::string& label, std::uint8_t keySpec, std::uint16_t keyBits);
    // The key's index freed, its map record cleared (the lowest other
    // container becomes the default when it was), its link files deleted.
    MdOutcome RemoveContainer(const std::string& label);
    // The container's link file (made anew) and no other.
    MdOutcome WriteCertificateLink(const std::string& label);
    // The container's link files deleted (the cache counts it when there was
    // one); the container stays.
    MdOutcome RemoveCertificateLink(const std::string& label);

    // Writes back every file this updater changed, created or deleted, as it
    // was. 0, or the first refusal among those commands.
    plat::LONG Rollback();

    // The application identifier (as hexadecimal text) and the certificate
    // file (as text) a label names; false for none. Numbers 1 to
    // kHighestLabelNumber.
    static bool ParseLabel(const std::string& label, std::string& application, std::string& certificate);

    MdCard& Card() { return *card_; }

private:
    void MakeCard(plat::SCARDCONTEXT context, plat::SCARDHANDLE card);
    // Throws unless the serial-number file is a ZEMA 3.0 Mavik card's.
    void AcceptSerialFile(const std::vector<std::uint8_t>& serial);
    // A file as the card held it before this updater's first change.
    struct SavedFile {
        std::uint16_t fid;
        bool existed;
        std::vector<std::uint8_t> content;
    };

    // Selects "MSCP" and reads the key list and the map: Skipped for a card
    // without the directory, the list, or the map (where no key keeps an
    // index); Failed for files that do not parse.
    MdOutcome OpenMscpDf();
    int FindKey(const std::string& application, const std::string& certificate) const;
    int FreeContainerIndex() const;
    void BuildContainerMapRecord(std::size_t index, std::uint16_t keyBits, std::uint8_t keySpec);
    std::vector<std::uint8_t> MapFile() const;
    MdOutcome TouchCardCache(bool containers, bool files);
    // Finds the label's key (Skipped for none) and mends the store.
    MdOutcome OpenKey(const std::string& label, int& key, std::string& application, std::string& certificate);
    MdOutcome Mend();
    MdOutcome Add(const std::string& label, std::uint8_t keySpec, bool withLink);
    MdOutcome WriteLink(std::size_t key, const std::string& application, const std::string& certificate);
    static bool LinkParses(const std::vector<std::uint8_t>& link);

    std::uint8_t& KeyField(std::size_t key, std::size_t at);
    // Whether a key of the list keeps the index; whether the map's record of
    // the index is valid.
    bool HasKeyOf(std::size_t index) const;
    bool IsContainer(std::size_t index) const;
    // The link file of the key's container, by its usage.
    std::uint16_t LinkOf(std::size_t key);
    // Saved for the rollback, then written or deleted.
    bool Written(std::uint16_t fid, const std::vector<std::uint8_t>& content, bool mayRecreate);
    bool Deleted(std::uint16_t fid);
    bool LinksDeleted(std::size_t index);

    // The store selected, when OpenMscpDf left that to the first command
    // that goes to it (storePending_).
    plat::LONG EnterStore();
    // File commands in the current DF ("MSCP"), all judged.
    // Size of an EF (tag 80 of its FCP), which stays selected; exists false
    // when the card has no such file (a file this updater found missing is
    // not selected again).
    plat::LONG GetEfSize(std::uint16_t fid, bool& exists, std::uint16_t& size);
    plat::LONG ReadEf(std::uint16_t fid, bool& exists, std::vector<std::uint8_t>& content);
    plat::LONG CreateEf(std::uint16_t fid, std::uint16_t size);
    plat::LONG DeleteEf(std::uint16_t fid);
    // DELETE FILE of the selected file, fid.
    plat::LONG DeleteSelected(std::uint16_t fid);
    // The data over the file from offset 0; a file too small is deleted and
    // created anew at the data's size when mayRecreate, else refused. A
    // missing file is never created here.
    plat::LONG WriteEf(std::uint16_t fid, const std::vector<std::uint8_t>& data, bool mayRecreate);
    // Keeps the file as it is now, once, before a change.
    plat::LONG Save(std::uint16_t fid);
    plat::LONG Restore(const SavedFile& saved);

    MdConfig settings_;
    MdCardInfo info_;
    std::unique_ptr<MdCard> card_;
    std::vector<std::uint8_t> keyList_;
    std::size_t keyCount_ = 0;
    // The map's records, and whether the map was read, or is missing or
    // blank while keys keep indexes (a cut while it grew).
    MdContainerMap map_;
    enum class MapState { Read, Absent, Blank } mapState_ = MapState::Absent;
    std::vector<SavedFile> saved_;
    // The store's files as this updater last read, wrote or missed them on
    // the card: the call holds the card's transaction, so a file is read
    // once, and a file found missing is not selected again (until made).
    // Anything whose outcome the card did not tell is forgotten.
    std::vector<SavedFile> known_;
    const SavedFile* Known(std::uint16_t fid) const;
    void Learn(std::uint16_t fid, bool exists, std::vector<std::uint8_t> content);
    void Forget(std::uint16_t fid);
    // The EF this updater selected last, read or written since and nothing
    // else: a SELECT of it again tells nothing new. 0 for none.
    std::uint16_t selected_ = 0;
    bool storePending_ = false;
};
