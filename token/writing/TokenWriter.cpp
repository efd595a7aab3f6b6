// Creating, copying and destroying objects on the card. Object creation
// reads the caller's template once (CreationTemplate) and takes the first
// route of kCreationRoutes that applies: certificates go into the places the
// card's applications have for them, keys to key import, data objects to
// the data-object application.
#include <cstring>

#include "card/SecretBytes.h"
#include "card/ZEMA_Card.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/CreationTemplate.h"
#include "objects/ObjectTemplate.h"
#include "objects/TemplateReader.h"
#include "profiles/ProfileBuilders.h"
#include "token/TokenSlot.h"
#include "token/writing/TokenWriter.h"

namespace {

// What the route of a creation depends on.
struct CreationFacts {
    CreationTemplate read;
    bool eccToken = false;
    bool zema4Token = false;
    bool zema4Card = false;
    Edition edition = Edition::Porvid;
    bool hasValue = false;
    bool caPlace = false;  // a store has a CA-certificate place with the label
};

enum class Route { Refuse, ImportEc, ImportRsa, DataObject, CaCertificate, PairCertificate };

struct CreationRoute {
    const char* what;
    bool (*applies)(const CreationFacts& f);
    Route route;
    CK_RV refusal;  // the answer of Route::Refuse
};

bool IsClassTheCardHolds(const CreationTemplate& t) {
    return t.hasClass && (t.objectClass == CKO_DATA || t.objectClass == CKO_CERTIFICATE || t.IsKey());
}
bool IsCertificate(const CreationFacts& f) { return f.read.hasClass && f.read.objectClass == CKO_CERTIFICATE; }

// The creation routes, first match wins. EC keys are CKK_EC templates only:
// a CKK_DH key (type 2) is no EC key and finds no route.
const CreationRoute kCreationRoutes[] = {
    {"no class, or a class the card keeps nothing of", [](const CreationFacts& f) { return !IsClassTheCardHolds(f.read); },
     Route::Refuse, CKR_TOKEN_WRITE_PROTECTED},
    // Every object made here is written to the card for good: a template
    // that asks for a session object asks for what the token cannot make.
    {"a session object", [](const CreationFacts& f) { return f.read.sessionObject; }, Route::Refuse,
     CKR_TEMPLATE_INCONSISTENT},
    {"an EC private key for a card that holds none",
     [](const CreationFacts& f) { return f.read.IsEcPrivateKey() && !f.eccToken && !f.zema4Card; }, Route::Refuse,
     CKR_TEMPLATE_INCONSISTENT},
    {"an EC key on an ECC token", [](const CreationFacts& f) { return f.read.IsEcKey() && f.eccToken; },
     Route::ImportEc, CKR_OK},
    {"an RSA key in the Vemo edition",
     [](const CreationFacts& f) { return f.read.IsRsaKey() && f.edition == Edition::Vemo; }, Route::Refuse,
     CKR_TOKEN_WRITE_PROTECTED},
    {"an RSA key", [](const CreationFacts& f) { return f.read.IsRsaKey(); }, Route::ImportRsa, CKR_OK},
    {"an EC key on a ZEMA 4.0 token", [](const CreationFacts& f) { return f.read.IsEcKey() && f.zema4Token; },
     Route::ImportEc, CKR_OK},
    {"a data object, not on an ECC token",
     [](const CreationFacts& f) { return f.read.objectClass == CKO_DATA && !f.eccToken; }, Route::DataObject, CKR_OK},
    // The certificate files of the Vemo cards, and those the module makes
    // (updates behind references 00, 01 and 82), are their SO's to change.
    {"a certificate on a card of the Vemo edition",
     [](const CreationFacts& f) { return IsCertificate(f) && f.edition == Edition::Vemo; }, Route::Refuse,
     CKR_TOKEN_WRITE_PROTECTED},
    {"a certificate for a known CA place",
     [](const CreationFacts& f) { return IsCertificate(f) && f.caPlace && f.hasValue; }, Route::CaCertificate, CKR_OK},
    {"a certificate for a key pair", [](const CreationFacts& f) { return IsCertificate(f) && f.hasValue; },
     Route::PairCertificate, CKR_OK},
    {"anything else", [](const CreationFacts&) { return true; }, Route::Refuse, CKR_TOKEN_WRITE_PROTECTED},
};

const CreationRoute& RouteOf(const CreationFacts& facts) {
    for (const CreationRoute& route : kCreationRoutes)
        if (route.applies(facts)) return route;
    return kCreationRoutes[sizeof kCreationRoutes / sizeof kCreationRoutes[0] - 1];
}

}  // namespace

CK_RV TokenWriter::CreateObject(CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    return AnswerForTheCard(Create(templ, count, object), [&] { return Create(templ, count, object); });
}

