// Key-pair generation. The token hands out a key pair the card already holds
// and that waits for its certificate: the first one whose public key matches
// the public template and whose private key matches the private template.
// Only on ZEMA 4.0 cards of the second key generation does the card generate
// a new pair in that place first (GENERATE ASYMMETRIC KEY PAIR in the MSCP
// application), whose public key the token writes to the card and shows in
// place of the pair's objects.
//
// What a generation must never do is take a key away from whoever holds it:
// a pair generated for this token is not generated anew until the token is
// detected again (by then its certificate is written, or it is free again),
// and after a failed write the token shows what the card holds, never the
// old public key beside the new private key.
#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "objects/AttributeValues.h"
#include "objects/EcCurves.h"
#include "objects/KeyPartExtraction.h"
#include "objects/TemplateReader.h"
#include "profiles/KeyObjects.h"
#include "profiles/ProfileBuilders.h"
#include "token/writing/PlaceCheck.h"
#include "token/writing/TokenWriter.h"

namespace {

// The application whose keys the card generates anew, and the command's P1:
// generate, and answer the new public key.
const std::uint8_t kGenerationAid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01};
constexpr std::uint8_t kGenerateP1 = 0x82;

// Attributes that no template may name: the token decides them.
const CK_ATTRIBUTE_TYPE kNeverAccepted[] = {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE,
                                            CKA_NEVER_EXTRACTABLE};
// Key values a caller cannot choose when the card generates the pair.
const CK_ATTRIBUTE_TYPE kRefusedWhenGenerated[] = {CKA_EC_POINT, CKA_MODULUS, CKA_PUBLIC_EXPONENT};
// The public exponent of the RSA keys the card generates, which a template
// may name all the same (pkcs11-tool always does).
const std::uint8_t kGeneratedExponent[] = {0x01, 0x00, 0x01};

// The mechanisms and the key type each generates.
struct GenerationMechanism {
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
};
const GenerationMechanism kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, CKK_RSA},
    {CKM_EC_KEY_PAIR_GEN, CKK_EC},
};

// CKA_KEY_TYPE of a template: absent, it is added with the mechanism's key
// type; present, its value must be a CK_KEY_TYPE (else
// CKR_ATTRIBUTE_VALUE_INVALID) equal to that (else CKR_TEMPLATE_INCONSISTENT).
CK_RV SettleKeyType(TemplateIndex& templ, const CK_KEY_TYPE& keyType) {
    const CK_ATTRIBUTE* entry = templ.Find(CKA_KEY_TYPE);
    if (entry == nullptr) {
        templ.Set(CK_ATTRIBUTE{CKA_KEY_TYPE, const_cast<CK_KEY_TYPE*>(&keyType), sizeof keyType});
        return CKR_OK;
    }
    CK_KEY_TYPE named = 0;
    if (!TemplateReader::ReadFixed(*entry, named)) return CKR_ATTRIBUTE_VALUE_INVALID;
    return named == keyType ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
}

// CKA_EC_PARAMS as the card takes them in its command: a whole DER object
// identifier (06, a one-byte length, the value), at most 255 bytes in all.
bool IsCurveIdentifier(const CK_ATTRIBUTE& entry) {
    const auto* bytes = static_cast<const std::uint8_t*>(entry.pValue);
    return bytes != nullptr && entry.ulValueLen >= 3 && entry.ulValueLen <= 0xFF && bytes[0] == 0x06 &&
           bytes[1] == entry.ulValueLen - 2;
}

// Leading zero bytes are no part of an exponent.
bool IsGeneratedExponent(const CK_ATTRIBUTE& entry) {
    const auto* bytes = static_cast<const std::uint8_t*>(entry.pValue);
    if (bytes == nullptr) return false;
    const std::uint8_t* end = bytes + entry.ulValueLen;
    const std::uint8_t* first = std::find_if(bytes, end, [](std::uint8_t b) { return b != 0; });
    return std::equal(first, end, std::begin(kGeneratedExponent), std::end(kGeneratedExponent));
}

bool SameValue(const CK_ATTRIBUTE& a, const CK_ATTRIBUTE& b) {
    return CompareAttributeValue(a.pValue, a.ulValueLen, b.pValue, b.ulValueLen);
}

