// Where a key import puts the key (KeyImportPositions.h).
#include "token/writing/KeyImportPositions.h"

#include <algorithm>
#include <string>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "objects/ApplicationStore.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "token/writing/PlaceCheck.h"

namespace key_import {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

Bytes WithoutLeadingZeros(const Bytes& bytes) {
    return Bytes(std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v != 0; }), bytes.end());
}

// The public value a key object shows, as a half: the RSA modulus and
// exponent (leading zero bytes dropped), or the raw EC point. Empty when
// the object shows none, or only zero bytes (a private key whose public key
// the card does not give).
PublicHalf ShownHalf(const CKO_Key* key) {
    PublicHalf half;
    if (const auto* rsa = dynamic_cast<const CKO_RSAPublicKey*>(key)) {
        half.a = WithoutLeadingZeros(rsa->CopyModulus());
        half.b = WithoutLeadingZeros(rsa->CopyExponent());
    } else if (const auto* rsaPrivate = dynamic_cast<const CKO_RSAPrivateKey*>(key)) {
        half.a = WithoutLeadingZeros(rsaPrivate->CopyModulus());
        half.b = WithoutLeadingZeros(rsaPrivate->CopyExponent());
    } else if (const auto* ec = dynamic_cast<const CKO_ECPublicKey*>(key)) {
        half = {false, ec->CopyPoint(true), {}};
    } else if (const auto* ecPrivate = dynamic_cast<const CKO_ECPrivateKey*>(key)) {
        half = {false, ecPrivate->CopyPoint(true), {}};
    }
    const auto zero = [](std::uint8_t v) { return v == 0; };
    const auto digits = half.rsa || half.a.empty() ? half.a.begin() : half.a.begin() + 1;
    if (std::all_of(digits, half.a.end(), zero)) half.a.clear();
    return half;
}

// Whether the key object shows the half's public value.
bool ValueIs(const CKO_Key* key, const PublicHalf& half) {
    const PublicHalf shown = ShownHalf(key);
    if (shown.a.empty()) return false;
    if (half.rsa) return shown.a == WithoutLeadingZeros(half.a) && shown.b == WithoutLeadingZeros(half.b);
    return shown.a == half.a;
}

// Whether the key object shows a public value at all.
bool KnowsPublicValue(const CKO_Key* key) { return !ShownHalf(key).a.empty(); }

bool TakesKey(const KeyEntry& entry, bool rsa) { return rsa ? entry.IsRsa() : entry.IsEc(); }

// The public-key record of a record application holding the half: the
// card's DER encoding of it.
Bytes PublicRecordOf(const ZEMA_Card& card, const PublicHalf& half) {
    const auto la = static_cast<std::uint32_t>(half.a.size());
    const auto lb = static_cast<std::uint32_t>(half.b.size());
    return half.rsa ? BuildRsaPublicKeyDer(&card, half.a.data(), la, half.b.data(), lb)
                    : BuildEcPublicKeyInfo(&card, half.b.data(), lb, half.a.data(), la);
}

// What the card holds at a position the token shows nothing at. Free: on
// record-structured applications the records the key's writes use (its
// private-key record, public-key record and certificate record) hold
// nothing, or only the public-key record holds the key's own public key or
// the beginning of it (what an import of this key that did not end left,
// shown by nothing: its place is this key's); elsewhere its key file,
// public-key file and first certificate file do not exist. Unknown: the
// card did not answer, or refused a read.
enum class Position { Free, Taken, Unknown };