CK_RV TokenWriter::Create(CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    CreationFacts facts;
    const CK_RV rv = CreationTemplate::Read(templ, count, facts.read);
    if (rv != CKR_OK) return rv;
    if (count == 0) return CKR_TEMPLATE_INCOMPLETE;
    facts.eccToken = context_.cardFlags.eccCard;
    facts.zema4Token = context_.cardFlags.zema4;
    facts.zema4Card = context_.card != nullptr && context_.card->IsZema4Card();
    facts.edition = context_.edition.edition;
    std::vector<std::uint8_t> value = CopyTemplateValue(templ, count, CKA_VALUE);
    const std::vector<std::uint8_t> label = CopyTemplateValue(templ, count, CKA_LABEL);
    facts.hasValue = !value.empty();
    facts.caPlace =
        facts.read.objectClass == CKO_CERTIFICATE && context_.objects.HasCertEntry(label.data(), label.size());

    const CreationRoute& route = RouteOf(facts);
    // The copy of CKA_VALUE is a certificate's; an EC private key's value is
    // secret, and the import reads it itself.
    if (route.route != Route::CaCertificate && route.route != Route::PairCertificate) WipeBytes(value);
    switch (route.route) {
        case Route::Refuse:
            return route.refusal;
        case Route::ImportEc:
            return ImportEcKey(templ, count, object);
        case Route::ImportRsa:
            return ImportRsaKey(templ, count, object);
        case Route::DataObject:
            return CreateDataObject(templ, count, object);
        case Route::CaCertificate:
            return WriteCaCertificate(value, label, object);
        case Route::PairCertificate:
            return WritePairCertificate(value, label, object);
    }
    return CKR_GENERAL_ERROR;
}

CK_RV TokenWriter::CopyObject(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                              CK_OBJECT_HANDLE_PTR newObject) {
    const TokenObjects& objects = context_.objects;
    if (objects.FindObject(object) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (newObject == nullptr || (templ == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
    // The template the copy takes afterwards, looked at before anything is
    // written.
    const CK_RV wellFormed = TemplateReader(templ, count).CheckWellFormed();
    if (wellFormed != CKR_OK) return wellFormed;
    // The copy is a token object, written to the card.
    CK_BBOOL token = CK_TRUE;
    TemplateReader(templ, count).ReadFixed(CKA_TOKEN, token);
    if (token == CK_FALSE) return CKR_TEMPLATE_INCONSISTENT;
    // Only a key pair's certificate is copied, and not on an ECC token nor
    // on the cards of the Vemo slots, whose certificates are their SO's: all
    // refused before any command.
    if (!objects.IsBundleCertificate(object) || context_.cardFlags.eccCard || context_.IsVemoEdition())
        return CKR_TOKEN_WRITE_PROTECTED;
    const CKO_Certificate* certificate = objects.FindBundleCertificate(object);
    const CKO_KeyCert_Bundle* pair = objects.FindBundleByHandle(object);
    if (certificate == nullptr || pair == nullptr || certificate->Value().empty() || context_.card == nullptr)
        return CKR_FUNCTION_FAILED;
    // The copy is the certificate under another label: what the template asks
    // of it beside a label, it must hold already, or nothing is written.
    const CK_RV takes = CheckAttributeValues(*certificate, templ, count);
    if (takes != CKR_OK) return takes;
    // The source must still be on the card as the token shows it, as for its
    // destruction: a certificate another application destroyed or replaced
    // since the token loaded it is not copied back from this process's
    // memory. The handle then names nothing, and the application is read
    // again.
    const CK_RV held = PairCertificateHeld(*pair, *certificate);
    if (held != CKR_OK) return AnswerForTheCard(held, nullptr);

    // The copy goes, without a label, into the first open certificate slot
    // of the key pair whose public key matches, and takes that slot's label.
    const std::vector<std::uint8_t> value = certificate->Value();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE copy[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                           {CKA_VALUE, const_cast<std::uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE made = 0;
    const CK_RV rv = CreateObject(copy, 2, &made);
    if (rv != CKR_OK) return rv;
    *newObject = made;
    return CKR_OK;
}

CK_RV TokenWriter::DestroyObject(CK_OBJECT_HANDLE object) {
    if (context_.objects.FindObject(object) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    return AnswerForTheCard(DestroyTokenObject(object), nullptr);
}

// ---- The card differs from the token ----

CK_RV TokenWriter::Confirmed(PlaceCheck::Verdict verdict, const std::vector<std::uint8_t>& aid) {
    switch (verdict) {
        case PlaceCheck::Verdict::Holds:
            return CKR_OK;
        case PlaceCheck::Verdict::Differs:
            differing_ = aid;
            return kCardDiffers;
        case PlaceCheck::Verdict::Unknown:
            break;
    }
    return CKR_FUNCTION_FAILED;
}

std::optional<PlaceCheck::PublicKeyPlace> TokenWriter::PairKey(const CKO_KeyCert_Bundle& pair) const {
    const ApplicationStore* store = context_.objects.FindApplicationStore(pair.Aid().data(), pair.Aid().size());
    const AppProfile* profile = store != nullptr ? context_.state.FindProfile(store->GetApplicationNumber()) : nullptr;
    // The keys of the application where the card generates pairs anew
    // change although the card keeps them fixed.
    const bool generatedAnew = profile != nullptr && profile->number == kMscp4ProfileNumber;
    return PlaceCheck::PairKeyOf(pair, profile, context_.cardFlags.eccCard,
                                 context_.edition.slotKind == SlotKind::Rvx, generatedAnew);
}

CK_RV TokenWriter::AnswerForTheCard(CK_RV rv, const std::function<CK_RV()>& again) {
    if (rv != kCardDiffers) return rv;
    context_.slot.ReadApplicationAgain(differing_);
    if (!again) return CKR_OBJECT_HANDLE_INVALID;
    secondLook_ = true;
    rv = again();
    if (rv != kCardDiffers) return rv;
    // The card changed under the call's own transaction: what it shows now
    // is read, and the call fails.
    context_.slot.ReadApplicationAgain(differing_);
    return CKR_FUNCTION_FAILED;
}

std::unique_ptr<ContainerFiles> TokenWriter::Containers() const {
    return context_.card != nullptr ? std::make_unique<ContainerFiles>(*context_.card) : nullptr;
}
