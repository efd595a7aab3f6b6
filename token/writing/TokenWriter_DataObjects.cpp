// Data objects written to the card: each in its own transparent file
// 0x4400 to 0x44FF of the data-object application, which is made when the
// card lacks it, in the layout token loading reads back (DataObjectFile).
#include <new>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "objects/CKO_Data.h"
#include "objects/ObjectHandle.h"
#include "objects/TemplateReader.h"
#include "profiles/DataObjectFile.h"
#include "profiles/ProfileBuilders.h"
#include "token/writing/TokenWriter.h"

namespace {

// The application's DF and its security-environment file.
constexpr std::uint16_t kDataObjectDf = 0xDF44;
constexpr std::uint16_t kSecurityEnvironmentFile = 0x5345;
constexpr std::uint16_t kFirstFile = 0x4400;
constexpr std::uint16_t kLastFile = 0x44FF;
// The most a data-object file holds: what loading reads back whole.
constexpr std::size_t kMaxFile = CKO_Data::kMaxValue;

bool Listed(const std::vector<std::uint8_t>& listing, std::uint16_t fid) {
    for (std::size_t i = 0; i + 1 < listing.size(); i += 2)
        if ((listing[i] << 8 | listing[i + 1]) == fid) return true;
    return false;
}

using Presence = ZEMA_Card::Presence;

// The file of the new object: the lowest identifier from 0x4400 to 0x44FF
// that holds no data object the token shows and that the card's listing
// does not name, and that the card then says is not there. A listed file
// the token does not show, which the card still holds as it was made, is
// a write that did not end: it goes, and its identifier is taken. fid stays
// 0 when every file is taken.
CK_RV ChooseFile(ZEMA_Card& card, const ApplicationStore* store, const std::vector<std::uint8_t>& listing,
                 std::uint16_t& fid) {
    const AidBytes& aid = kDataObjectApplication;
    fid = 0;
    for (std::uint32_t candidate = kFirstFile; candidate <= kLastFile; ++candidate) {
        const auto file = static_cast<std::uint16_t>(candidate);
        if (store != nullptr && store->FindDataObject(MakeFileObjectHandle(aid.bytes, aid.length, file)) != nullptr)
            continue;
        if (Listed(listing, file)) {
            std::uint8_t lifeCycle = 0;
            if (!card.Succeeded(card.SelectEFLifeCycle(file, lifeCycle)) || !ZEMA_Card::IsUnfinished(lifeCycle))
                continue;
            if (CardStorage(card).DeleteChildFile(file) != plat::SCARD_S_SUCCESS) return CKR_DEVICE_ERROR;
            fid = file;
            return CKR_OK;
        }
        // A file the listing did not show is never written over.
        switch (card.PresenceOf(card.SelectEF(file))) {
            case Presence::Missing:
                fid = file;
                return CKR_OK;
            case Presence::There:
                return CKR_TOKEN_WRITE_PROTECTED;
            case Presence::Unknown:
                return CKR_DEVICE_ERROR;
        }
    }
    return CKR_OK;
}

// After a creation that failed and could not be taken back: whether the
// card holds the object whole, as loading would read it (its file
// activated, holding what the call wrote), or holds none (no file, or one
// left unfinished, which is no data object to anyone). Unknown when the
// card does not say.
enum class Made { Whole, None, Unknown };

Made ObjectMade(ZEMA_Card& card, std::uint16_t fid, const std::vector<std::uint8_t>& content) {
    const AidBytes& aid = kDataObjectApplication;
    if (!card.Succeeded(card.SelectApplication(aid.bytes, static_cast<std::uint32_t>(aid.length)))) return Made::Unknown;
    std::uint8_t lifeCycle = 0;
    const plat::LONG selected = card.SelectEFLifeCycle(fid, lifeCycle);
    if (card.PresenceOf(selected) == Presence::Missing) return Made::None;
    if (!card.Succeeded(selected)) return Made::Unknown;
    if (ZEMA_Card::IsUnfinished(lifeCycle)) return Made::None;
    // A file whose length is a multiple of 256 ends its read with the
    // card's word for a read at its end.
    const plat::LONG read = card.ReadBinary(0);
    if (read != plat::SCARD_S_SUCCESS && read != plat::SCARD_E_DIR_NOT_FOUND) return Made::Unknown;
    return card.Response() == content ? Made::Whole : Made::Unknown;
}

}  // namespace

