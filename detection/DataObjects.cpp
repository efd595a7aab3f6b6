// Data objects: one per transparent file 0x44nn of the data-object
// application, read at token loading and again after a login on slots with
// several applications, which picks up the files only a verified PIN lets
// one read.
#include "card/ZEMA_Card.h"
#include "detection/TokenDetector.h"
#include "objects/CKO_Data.h"
#include "objects/ObjectHandle.h"
#include "profiles/DataObjectFile.h"
#include "profiles/ProfileBuilders.h"
#include "token/TokenSlot.h"

// Files already loaded are passed over; a file that cannot be selected ends
// the scan, one that cannot be read is tried again at the next login. A file
// the card still holds in the state it was made in is a write that did not
// end (the writer activates a file once it holds all its data): it is no
// data object. The whole file is read, in reads as long as the card takes,
// so a value keeps all its bytes.
void TokenDetector::LoadDataObjects(TokenSlot& slot, bool noStore, bool noSelection) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr) return;
    const AidBytes& aid = kDataObjectApplication;
    if (!noSelection && !card->Succeeded(card->SelectApplication(aid.bytes, static_cast<std::uint32_t>(aid.length))))
        return;
    if (!noStore) slot.State().AddApplicationStore(aid.bytes, aid.length, kDataObjectApplicationNumber);
    if (!card->Succeeded(card->ListFiles())) return;
    const std::vector<std::uint8_t> files = card->Response();

    for (std::size_t i = 0; i + 1 < files.size(); i += 2) {
        if (files[i] != DataObjectFile::kFileHighByte) continue;
        const auto fid = static_cast<std::uint16_t>(files[i] << 8 | files[i + 1]);
        if (slot.HasObject(MakeFileObjectHandle(aid.bytes, aid.length, fid))) continue;
        std::uint8_t lifeCycle = 0;
        if (!card->Succeeded(card->SelectEFLifeCycle(fid, lifeCycle))) break;
        if (ZEMA_Card::IsUnfinished(lifeCycle)) continue;
        if (!card->Succeeded(card->ReadBinaryUpTo(ZEMA_Card::kMaxResponseLength)) || card->Response().empty())
            continue;
        const std::vector<std::uint8_t>& content = card->Response();
        slot.Objects().AddDataObject(aid.bytes, aid.length,
                                     DataObjectFile::ReadFields(content.data(), content.size(), aid, fid));
    }
}
