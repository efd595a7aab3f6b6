// Data objects written to the card: each in its own transparent file
// 0x4400 to 0x44FF of the data-object application, which is made when the
// card lacks it, in the layout token loading reads back (DataObjectFile).
#include <new>

#include "card/ZEMA_Card.h"
#include "objects/CKO_Data.h"
#include "objects/ObjectHandle.h"
#include "objects/ObjectTemplate.h"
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

// The lowest file identifier from 0x4400 to 0x44FF that the application's
// listing (whole two-byte entries) does not hold; 0 when all are taken.
std::uint16_t FreeFile(const std::vector<std::uint8_t>& listing) {
    for (std::uint32_t fid = kFirstFile; fid <= kLastFile; ++fid) {
        bool taken = false;
        for (std::size_t i = 0; i + 1 < listing.size() && !taken; i += 2)
            taken = (listing[i] << 8 | listing[i + 1]) == static_cast<int>(fid);
        if (!taken) return static_cast<std::uint16_t>(fid);
    }
    return 0;
}

}  // namespace

CK_RV TokenWriter::CreateDataObject(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) try {
    if (context_.card == nullptr) return CKR_FUNCTION_FAILED;
    ZEMA_Card& card = *context_.card;
    if (card.IsZema4Card()) return CKR_FUNCTION_NOT_SUPPORTED;

    DataObjectFile file;
    file.value = CopyTemplateValue(templ, count, CKA_VALUE);
    if (file.value.empty()) return CKR_TEMPLATE_INCOMPLETE;
    const std::vector<std::uint8_t> label = CopyTemplateValue(templ, count, CKA_LABEL);
    file.label.assign(label.begin(), label.end());
    file.application = CopyTemplateValue(templ, count, CKA_APPLICATION);
    file.objectId = CopyTemplateValue(templ, count, CKA_OBJECT_ID);
    // A value loading would not read back whole is refused, not cut.
    if (file.FileLength() > kMaxFile) return CKR_ATTRIBUTE_VALUE_INVALID;

    const AidBytes& aid = kDataObjectApplication;
    const auto aidLength = static_cast<std::uint32_t>(aid.length);
    if (!card.Succeeded(card.SelectApplication(aid.bytes, aidLength))) {
        if (!card.Succeeded(card.SelectMasterFile()) ||
            card.CreateApplicationDF(kDataObjectDf, aid.bytes, aidLength, kSecurityEnvironmentFile, 0, 0) !=
                plat::SCARD_S_SUCCESS ||
            !card.Succeeded(card.SelectApplication(aid.bytes, aidLength)))
            return CKR_DEVICE_ERROR;
    }
    if (!card.Succeeded(card.ListFiles())) return CKR_DEVICE_ERROR;
    const std::uint16_t fid = FreeFile(card.Response());
    if (fid == 0) return CKR_DEVICE_MEMORY;
    // A file the listing did not show is never written over.
    if (card.Succeeded(card.SelectEF(fid))) return CKR_TOKEN_WRITE_PROTECTED;

    const std::vector<std::uint8_t> content = file.Build();
    if (card.CreateDataFile(fid, content.data(), static_cast<std::uint32_t>(content.size()), true) !=
        plat::SCARD_S_SUCCESS) {
        // A file made but not filled would read back as a data object of
        // zero bytes: it goes again.
        if (card.Succeeded(card.SelectEF(fid))) card.DeleteFile();
        return CKR_FUNCTION_FAILED;
    }

    ApplicationStore* store = context_.objects.FindApplicationStore(aid.bytes, aid.length);
    if (store == nullptr) store = &context_.addStore(aid.bytes, aid.length, kDataObjectApplicationNumber);
    DataObjectFields fields;
    fields.label = file.label;
    fields.aid.assign(aid.bytes, aid.bytes + aid.length);
    fields.fid = fid;
    fields.application = file.application;
    fields.objectId = file.objectId;
    fields.value = file.value;
    fields.isPrivate = true;
    // Stored as loading would read it back: fields cut to their width.
    const DataObjectFile stored = DataObjectFile::Parse(content.data(), content.size());
    fields.label = stored.label;
    fields.application = stored.application;
    fields.objectId = stored.objectId;
    store->AddDataObject(fields);
    if (object != nullptr) *object = MakeFileObjectHandle(aid.bytes, aid.length, fid);
    return CKR_OK;
} catch (const std::bad_alloc&) {
    return CKR_DEVICE_MEMORY;
}