Position CardPosition(ZEMA_Card& card, const KeyEntry& entry, bool records, const PublicHalf& half) {
    const CertEntry& certificate = entry.certificates[0];
    if (!records)
        return CardStorage(card).NoneOfFilesExist(entry.privateKeyFid, entry.publicKeyFid, certificate.fid)
                   ? Position::Free
                   : Position::Taken;
    Bytes publicRecord;
    switch (CardStorage(card).KeyRecordsState({entry.privateKeyFid, entry.privateRecord},
                                              {entry.publicKeyFid, entry.publicRecord},
                                              {certificate.fid, certificate.recordNumber}, &publicRecord)) {
        case CardStorage::KeyPlace::Free:
            return Position::Free;
        case CardStorage::KeyPlace::PublicKeyOnly: {
            const Bytes own = PublicRecordOf(card, half);
            return publicRecord.size() <= own.size() &&
                           std::equal(publicRecord.begin(), publicRecord.end(), own.begin())
                       ? Position::Free
                       : Position::Taken;
        }
        case CardStorage::KeyPlace::Taken:
            return Position::Taken;
        case CardStorage::KeyPlace::Unknown:
            break;
    }
    return Position::Unknown;
}

// A card that could not tell whether a place is free ends the import.
CK_RV UnknownPosition(const ZEMA_Card& card) { return card.Unanswered() ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED; }

// The pair of the application that shows the key's other half: for a
// private key, a pair whose public key is the key's (one that holds a
// private key beside it holds this key whole: an import whose answer was
// lost, retried); for a public key, a pair that shows this very public key
// (taken as it is), or a private key of this value and no public key. The
// first in the store's order; none when no pair does.
CKO_KeyCert_Bundle* PairOfOtherHalf(const ApplicationStore& store, const PublicHalf& half, bool privateKey) {
    for (const auto& pair : store.Bundles()) {
        const bool publicIs = ValueIs(pair->GetPublicKey(), half);
        if (privateKey ? publicIs : publicIs || (!pair->HasPublicKey() && ValueIs(pair->GetPrivateKey(), half)))
            return pair.get();
    }
    return nullptr;
}

}  // namespace

std::optional<unsigned> NumberNamedBy(const LabelForm& form, const Bytes& label) {
    const std::string text(label.begin(), label.end());
    std::size_t at = 0;
    if (StartsWith(text, form.privatePrefix))
        at = std::strlen(form.privatePrefix);
    else if (StartsWith(text, form.publicPrefix))
        at = std::strlen(form.publicPrefix);
    else
        return std::nullopt;
    if (form.separator && ++at > text.size()) return std::nullopt;
    std::size_t digits = 0;
    unsigned number = 0;
    while (at + digits < text.size() && text[at + digits] >= '0' && text[at + digits] <= '9')
        number = number * 10 + unsigned(text[at + digits++] - '0');
    if (digits < form.minDigits || digits > form.maxDigits) return std::nullopt;
    if (text.compare(at + digits, std::string::npos, form.suffix) != 0) return std::nullopt;
    if (number < form.firstNumber || number > form.lastNumber) return std::nullopt;
    return number;
}

bool Holds(const CKO_KeyCert_Bundle& pair, bool privateKey) {
    return privateKey ? pair.HasPrivateKey() : pair.HasPublicKey();
}

CKO_KeyCert_Bundle* PairAt(const ApplicationStore& store, std::size_t entry) {
    for (const auto& pair : store.Bundles())
        if (pair->GetKeyEntryIndex() == entry + 1) return pair.get();
    return nullptr;
}