CK_RV TokenWriter::CreateDataObject(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) try {
    if (context_.card == nullptr) return CKR_FUNCTION_FAILED;
    ZEMA_Card& card = *context_.card;
    // Cards whose token shows no data objects take none: ZEMA 4.0 cards, the
    // key-directory card, whose token shows only the card's own key records,
    // the cards of the Vemo slots, and ZEMA 3.0 cards in an RVX slot, which
    // shows no objects of them.
    if (card.IsZema4Card() || context_.cardFlags.keyDirectory || context_.IsVemoEdition() || context_.IsRVXEdition())
        return CKR_FUNCTION_NOT_SUPPORTED;

    DataObjectFile file;
    file.value = CopyTemplateValue(templ, count, CKA_VALUE);
    if (file.value.empty()) return CKR_TEMPLATE_INCOMPLETE;
    const std::vector<std::uint8_t> label = CopyTemplateValue(templ, count, CKA_LABEL);
    file.label.assign(label.begin(), label.end());
    file.application = CopyTemplateValue(templ, count, CKA_APPLICATION);
    file.objectId = CopyTemplateValue(templ, count, CKA_OBJECT_ID);
    // A value loading would not read back whole is refused, not cut.
    if (file.FileLength() > kMaxFile) return CKR_ATTRIBUTE_VALUE_INVALID;

    // The application, made when the card says it has none.
    const AidBytes& aid = kDataObjectApplication;
    const auto aidLength = static_cast<std::uint32_t>(aid.length);
    switch (card.PresenceOf(card.SelectApplication(aid.bytes, aidLength))) {
        case Presence::There:
            break;
        case Presence::Missing:
            if (!card.Succeeded(card.SelectMasterFile()) ||
                CardStorage(card).CreateApplicationDF(kDataObjectDf, aid.bytes, aidLength, kSecurityEnvironmentFile, 0,
                                                      0) != plat::SCARD_S_SUCCESS ||
                !card.Succeeded(card.SelectApplication(aid.bytes, aidLength)))
                return CKR_DEVICE_ERROR;
            break;
        case Presence::Unknown:
            return CKR_DEVICE_ERROR;
    }
    // The listing of its files: whole two-byte identifiers.
    if (!card.Succeeded(card.ListFiles()) || card.Response().size() % 2 != 0) return CKR_DEVICE_ERROR;
    const std::vector<std::uint8_t> listing = card.Response();
    ApplicationStore* store = context_.objects.FindApplicationStore(aid.bytes, aid.length);
    std::uint16_t fid = 0;
    CK_RV rv = ChooseFile(card, store, listing, fid);
    if (rv != CKR_OK) return rv;
    if (fid == 0) return CKR_DEVICE_MEMORY;

    // The file is made unfinished and activated once it holds the whole
    // object: until then loading takes it for no data object. A write that
    // fails takes the file away again (a file the card refused to make is
    // another's, and stays); where that cannot finish, the call answers for
    // what the card holds.
    const std::vector<std::uint8_t> content = file.Build();
    bool made = false;
    if (CardStorage(card).CreateDataFile(fid, content.data(), static_cast<std::uint32_t>(content.size()), true,
                                         &made) != plat::SCARD_S_SUCCESS &&
        (!made || CardStorage(card).DeleteChildFile(fid) == plat::SCARD_S_SUCCESS ||
         ObjectMade(card, fid, content) != Made::Whole))
        return CKR_FUNCTION_FAILED;

    if (store == nullptr)
        store = &context_.state.AddApplicationStore(aid.bytes, aid.length, kDataObjectApplicationNumber);
    // Stored as loading would read it back: fields cut to their width.
    store->AddDataObject(DataObjectFile::ReadFields(content.data(), content.size(), aid, fid));
    if (object != nullptr) *object = MakeFileObjectHandle(aid.bytes, aid.length, fid);
    return CKR_OK;
} catch (const std::bad_alloc&) {
    return CKR_DEVICE_MEMORY;
}