// The private template against the attributes of the pair's private key as
// a plain private key: every type must be one it answers, with the same
// length and bytes. Its RSA and EC values take no part.
bool PrivateKeyMatches(const CKO_PrivateKey& key, const TemplateIndex& templ) {
    for (const auto& [type, entry] : templ.All()) {
        const void* value = nullptr;
        CK_ULONG length = 0;
        if (!key.CKO_PrivateKey::GetAttribute(type, &value, &length) ||
            !CompareAttributeValue(value, length, entry.pValue, entry.ulValueLen))
            return false;
    }
    return true;
}

// What a search found: the pair, or none; and whether a pair matched that
// the card generated for this token before.
struct SearchResult {
    CKO_KeyCert_Bundle* pair = nullptr;
    bool reservedMatched = false;
};

// The first free pair in the order of the token's objects: a public key of a
// key pair that holds a private key and no certificate, that the public
// template matches, and whose private key the private template matches.
SearchResult FindFreePair(const TokenObjects& objects, const TemplateIndex& publicTemplate,
                          const TemplateIndex& privateTemplate, const std::set<CK_OBJECT_HANDLE>& reserved) {
    SearchResult result;
    const std::vector<CK_ATTRIBUTE> entries = publicTemplate.Entries();
    std::vector<CK_OBJECT_HANDLE> candidates;
    if (objects.CollectObjectHandles(entries.data(), static_cast<CK_ULONG>(entries.size()), true, candidates) !=
        CKR_OK)
        return result;
    for (const CK_OBJECT_HANDLE handle : candidates) {
        CKO_KeyCert_Bundle* pair = objects.FindBundleByHandle(handle);
        if (pair == nullptr || !pair->IsPublicKeyHandle(handle) || !pair->HasPrivateKey() ||
            pair->GetCertificateCount() != 0 || !PrivateKeyMatches(*pair->GetPrivateKey(), privateTemplate))
            continue;
        if (reserved.count(pair->GetPrivateKeyHandle()) != 0) {
            result.reservedMatched = true;
            continue;
        }
        result.pair = pair;
        return result;
    }
    return result;
}

// ---- Generation on the card ----

// The pair's place in the MSCP application and what the card answered.
//
// The pair must still be free on the card: its certificate places empty and
// its public key the one the token shows. The order keeps the old public key
// from ever standing beside a new private key: the pair's public-key record
// is read and emptied before the card generates, so that a cut or a lost
// answer from then on leaves the private key (old or new) without a public
// key, never with the old one.
// A generation the card refuses with its memory unchanged gets the old
// record back: the pair as it was.
class Regeneration {
public:
    Regeneration(const WriteContext& context, ZEMA_Card& card, CKO_KeyCert_Bundle& pair, const AppProfile& profile,
                 std::size_t keyIndex)
        : context_(context), card_(card), pair_(pair), profile_(profile), keyIndex_(keyIndex),
          entry_(profile.keys[keyIndex]) {
        material_.id = pair_.GetPrivateKey()->CopyId();
        material_.publicFid = entry_.publicKeyFid;
        material_.privatePresent = true;
    }

    // GENERATE ASYMMETRIC KEY PAIR for the pair's key reference, with the
    // curve when one is asked for: B8 04 84 02 80 r [7F 49 L params].
    CK_RV Generate(const CK_ATTRIBUTE* ecParams) {
        const std::uint8_t reference = pair_.GetPrivateKey()->GetKeyReference();
        std::vector<std::uint8_t> data = {0xB8, 0x04, 0x84, 0x02, 0x80,
                                          static_cast<std::uint8_t>(reference > 0x80 ? reference - 0x80 : reference)};
        if (ecParams != nullptr) {
            const auto* params = static_cast<const std::uint8_t*>(ecParams->pValue);
            data.insert(data.end(), {0x7F, 0x49, static_cast<std::uint8_t>(ecParams->ulValueLen)});
            data.insert(data.end(), params, params + ecParams->ulValueLen);
        }
        if (!card_.Succeeded(card_.SelectByName(profile_.aid.data(), static_cast<std::uint32_t>(profile_.aid.size()))))
            return CKR_FUNCTION_FAILED;
        // A pair that holds a certificate on the card waits for none (another
        // application enrolled it since the token loaded it, or the loading
        // did not read its certificate): it is not generated anew.
        switch (CertificatePlacesFree()) {
            case PlaceCheck::Verdict::Holds:
                break;
            case PlaceCheck::Verdict::Differs:
                return TokenWriter::kCardDiffers;
            case PlaceCheck::Verdict::Unknown:
                return CKR_FUNCTION_FAILED;
        }
        if (!card_.Succeeded(card_.SelectEF(entry_.publicKeyFid)) ||
            !card_.Succeeded(card_.ReadRecord(entry_.publicRecord)))
            return CKR_FUNCTION_FAILED;
        const std::vector<std::uint8_t> oldRecord = card_.Response();
        // Another application generated the pair anew since the token
        // loaded it: its new key is not taken away.
        const std::optional<PlaceCheck::PublicKeyPlace> shown = PlaceCheck::PairKeyOf(
            pair_, &profile_, context_.cardFlags.eccCard, context_.edition.slotKind == SlotKind::Rvx, true);
        if (shown && PlaceCheck::PublicKeyIn(oldRecord, *shown) == PlaceCheck::Verdict::Differs)
            return TokenWriter::kCardDiffers;
        const std::uint8_t none = 0x00;
        if (!card_.Succeeded(card_.UpdateRecord(entry_.publicRecord, &none, 1))) {
            // Without an answer the record may be empty: the pair then shows
            // its private key alone.
            if (card_.Unanswered()) Show(false);
            return CKR_FUNCTION_FAILED;
        }
        if (!card_.Succeeded(
                card_.GenerateAsymmetricKeyPair(data.data(), static_cast<std::uint32_t>(data.size()), kGenerateP1))) {
            if (!card_.MemoryUnchanged() || !Restored(oldRecord)) Show(false);
            return CKR_FUNCTION_FAILED;
        }
        // From here on the card holds the new private key.
        newKeyKnown_ = ReadAnswer(card_.Response());
        return CKR_OK;
    }

