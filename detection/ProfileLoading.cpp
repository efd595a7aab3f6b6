// The generic loader of an application profile's objects and the reading of
// a certificate file.
#include "card/ZEMA_Card.h"
#include "detection/CertificateElement.h"
#include "detection/ProfileLoadPass.h"
#include "detection/TokenDetector.h"
#include "token/TokenSlot.h"

bool TokenDetector::LoadProfileObjects(TokenSlot& slot, AppProfile* profile, bool noSelection,
                                       ApplicationStore* store) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr || profile == nullptr) return false;
    if (!noSelection &&
        !card->Succeeded(card->SelectApplication(profile->aid.data(), static_cast<std::uint32_t>(profile->aid.size()))))
        return false;
    if (store == nullptr)
        store = &slot.State().AddApplicationStore(profile->aid.data(), profile->aid.size(), profile->number);
    ProfileLoadPass(slot, *profile, *store).Run();
    return true;
}

// A certificate file is a DER certificate followed by unused bytes, which
// are not read; the certificate is named by its file (no number) and belongs
// to no key yet.
std::unique_ptr<CKO_Certificate> TokenDetector::ReadCertificateObject(TokenSlot& slot, std::uint16_t fid,
                                                                      const std::vector<std::uint8_t>& aid,
                                                                      const std::string& label) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr || !card->Succeeded(card->SelectEF(fid)) || !card->Succeeded(card->ReadDerElement()))
        return nullptr;
    CertificateFields fields;
    fields.label = label;
    fields.aid = aid;
    fields.keyReference = 0;
    fields.fid = fid;
    fields.certificateType = CKC_X_509;
    fields.trusted = true;
    fields.modifiable = true;
    fields.number = 0xFF;
    return CertificateFromElement(card->Response(), fields);
}