CK_RV ChoosePosition(ZEMA_Card& card, const PositionRule& rule, const ImportValues& values, const PublicHalf& half,
                     bool privateKey, bool rsa, ImportTarget& target) {
    const std::vector<KeyEntry>& keys = target.profile->keys;
    if (keys.empty()) return rule.noneFree;
    const std::size_t last = std::min(rule.lastEntry, keys.size() - 1);
    const auto takes = [&](std::size_t entry) {
        return entry >= rule.firstEntry && entry <= last && TakesKey(keys[entry], rsa);
    };
    CKO_KeyCert_Bundle* other =
        values.id.given ? target.store->FindBundleById(values.id.bytes.data(), values.id.bytes.size()) : nullptr;

    if (rule.fixed) {
        target.entry = rule.firstEntry;
        target.pair = PairAt(*target.store, target.entry);
        if (!takes(target.entry)) return CKR_FUNCTION_FAILED;
        if ((other != nullptr && other != target.pair) || (target.pair != nullptr && Holds(*target.pair, privateKey)))
            return CKR_TEMPLATE_INCONSISTENT;
        return CKR_OK;
    }
    if (other == nullptr && rule.records) other = PairOfOtherHalf(*target.store, half, privateKey);
    if (other != nullptr) {
        if (other->GetKeyEntryIndex() == 0) return CKR_TEMPLATE_INCONSISTENT;
        target.entry = other->GetKeyEntryIndex() - 1u;
        target.pair = other;
        if (!takes(target.entry)) return CKR_TEMPLATE_INCONSISTENT;
        if (Holds(*other, privateKey)) {
            target.held = rule.records && ValueIs(other->GetPublicKey(), half);
            return target.held ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
        }
        // The other half that the pair shows, where it shows its value,
        // must be this key's.
        const CKO_Key* shown = privateKey ? static_cast<const CKO_Key*>(other->GetPublicKey())
                                          : static_cast<const CKO_Key*>(other->GetPrivateKey());
        if (rule.records && KnowsPublicValue(shown) && !ValueIs(shown, half)) return CKR_TEMPLATE_INCONSISTENT;
        return CKR_OK;
    }
    if (rule.labels != nullptr && values.label.given) {
        const std::optional<unsigned> number = NumberNamedBy(*rule.labels, values.label.bytes);
        if (!number || !takes(*number - 1u)) return CKR_TEMPLATE_INCONSISTENT;
        target.entry = *number - 1u;
        target.pair = PairAt(*target.store, target.entry);
        if (target.pair != nullptr) return Holds(*target.pair, privateKey) ? CKR_TOKEN_WRITE_PROTECTED : CKR_OK;
        switch (CardPosition(card, keys[target.entry], rule.records, half)) {
            case Position::Free:
                return CKR_OK;
            case Position::Taken:
                return CKR_TOKEN_WRITE_PROTECTED;
            case Position::Unknown:
                break;
        }
        return UnknownPosition(card);
    }
    for (std::size_t entry = rule.firstEntry; entry <= last; ++entry) {
        if (!takes(entry) || PairAt(*target.store, entry) != nullptr) continue;
        const Position position = CardPosition(card, keys[entry], rule.records, half);
        if (position == Position::Unknown) return UnknownPosition(card);
        if (position == Position::Free) {
            target.entry = entry;
            target.pair = nullptr;
            return CKR_OK;
        }
    }
    return rule.noneFree;
}

CK_RV TargetApplication(const WriteContext& context, std::uint16_t profileNumber, ImportTarget& target) {
    target.profile = context.state.FindProfile(profileNumber);
    if (target.profile == nullptr) return CKR_FUNCTION_FAILED;
    target.store = context.objects.FindApplicationStore(target.profile->aid.data(), target.profile->aid.size());
    return target.store != nullptr ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV PairStillThere(const WriteContext& context, ZEMA_Card& card, const ImportTarget& target) {
    if (target.pair == nullptr) return CKR_OK;
    const std::optional<PlaceCheck::PublicKeyPlace> key = PlaceCheck::PairKeyOf(
        *target.pair, target.profile, context.cardFlags.eccCard, context.edition.slotKind == SlotKind::Rvx);
    if (!key) return CKR_OK;
    switch (PlaceCheck(card).PublicKey(*key)) {
        case PlaceCheck::Verdict::Holds:
            return CKR_OK;
        case PlaceCheck::Verdict::Differs:
            return PlaceCheck::kCardDiffers;
        case PlaceCheck::Verdict::Unknown:
            break;
    }
    return UnknownPosition(card);
}

bool PrivateKeyDescribed(const ImportTarget& target) { return target.pair != nullptr && target.pair->HasPrivateKey(); }

bool PublicKeyWritten(const ImportTarget& target, bool privateKey, bool records) {
    return !privateKey || (records && (target.pair == nullptr || !target.pair->HasPublicKey()));
}

}  // namespace key_import