    // Writes the new public key into the key's record and shows the new
    // pair; when that fails, shows what the card holds.
    CK_RV WriteAndShow() {
        plat::LONG written = plat::SCARD_F_UNKNOWN_ERROR;
        if (newKeyKnown_) {
            const std::vector<std::uint8_t>& a = material_.modulusOrPoint;
            const std::vector<std::uint8_t>& b = material_.exponentOrParameters;
            const auto la = static_cast<std::uint32_t>(a.size());
            const auto lb = static_cast<std::uint32_t>(b.size());
            written = material_.rsa ? CardStorage(card_).WritePublicKey(entry_.publicKeyFid, la, lb, a.data(), b.data(),
                                                                        nullptr, nullptr, entry_.publicRecord)
                                    : CardStorage(card_).WritePublicKey(entry_.publicKeyFid, lb, la, nullptr, nullptr,
                                                                        b.data(), a.data(), entry_.publicRecord);
            if (written == plat::SCARD_S_SUCCESS || RecordHoldsNewKey()) return Show(true) ? CKR_OK : CKR_FUNCTION_FAILED;
        }
        EmptyPublicKeyRecord();
        Show(false);
        return written == plat::SCARD_E_NO_MEMORY ? CKR_DEVICE_MEMORY : CKR_FUNCTION_FAILED;
    }

private:
    // Whether the pair's certificate places hold no certificate on the card
    // (Holds), hold one (Differs: another application enrolled the pair since
    // the token loaded it), or the card does not tell (Unknown). A place
    // whose file the card does not have holds none.
    PlaceCheck::Verdict CertificatePlacesFree() {
        PlaceCheck check(card_);
        const std::size_t places = std::min<std::size_t>(entry_.certificateCount, KeyEntry::kMaxCertificates);
        for (std::size_t i = 0; i < places; ++i) {
            const CertEntry& place = entry_.certificates[i];
            if (!place.present || place.fid == KeyEntry::kNoFile) continue;
            const ZEMA_Card::Presence file = card_.PresenceOf(card_.SelectEF(place.fid));
            if (file == ZEMA_Card::Presence::Missing) continue;
            if (file == ZEMA_Card::Presence::Unknown) return PlaceCheck::Verdict::Unknown;
            const PlaceCheck::Verdict free = check.CertificateRecord(place.recordNumber, {});
            if (free != PlaceCheck::Verdict::Holds) return free;
        }
        return PlaceCheck::Verdict::Holds;
    }

    // The new public key from the card's 7F49 answer: 81 modulus and 82
    // exponent, or the curve and 86 point, of a curve the card knows.
    bool ReadAnswer(const std::vector<std::uint8_t>& answer) {
        const auto length = static_cast<std::uint32_t>(answer.size());
        if (entry_.IsRsa()) {
            material_.rsa = true;
            return ExtractRsaPublicKey(answer.data(), length, material_.modulusOrPoint,
                                       material_.exponentOrParameters) &&
                   !material_.exponentOrParameters.empty();
        }
        material_.rsa = false;
        return ExtractEcPointFromTemplate(answer.data(), length, material_.modulusOrPoint) &&
               ExtractEcParamsFromTemplate(answer.data(), length, material_.exponentOrParameters) &&
               ClassifyCurve(material_.exponentOrParameters.data(),
                             static_cast<std::uint32_t>(material_.exponentOrParameters.size())) != kCurveCodeUnknown;
    }

    // The key's public-key record as the card encodes it.
    std::vector<std::uint8_t> Encoding() const {
        const auto& a = material_.modulusOrPoint;
        const auto& b = material_.exponentOrParameters;
        return material_.rsa ? BuildRsaPublicKeyDer(&card_, a.data(), static_cast<std::uint32_t>(a.size()), b.data(),
                                                    static_cast<std::uint32_t>(b.size()))
                             : BuildEcPublicKeyInfo(&card_, b.data(), static_cast<std::uint32_t>(b.size()), a.data(),
                                                    static_cast<std::uint32_t>(a.size()));
    }

    // A write whose answer got lost may have reached the card: the record
    // read back tells.
    bool RecordHoldsNewKey() {
        const std::vector<std::uint8_t> expected = Encoding();
        return !expected.empty() && card_.Succeeded(card_.SelectEF(entry_.publicKeyFid)) &&
               card_.Succeeded(card_.ReadRecord(entry_.publicRecord)) && card_.Response() == expected;
    }

    // The old public key written back into its record; the card must take
    // it whole.
    bool Restored(const std::vector<std::uint8_t>& record) {
        return !record.empty() && card_.Succeeded(card_.SelectEF(entry_.publicKeyFid)) &&
               card_.Succeeded(
                   card_.UpdateRecord(entry_.publicRecord, record.data(), static_cast<std::uint32_t>(record.size())));
    }

    // The record then holds no public key (one byte 00, as a key place
    // without a key), so that no later reading shows the old public key as
    // that of the new private key. When the card refuses this too, only a
    // new detection shows the old key again.
    void EmptyPublicKeyRecord() {
        const std::uint8_t none = 0x00;
        if (card_.Succeeded(card_.SelectEF(entry_.publicKeyFid))) card_.UpdateRecord(entry_.publicRecord, &none, 1);
    }

    // The pair's objects made anew from the key entry: with the new public
    // key, or with the new private key alone (its values when the card gave
    // them, else zero bytes of the old key's size, as loading shows a key
    // without its public key).
    bool Show(bool withPublicKey) {
        if (!newKeyKnown_) {
            CKO_PublicKey* old = pair_.GetPublicKey();
            const bool rsa = entry_.IsRsa();
            material_.rsa = rsa;
            material_.modulusOrPoint.assign(
                rsa ? pair_.GetPrivateKey()->GetKeySize() : 2 * std::size_t{old->GetKeySize()} + 1, 0);
            const void* params = nullptr;
            CK_ULONG paramsLength = 0;
            if (!rsa && old->GetAttribute(CKA_EC_PARAMS, &params, &paramsLength))
                material_.exponentOrParameters.assign(static_cast<const std::uint8_t*>(params),
                                                      static_cast<const std::uint8_t*>(params) + paramsLength);
        }
        material_.publicAvailable = withPublicKey;
        ApplicationStore made(profile_.aid.data(), profile_.aid.size(), profile_.number);
        CKO_KeyCert_Bundle* fresh = MakeKeyObjects(made, profile_, keyIndex_, material_, context_.cardFlags.eccCard);
        if (fresh == nullptr || !fresh->HasPrivateKey()) {
            pair_.DeletePublicKey();
            return false;
        }
        pair_.DeletePublicKey();
        pair_.SetPrivateKey(fresh->TakePrivateKey());
        pair_.SetPublicKey(fresh->TakePublicKey());
        return withPublicKey && pair_.HasPublicKey();
    }

    const WriteContext& context_;
    ZEMA_Card& card_;
    CKO_KeyCert_Bundle& pair_;
    const AppProfile& profile_;
    std::size_t keyIndex_;
    const KeyEntry& entry_;
    KeyMaterial material_;
    bool newKeyKnown_ = false;
};

// The card generates the pair anew in the MSCP application of a ZEMA 4.0
// card, in the key entry with the pair's key reference.
CK_RV RegeneratePair(const WriteContext& context, CKO_KeyCert_Bundle& pair, const CK_ATTRIBUTE* ecParams) {
    const AppProfile* profile = context.state.FindProfile(kMscp4ProfileNumber);
    const std::vector<std::uint8_t> aid = pair.CopyAid();
    if (profile == nullptr || aid.size() != sizeof kGenerationAid ||
        !std::equal(aid.begin(), aid.end(), std::begin(kGenerationAid)))
        return CKR_FUNCTION_FAILED;
    const std::uint8_t reference = pair.GetPrivateKey()->GetKeyReference();
    const auto entry = std::find_if(profile->keys.begin(), profile->keys.end(),
                                    [reference](const KeyEntry& key) { return key.keyReference == reference; });
    if (entry == profile->keys.end()) return CKR_ATTRIBUTE_VALUE_INVALID;
    ZEMA_Card* card = context.card;
    if (card == nullptr) return CKR_FUNCTION_FAILED;
    Regeneration regeneration(context, *card, pair, *profile, static_cast<std::size_t>(entry - profile->keys.begin()));
    const CK_RV rv = regeneration.Generate(ecParams);
    return rv != CKR_OK ? rv : regeneration.WriteAndShow();
}

// The templates of a generation by the mechanism's kind: attributes no
// generation takes refused, then the key type each names (or is given)
// settled.
CK_RV SettleTemplates(CK_MECHANISM_TYPE mechanism, TemplateIndex& publicTemplate, TemplateIndex& privateTemplate,
                      const GenerationMechanism*& kind) {
    if (publicTemplate.NamesAnyOf(std::begin(kNeverAccepted), std::end(kNeverAccepted)) ||
        privateTemplate.NamesAnyOf(std::begin(kNeverAccepted), std::end(kNeverAccepted)))
        return CKR_ATTRIBUTE_TYPE_INVALID;
    kind = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                        [&](const GenerationMechanism& m) { return m.mechanism == mechanism; });
    if (kind == std::end(kMechanisms)) return CKR_MECHANISM_INVALID;
    const CK_RV rv = SettleKeyType(publicTemplate, kind->keyType);
    return rv != CKR_OK ? rv : SettleKeyType(privateTemplate, kind->keyType);
}

// Curve parameters: only for EC keys, and only as a whole object
// identifier; on the card the public template's count where both name
// one, and they must agree. curve: the curve the card is asked for.
CK_RV SettleCurve(bool onCard, const GenerationMechanism& kind, TemplateIndex& publicTemplate,
                  TemplateIndex& privateTemplate, CK_ATTRIBUTE& curve) {
    const CK_ATTRIBUTE* publicParams = publicTemplate.Find(CKA_EC_PARAMS);
    const CK_ATTRIBUTE* privateParams = privateTemplate.Find(CKA_EC_PARAMS);
    if ((publicParams != nullptr || privateParams != nullptr) && kind.keyType != CKK_EC)
        return CKR_TEMPLATE_INCONSISTENT;
    for (const CK_ATTRIBUTE* params : {publicParams, privateParams})
        if (params != nullptr && !IsCurveIdentifier(*params)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!onCard) return CKR_OK;
    // The exponent the card uses takes no part in the search: the pair
    // found gets a new key with it.
    if (kind.keyType == CKK_RSA) {
        for (TemplateIndex* templ : {&publicTemplate, &privateTemplate}) {
            const CK_ATTRIBUTE* exponent = templ->Find(CKA_PUBLIC_EXPONENT);
            if (exponent == nullptr) continue;
            if (!IsGeneratedExponent(*exponent)) return CKR_ATTRIBUTE_VALUE_INVALID;
            templ->Remove(CKA_PUBLIC_EXPONENT);
        }
    }
    if (publicTemplate.NamesAnyOf(std::begin(kRefusedWhenGenerated), std::end(kRefusedWhenGenerated)) ||
        privateTemplate.NamesAnyOf(std::begin(kRefusedWhenGenerated), std::end(kRefusedWhenGenerated)))
        return CKR_ATTRIBUTE_TYPE_INVALID;
    if (publicParams != nullptr && privateParams != nullptr && !SameValue(*publicParams, *privateParams))
        return CKR_TEMPLATE_INCONSISTENT;
    if (publicParams != nullptr || privateParams != nullptr) {
        curve = publicParams != nullptr ? *publicParams : *privateParams;
        const auto* oid = static_cast<const std::uint8_t*>(curve.pValue);
        if (ClassifyCurve(oid, static_cast<std::uint32_t>(curve.ulValueLen)) == kCurveCodeUnknown)
            return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

}  // namespace

CK_RV TokenWriter::CheckGenerationTemplates(const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
                                            const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount) {
    const TemplateReader templates[] = {TemplateReader(publicTemplate, publicCount),
                                        TemplateReader(privateTemplate, privateCount)};
    for (const TemplateReader& reader : templates) {
        const CK_RV rv = reader.CheckWellFormed();
        if (rv != CKR_OK) return rv;
    }
    for (const TemplateReader& reader : templates) {
        CK_BBOOL token = CK_TRUE;
        reader.ReadFixed(CKA_TOKEN, token);
        if (token == CK_FALSE) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

CK_RV TokenWriter::GenerateKeyPair(CK_MECHANISM_TYPE mechanism, std::uint8_t generation,
                                   CK_ATTRIBUTE_PTR publicEntries, CK_ULONG publicCount,
                                   CK_ATTRIBUTE_PTR privateEntries, CK_ULONG privateCount,
                                   CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    const auto once = [&] {
        return GenerateOnce(mechanism, generation, publicEntries, publicCount, privateEntries, privateCount, publicKey,
                            privateKey);
    };
    return AnswerForTheCard(once(), once);
}

// After the slot's checks: the template checks in their order, each
// returning at its first failure, then the search and the regeneration.
CK_RV TokenWriter::GenerateOnce(CK_MECHANISM_TYPE mechanism, std::uint8_t generation,
                                CK_ATTRIBUTE_PTR publicEntries, CK_ULONG publicCount,
                                CK_ATTRIBUTE_PTR privateEntries, CK_ULONG privateCount,
                                CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    CK_RV rv = CKR_OK;
    const bool onCard = generation == kSecondKeyGeneration;

    TemplateIndex publicTemplate(TemplateReader(publicEntries, publicCount));
    TemplateIndex privateTemplate(TemplateReader(privateEntries, privateCount));
    const GenerationMechanism* kind = nullptr;
    if ((rv = SettleTemplates(mechanism, publicTemplate, privateTemplate, kind)) != CKR_OK) return rv;
    CK_ATTRIBUTE curve = {CKA_EC_PARAMS, nullptr, 0};  // the curve the card is asked for
    if ((rv = SettleCurve(onCard, *kind, publicTemplate, privateTemplate, curve)) != CKR_OK) return rv;
    const bool curveAsked = curve.pValue != nullptr;

    // The search; on the card a pair of another curve serves too, generated
    // anew on the curve asked for.
    static const std::set<CK_OBJECT_HANDLE> kNoneReserved;
    const std::set<CK_OBJECT_HANDLE>& reserved = onCard ? context_.state.GeneratedPairs() : kNoneReserved;
    SearchResult found = FindFreePair(context_.objects, publicTemplate, privateTemplate, reserved);
    if (found.pair == nullptr && onCard && curveAsked) {
        publicTemplate.Remove(CKA_EC_PARAMS);
        privateTemplate.Remove(CKA_EC_PARAMS);
        const bool reservedMatched = found.reservedMatched;
        found = FindFreePair(context_.objects, publicTemplate, privateTemplate, reserved);
        found.reservedMatched = found.reservedMatched || reservedMatched;
    }
    // Pairs that match but wait for the certificate of an earlier
    // generation: the card has no room for another.
    if (found.pair == nullptr) return found.reservedMatched ? CKR_DEVICE_MEMORY : CKR_ATTRIBUTE_VALUE_INVALID;

    if (onCard) {
        rv = RegeneratePair(context_, *found.pair, curveAsked ? &curve : nullptr);
        if (rv == kCardDiffers) {
            // Another application's pair now: the search passes over it.
            differing_ = found.pair->CopyAid();
            context_.state.GeneratedPairs().insert(found.pair->GetPrivateKeyHandle());
        }
        if (rv != CKR_OK) return rv;
    }
    const CK_OBJECT_HANDLE publicHandle = found.pair->GetPublicKeyHandle();
    const CK_OBJECT_HANDLE privateHandle = found.pair->GetPrivateKeyHandle();
    if (publicHandle == CK_INVALID_HANDLE || privateHandle == CK_INVALID_HANDLE) return CKR_FUNCTION_FAILED;
    if (onCard) context_.state.GeneratedPairs().insert(privateHandle);
    *publicKey = publicHandle;
    *privateKey = privateHandle;
    return CKR_OK;
}
