// Key import: RSA and EC keys from the caller's template written into a key
// position of one of the card's applications, then shown as key objects of
// that position's key pair.
//
// An import goes in three steps, and memory changes only in the last:
//   1. the template read (once, bounded) and the key position chosen: a pair
//      of the application with the caller's CKA_ID, else the position the
//      label names, else the first free one;
//   2. the key written to the card, every command judged on its answer;
//   3. the key object made from the position's key entry and filed into the
//      position's key pair (a new pair when it has none), the position
//      marked as loaded so that no later loading pass makes it again.
// A position already holding a key of the same kind is never written over.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/CardStorage.h"
#include "card/SecretBytes.h"
#include "card/ZEMA_Card.h"
#include "hostcrypto/HostCrypto.h"
#include "objects/CKO_ECPrivateKey.h"
#include "objects/CKO_ECPublicKey.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "objects/CreationTemplate.h"
#include "objects/EcCurves.h"
#include "objects/EcKeyTemplates.h"
#include "objects/TemplateReader.h"
#include "profiles/KeyObjects.h"
#include "profiles/ProfileBuilders.h"
#include "token/CardTransaction.h"
#include "token/writing/TokenWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every value taken from the caller's template fits this many bytes; a
// longer one is refused, never cut.
constexpr CK_ULONG kMaxTemplateValue = 1024;

// RSA moduli: a multiple of 128 bytes, at most 511 bytes on ZEMA 4.0 cards
// (1024, 2048 or 3072 bits) and 383 on the others (1024 or 2048 bits).
constexpr std::size_t kModulusStep = 128;
constexpr std::size_t kMaxModulusZema4 = 511;
constexpr std::size_t kMaxModulusOther = 383;

// The key-recovery application that an RSA import makes when the profile's
// own application cannot be selected: DF 4101 with its security-environment
// file and a key-information file of three records.
constexpr std::uint16_t kRecoveryDf = 0x4101;
constexpr std::uint16_t kRecoverySecurityEnvironment = 0x5345;
constexpr std::uint16_t kRecoveryKeyInfoFile = 0x5183;
constexpr std::uint8_t kRecoveryKeyCount = 3;

// EC keys on ECC cards go into the application's fourth key.
constexpr std::size_t kEccCardKeyEntry = 3;
// The EC key templates are built with room for this much.
constexpr std::uint32_t kTemplateCapacity = 2048;

// The container class of an imported RSA private key.
constexpr std::uint8_t kRsaContainerClass = 1;

// ---- The caller's template ----

// The value of the first entry of a type that has one (entries without a
// value are passed over); given stays false without one or for an empty value.
// A private key's values are held where every copy is wiped when it goes.
template <class Buffer>
struct ValueOf {
    bool given = false;
    Buffer bytes;
};
using TemplateValue = ValueOf<Bytes>;
using SecretValue = ValueOf<SecretBytes>;

template <class Buffer>
CK_RV ReadValue(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_ATTRIBUTE_TYPE type, ValueOf<Buffer>& out) {
    out = {};
    Bytes read;
    const TemplateReader::Bounded bounded = TemplateReader(templ, count).CopyAtMost(type, kMaxTemplateValue, read);
    out.bytes.assign(read.begin(), read.end());
    WipeBytes(read);
    if (bounded == TemplateReader::Bounded::TooLong) return CKR_TEMPLATE_INCONSISTENT;
    out.given = !out.bytes.empty();
    return CKR_OK;
}

// The values an import reads, by what it imports.
struct ImportValues {
    TemplateValue id, label;
    TemplateValue modulus, exponent;
    SecretValue prime1, prime2, exponent1, exponent2, coefficient;
    TemplateValue ecParameters, ecPoint;
    SecretValue ecValue;
};

template <class Value>
struct ValueRow {
    CK_ATTRIBUTE_TYPE type;
    Value ImportValues::*value;
    bool required;  // missing: CKR_TEMPLATE_INCONSISTENT
};

const ValueRow<TemplateValue> kRsaPrivateValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_MODULUS, &ImportValues::modulus, true},
    {CKA_PUBLIC_EXPONENT, &ImportValues::exponent, true},
};
const ValueRow<SecretValue> kRsaPrivateSecrets[] = {
    {CKA_PRIME_1, &ImportValues::prime1, true},
    {CKA_PRIME_2, &ImportValues::prime2, true},
    {CKA_EXPONENT_1, &ImportValues::exponent1, true},
    {CKA_EXPONENT_2, &ImportValues::exponent2, true},
    {CKA_COEFFICIENT, &ImportValues::coefficient, true},
};
const ValueRow<TemplateValue> kRsaPublicValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_MODULUS, &ImportValues::modulus, true},
    {CKA_PUBLIC_EXPONENT, &ImportValues::exponent, true},
};
const ValueRow<TemplateValue> kEcPrivateValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_EC_PARAMS, &ImportValues::ecParameters, true},
};
const ValueRow<SecretValue> kEcPrivateSecrets[] = {
    {CKA_VALUE, &ImportValues::ecValue, true},
};
const ValueRow<TemplateValue> kEcPublicValues[] = {
    {CKA_ID, &ImportValues::id, false},
    {CKA_LABEL, &ImportValues::label, false},
    {CKA_EC_PARAMS, &ImportValues::ecParameters, true},
    {CKA_EC_POINT, &ImportValues::ecPoint, true},
};

template <class Value, std::size_t N>
CK_RV ReadValues(const CK_ATTRIBUTE* templ, CK_ULONG count, const ValueRow<Value> (&rows)[N], ImportValues& values) {
    for (const ValueRow<Value>& row : rows) {
        Value& value = values.*row.value;
        const CK_RV rv = ReadValue(templ, count, row.type, value);
        if (rv != CKR_OK) return rv;
        if (row.required && !value.given) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

// A private key's values, read after the values of its public half.
template <std::size_t N, std::size_t M>
CK_RV ReadValues(const CK_ATTRIBUTE* templ, CK_ULONG count, const ValueRow<TemplateValue> (&values)[N],
                 const ValueRow<SecretValue> (&secrets)[M], ImportValues& out) {
    const CK_RV rv = ReadValues(templ, count, values, out);
    return rv != CKR_OK ? rv : ReadValues(templ, count, secrets, out);
}

// A private value right-aligned in width bytes, zero bytes before it; false
// when it is longer.
bool RightAligned(const SecretBytes& value, std::size_t width, SecretBytes& out) {
    if (value.size() > width) return false;
    out.clear();
    out.reserve(width);
    out.assign(width - value.size(), 0x00);
    out.insert(out.end(), value.begin(), value.end());
    return true;
}

// ---- EC values ----

const EcCurve* const kCurves[] = {&kCurveP256,           &kCurveSecp384r1,       &kCurveSecp256k1,
                                  &kCurveBrainpoolP256r1, &kCurveBrainpoolP384r1, &kCurveBrainpoolP512r1};

// The curve whose object identifier the parameters are (with or without tag
// and length); none for anything else, a piece of an identifier included.
const EcCurve* CurveNamedBy(const Bytes& parameters) {
    for (const EcCurve* curve : kCurves)
        if (MatchCurveOid(parameters.data(), static_cast<std::uint32_t>(parameters.size()), *curve)) return curve;
    return nullptr;
}

// The curve's field length in bytes: the length of its prime element.
std::size_t FieldLength(const EcCurve& curve) { return curve.prime.data[1]; }

// The private value at the field length: leading zero bytes dropped, then
// zero bytes before it up to the field length. False for a value of zero or
// one that needs more bytes.
bool PrivateValueOf(const SecretBytes& given, std::size_t field, SecretBytes& value) {
    const auto significant = std::find_if(given.begin(), given.end(), [](std::uint8_t b) { return b != 0; });
    const SecretBytes digits(significant, given.end());
    return !digits.empty() && RightAligned(digits, field, value);
}

// The public point as the card takes it, 04 || X || Y with coordinates of
// the field length. The caller gives it so, or inside a DER OCTET STRING;
// only a string around such a point is taken off, so a point whose first
// coordinate byte happens to look like a length stays as it is.
bool UncompressedPointOf(const Bytes& given, std::size_t field, Bytes& point) {
    const std::size_t size = 2 * field + 1;
    const auto isPoint = [&](const std::uint8_t* bytes, std::size_t length) {
        return length == size && bytes[0] == 0x04;
    };
    if (isPoint(given.data(), given.size())) {
        point = given;
        return true;
    }
    Bytes header = {0x04};
    if (size >= 0x80) header.push_back(0x81);
    header.push_back(static_cast<std::uint8_t>(size));
    if (given.size() != header.size() + size || !std::equal(header.begin(), header.end(), given.begin()) ||
        !isPoint(given.data() + header.size(), size))
        return false;
    point.assign(given.begin() + static_cast<long>(header.size()), given.end());
    return true;
}

// ---- Key positions ----

// The forms of label that name a key position: a prefix for each kind, one
// more character where a separator is wanted, the position's number N and
// a suffix. N names the key entry N - 1.
struct LabelForm {
    const char* privatePrefix;
    const char* publicPrefix;
    bool separator;
    std::size_t minDigits;
    std::size_t maxDigits;
    const char* suffix;
    unsigned firstNumber;
    unsigned lastNumber;
};

const LabelForm kZema4RsaLabels = {"PrK.ICC.EX", "PuK.ICC.EX", false, 1, 2, ".RSA", 1, 16};
const LabelForm kZema4EcLabels = {"PrK.ICC.EX", "PuK.ICC.EX", false, 2, 2, ".ECC", 17, 32};
const LabelForm kExtLabels = {"Ext. Private Encryption Key", "Ext. Public Encryption Key", true, 1, 2, "", 1, 10};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The position number the label names; none when it has another form.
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

// How an import finds its key position in an application.
struct PositionRule {
    const LabelForm* labels;  // null: a label names no position
    std::size_t firstEntry;   // the key entries that take keys of this kind
    std::size_t lastEntry;
    // The position is fixed (firstEntry); no card test.
    bool fixed;
    // The free test reads the position's records (record-structured
    // applications), else it looks for the position's files.
    bool records;
    // The answer when no position is free.
    CK_RV noneFree;
};

const PositionRule kZema4RsaPositions = {&kZema4RsaLabels, 0, 15, false, true, CKR_FUNCTION_FAILED};
const PositionRule kFileRsaPositions = {&kExtLabels, 0, 9, false, false, CKR_FUNCTION_FAILED};
const PositionRule kRecoveryPositions = {nullptr, 0, kRecoveryKeyCount - 1, false, false, CKR_FUNCTION_FAILED};
const PositionRule kZema4EcPositions = {&kZema4EcLabels, 16, 31, false, true, CKR_DEVICE_MEMORY};
const PositionRule kEccCardPositions = {nullptr, kEccCardKeyEntry, kEccCardKeyEntry, true, false,
                                        CKR_FUNCTION_FAILED};

// What an import writes and where: the application, its profile and store,
// and the chosen position with the key pair already there.
struct ImportTarget {
    AppProfile* profile = nullptr;
    ApplicationStore* store = nullptr;
    std::size_t entry = 0;
    CKO_KeyCert_Bundle* pair = nullptr;
    // The pair shows this very key already (its public key, and for a
    // private key a private key beside it): nothing to write.
    bool held = false;
};

// A key's public half as the card keeps it in a record application's
// public-key record, and as an import compares it with the keys the token
// shows: the RSA modulus and exponent, or the EC point (04 || X || Y) and
// the curve's parameters.
struct PublicHalf {
    bool rsa = true;
    Bytes a;
    Bytes b;
};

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

bool Holds(const CKO_KeyCert_Bundle& pair, bool privateKey) {
    return privateKey ? pair.HasPrivateKey() : pair.HasPublicKey();
}

// The key pair of the store made from the key entry.
CKO_KeyCert_Bundle* PairAt(const ApplicationStore& store, std::size_t entry) {
    for (const auto& pair : store.Bundles())
        if (pair->GetKeyEntryIndex() == entry + 1) return pair.get();
    return nullptr;
}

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
            return publicRecord.size() <= own.size() && std::equal(publicRecord.begin(), publicRecord.end(), own.begin())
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

// Chooses the position of the key in the target's application (only its
// own key pairs count, never another application's):
//   - the pair of the key's other half: by the caller's CKA_ID, or, on
//     record-structured applications (where a new detection shows the
//     card's ID, not the one imported with), the pair whose public key is
//     this key's. It must not hold a key of this kind (the same key again,
//     its public key the pair's, is taken as it is), nor the other half of
//     another key;
//   - a label of the application's form: the position it names, which must
//     not hold a key of this kind (a pair there with the other kind takes
//     the key);
//   - else the first position without a key pair that the card shows free.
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

// A key pair the key goes to, or that shows it already, as the token shows
// it: the card must still hold the pair's public key (another application
// may have put another key there since the token loaded it). Read in the
// application selected; kCardDiffers when the card holds another.
CK_RV PairStillThere(const WriteContext& context, ZEMA_Card& card, const ImportTarget& target) {
    if (target.pair == nullptr) return CKR_OK;
    const std::optional<PlaceCheck::PublicKeyPlace> key = PlaceCheck::PairKeyOf(
        *target.pair, target.profile, context.cardFlags.eccCard, context.edition.slotKind == SlotKind::Rvx);
    if (!key) return CKR_OK;
    switch (PlaceCheck(card).PublicKey(*key)) {
        case PlaceCheck::Verdict::Holds:
            return CKR_OK;
        case PlaceCheck::Verdict::Differs:
            return TokenWriter::kCardDiffers;
        case PlaceCheck::Verdict::Unknown:
            break;
    }
    return UnknownPosition(card);
}

// ---- Card writes ----

// The position's private key is there, and with it its description.
bool PrivateKeyDescribed(const ImportTarget& target) { return target.pair != nullptr && target.pair->HasPrivateKey(); }

// A card write that failed: out of memory, or anything else.
CK_RV WriteFailure(plat::LONG rv) { return rv == plat::SCARD_E_NO_MEMORY ? CKR_DEVICE_MEMORY : CKR_FUNCTION_FAILED; }

// The key-information file of an application. The key-recovery application
// keeps its key descriptions in 5183, also when its profile was built
// without naming it.
std::uint16_t KeyInfoFileOf(const AppProfile& profile) {
    if (profile.HasKeyInfoFile() || profile.number != kKeyRecoveryProfileNumber) return profile.keyInfoFile;
    return kRecoveryKeyInfoFile;
}

template <class Allocator>
CardStorage::KeyPart KeyPartOf(const std::vector<std::uint8_t, Allocator>& bytes) {
    return {bytes.data(), static_cast<std::uint32_t>(bytes.size())};
}

template <class Allocator>
std::uint32_t Length(const std::vector<std::uint8_t, Allocator>& bytes) {
    return static_cast<std::uint32_t>(bytes.size());
}

// The RSA key written at a ZEMA 4.0 position. A private key: its
// components into the entry's records, then its description. A public key:
// its record, then its description unless the position's private key has
// one already. The description goes last so that a card that refuses a step
// shows no key the module does not.
struct RsaKeyParts {
    Bytes modulus, exponent;
    SecretBytes p, q, dP, dQ, qInv;
};

CK_RV WriteRsaKey(ZEMA_Card& card, const ImportTarget& target, const RsaKeyParts& key, bool privateKey) {
    const AppProfile& profile = *target.profile;
    const KeyEntry& entry = profile.keys[target.entry];
    const auto n = Length(key.modulus);
    const auto e = Length(key.exponent);
    const std::uint16_t keyInfoFile = KeyInfoFileOf(profile);
    plat::LONG rv;
    if (privateKey) {
        rv = CardStorage(card).WriteRsaPrivateKey(entry.privateKeyFid, n, e, KeyPartOf(key.p), KeyPartOf(key.q),
                                                  KeyPartOf(key.dP), KeyPartOf(key.dQ), KeyPartOf(key.qInv),
                                                  key.exponent.data(), false, nullptr, entry.privateRecord);
        if (rv != plat::SCARD_S_SUCCESS) return WriteFailure(rv);
        rv = CardStorage(card).WriteKeyRecord(entry.privateKeyFid, keyInfoFile, entry.keyReference, n, e,
                                              entry.privateRecord, 0, false);
        return rv == plat::SCARD_S_SUCCESS ? CKR_OK : WriteFailure(rv);
    }
    rv = CardStorage(card).WritePublicKey(entry.publicKeyFid, n, e, key.modulus.data(), key.exponent.data(), nullptr,
                                          nullptr, entry.publicRecord);
    if (rv != plat::SCARD_S_SUCCESS) return WriteFailure(rv);
    if (PrivateKeyDescribed(target)) return CKR_OK;
    rv = CardStorage(card).WriteKeyRecord(profile.privateKeyFile, keyInfoFile, entry.keyReference, n, e,
                                          entry.privateRecord, 0, false);
    return rv == plat::SCARD_S_SUCCESS ? CKR_OK : WriteFailure(rv);
}

// ---- ZEMA 4.0 key places ----

// A key to write into a place of a record application of a ZEMA 4.0 card:
// the private key's records (the six RSA components, or the EC value), and
// the key's public half with what its description takes.
struct Zema4Key {
    bool privateKey;
    const RsaKeyParts* rsa;     // RSA: the parts
    const SecretBytes* ecValue; // EC private key: the value at the field length
    PublicHalf half;
    std::uint32_t keyLength;    // the description's key length: n, or the field length
    std::uint32_t secondLength; // the exponent's length, or the parameters'
    std::uint8_t curveCode;     // EC
};

// Clears a record of the current file (one byte 00).
bool ClearRecordOf(ZEMA_Card& card, std::uint16_t fid, std::uint8_t first, unsigned count) {
    static const std::uint8_t kCleared[] = {0x00};
    if (!card.Succeeded(card.SelectEF(fid))) return false;
    for (unsigned i = 0; i < count; ++i)
        if (!card.Succeeded(card.UpdateRecord(static_cast<std::uint8_t>(first + i), kCleared, sizeof kCleared)))
            return false;
    return true;
}

// The key written into the place, in an order that a cut cannot turn into
// a key that does not work: the private key's records, the public-key
// record (a private import writes the public key too, where the pair shows
// none, so that a new process shows the pair whole and pairs the other
// half by its value), then the description that makes the card use the
// key and a new detection show it: for a private key its full description
// (over a description that named the key alone), for a public key alone
// one that names the key. Until the description is there nothing shows,
// and a public-key record left by a cut is this key's, which the next
// import of it takes. A step the card refuses is undone where the card
// answers: the public-key record and the private records this import
// wrote are cleared again, and the place is as it was.
CK_RV WriteZema4Position(ZEMA_Card& card, const ImportTarget& target, const Zema4Key& key) {
    const KeyEntry& entry = target.profile->keys[target.entry];
    const std::uint16_t keyInfoFile = KeyInfoFileOf(*target.profile);
    const unsigned privateRecords = key.rsa != nullptr ? 6 : 1;
    const bool writePublic = target.pair == nullptr || !target.pair->HasPublicKey();
    const bool nameOnly = !key.privateKey && (target.pair == nullptr || !target.pair->HasPrivateKey());
    bool wrotePrivate = false, wrotePublic = false;
    plat::LONG rv = plat::SCARD_S_SUCCESS;
    if (key.privateKey) {
        wrotePrivate = true;
        rv =
            key.rsa != nullptr
                ? CardStorage(card).WriteRsaPrivateKey(
                      entry.privateKeyFid, key.keyLength, key.secondLength, KeyPartOf(key.rsa->p),
                      KeyPartOf(key.rsa->q), KeyPartOf(key.rsa->dP), KeyPartOf(key.rsa->dQ), KeyPartOf(key.rsa->qInv),
                      key.rsa->exponent.data(), false, nullptr, entry.privateRecord)
                : CardStorage(card).WriteRsaPrivateKey(entry.privateKeyFid, key.keyLength, key.secondLength, {}, {}, {},
                                                       {}, {}, nullptr, true, key.ecValue->data(), entry.privateRecord);
    }
    if (rv == plat::SCARD_S_SUCCESS && writePublic) {
        wrotePublic = true;
        const PublicHalf& h = key.half;
        rv = h.rsa ? CardStorage(card).WritePublicKey(entry.publicKeyFid, Length(h.a), Length(h.b), h.a.data(),
                                                      h.b.data(), nullptr, nullptr, entry.publicRecord)
                   : CardStorage(card).WritePublicKey(entry.publicKeyFid, Length(h.b), Length(h.a), nullptr, nullptr,
                                                      h.b.data(), h.a.data(), entry.publicRecord);
    }
    bool unanswered = card.Unanswered();
    if (rv == plat::SCARD_S_SUCCESS) {
        if (key.privateKey)
            rv = CardStorage(card).WriteKeyRecord(entry.privateKeyFid, keyInfoFile, entry.keyReference, key.keyLength,
                                                  key.secondLength, entry.privateRecord, key.curveCode,
                                                  key.rsa == nullptr);
        else if (nameOnly)
            rv = CardStorage(card).WriteKeyNaming(keyInfoFile, entry.keyReference);
        if (rv == plat::SCARD_S_SUCCESS) return CKR_OK;
        // The description's answer lost: what the card did is read back. A
        // card that took it holds the key whole, and the import is done; one
        // that did not is undone as after a refusal.
        unanswered = card.Unanswered();
        if (unanswered) {
            const std::vector<std::uint8_t> description =
                key.privateKey ? CardStorage(card).KeyDescriptionOf(
                                     entry.privateKeyFid, entry.keyReference, key.keyLength, key.secondLength,
                                     entry.privateRecord, key.curveCode, key.rsa == nullptr)
                               : CardStorage::KeyNamingOf(entry.keyReference);
            switch (CardStorage(card).KeyDescriptionState(keyInfoFile, entry.keyReference, description)) {
                case CardStorage::Description::Holds:
                    return CKR_OK;
                case CardStorage::Description::Other:
                    unanswered = false;
                    break;
                case CardStorage::Description::Unknown:
                    break;
            }
        }
    }
    // Undone where the card answered the failing step; without an answer
    // the card may hold the key whole, or what nothing shows.
    const CK_RV failure = unanswered ? CKR_DEVICE_ERROR : WriteFailure(rv);
    if (!unanswered) {
        if (wrotePublic) ClearRecordOf(card, entry.publicKeyFid, entry.publicRecord, 1);
        if (wrotePrivate) ClearRecordOf(card, entry.privateKeyFid, entry.privateRecord, privateRecords);
    }
    return failure;
}

// ---- Key objects ----

// What an imported key's objects take from its key entry: the entry's
// labels, files, key reference, numbers, usage and mechanisms; the
// caller's CKA_ID; modifiable, and not made on the card.
KeyFields ImportedKeyFields(const AppProfile& profile, const KeyEntry& entry, bool privateKey, CK_KEY_TYPE keyType,
                            const Bytes& id, std::uint32_t keySize) {
    KeyFields key;
    key.keyType = keyType;
    key.label = privateKey ? entry.privateLabel : entry.publicLabel;
    key.aid = profile.aid;
    key.fid = privateKey ? entry.privateKeyFid : entry.publicKeyFid;
    key.id = id;
    key.allowedMechanisms = entry.mechanisms;
    key.keySize = keySize;
    key.modifiable = true;
    key.derive = entry.derive != 0;
    key.keyNumber = privateKey ? entry.privateRecord : entry.publicRecord;
    key.local = false;
    return key;
}

// An imported private key has its entry's usage, but it was neither always
// sensitive nor never extractable: it came from outside the card. The host
// pads its signatures.
PrivateKeyFields ImportedPrivateUsage(const KeyEntry& entry, bool alwaysAuthenticate) {
    PrivateKeyFields usage = PrivateKeyUsage(entry);
    usage.alwaysAuthenticate = alwaysAuthenticate;
    usage.signaturePadding = kHostPadsSignature;
    return usage;
}

// The key goes into the position's key pair, or into a new pair of the
// application that gets the entry's first certificate place; either way
// the position counts as loaded from now on.
CK_OBJECT_HANDLE FileKey(ImportTarget& target, std::unique_ptr<CKO_PrivateKey> privateKey,
                         std::unique_ptr<CKO_PublicKey> publicKey, const Bytes& id) {
    const CK_OBJECT_HANDLE handle = privateKey ? privateKey->GetHandle() : publicKey->GetHandle();
    const KeyEntry& entry = target.profile->keys[target.entry];
    if (target.pair != nullptr) {
        if (privateKey) target.pair->SetPrivateKey(std::move(privateKey));
        if (publicKey) target.pair->SetPublicKey(std::move(publicKey));
    } else {
        BundleFields fields;
        fields.certificateLimit = entry.certificateCount;
        fields.id = id;
        fields.keyEntryIndex = static_cast<std::uint16_t>(target.entry + 1);
        fields.recordNumber = entry.publicRecord;
        CKO_KeyCert_Bundle* pair = target.store->AddBundle(std::move(privateKey), std::move(publicKey), fields);
        const CertEntry& place = entry.certificates[0];
        if (pair != nullptr && entry.certificateCount > 0 && place.present)
            pair->AddCertificateSlot(place.fid, place.label.c_str());
    }
    StoreLoadState& state = target.store->LoadState();
    const auto index = static_cast<std::uint32_t>(target.entry);
    state.pendingKeys.erase(index);
    state.unmatchedKeys.erase(index);
    state.visitedKeys.insert(index);
    return handle;
}

// What entering the key-recovery application made on the card.
struct RecoveryMade {
    bool application = false;
    bool recordFile = false;
};

// What entering the key-recovery application made goes again: the
// application (selected from the master file), or its key-description file.
// Best done; the card may be gone.
void RemoveRecoveryApplicationMade(ZEMA_Card& card, const RecoveryMade& made) {
    if (made.application) {
        if (card.Succeeded(card.SelectMasterFile()) && card.Succeeded(card.SelectDF(kRecoveryDf)))
            card.DeleteFile();
    } else if (made.recordFile) {
        CardStorage(card).DeleteChildFile(kRecoveryKeyInfoFile);
    }
}

// The key-recovery application, selected, for a private key with its
// key-description file. When the card has no such application it is made
// for a private key (a public key cannot go to a new one:
// CKR_TEMPLATE_INCONSISTENT); what a refused creation made goes again. A
// key-description file that a cut (or another maker) left out is made. The
// token's profile and store of it are added once the card holds it.
CK_RV EnterRecoveryApplication(const WriteContext& context, ZEMA_Card& card, AppProfile*& profile,
                               ApplicationStore*& store, RecoveryMade& made, bool forPrivateKey = true) {
    using Presence = ZEMA_Card::Presence;
    made = {};
    const std::uint8_t* aid = kKeyRecoveryApplication.bytes;
    const auto aidLength = static_cast<std::uint32_t>(kKeyRecoveryApplication.length);
    switch (card.PresenceOf(card.SelectApplication(aid, aidLength))) {
        case Presence::There:
            break;
        case Presence::Missing:
            if (!forPrivateKey) return CKR_TEMPLATE_INCONSISTENT;
            if (!card.Succeeded(card.SelectMasterFile())) return CKR_DEVICE_ERROR;
            made.application = true;
            if (CardStorage(card).CreateApplicationDF(kRecoveryDf, aid, aidLength, kRecoverySecurityEnvironment,
                                                      kRecoveryKeyInfoFile,
                                                      kRecoveryKeyCount) != plat::SCARD_S_SUCCESS) {
                RemoveRecoveryApplicationMade(card, made);
                return CKR_DEVICE_ERROR;
            }
            break;
        case Presence::Unknown:
            return CKR_FUNCTION_FAILED;
    }
    switch (forPrivateKey ? card.PresenceOf(card.SelectEF(kRecoveryKeyInfoFile)) : Presence::There) {
        case Presence::There:
            break;
        case Presence::Missing:
            made.recordFile = true;
            if (CardStorage(card).CreateRecordFile(kRecoveryKeyInfoFile, kRecoveryKeyCount) != plat::SCARD_S_SUCCESS) {
                RemoveRecoveryApplicationMade(card, made);
                return CKR_DEVICE_ERROR;
            }
            break;
        case Presence::Unknown:
            RemoveRecoveryApplicationMade(card, made);
            return CKR_FUNCTION_FAILED;
    }
    AppProfile* recovery = context.state.FindProfile(kKeyRecoveryProfileNumber);
    if (recovery == nullptr) {
        AppProfile kept = KeyRecoveryProfile();
        kept.keyInfoFile = kRecoveryKeyInfoFile;
        for (KeyEntry& entry : kept.keys) TokenWriter::SetRsaKeyMechanisms(entry);
        recovery = &context.state.AddProfile(std::move(kept));
    }
    store = context.objects.FindApplicationStore(recovery->aid.data(), recovery->aid.size());
    if (store == nullptr)
        store = &context.state.AddApplicationStore(recovery->aid.data(), recovery->aid.size(), recovery->number);
    profile = recovery;
    return CKR_OK;
}

// ---- RSA keys on ZEMA 3.0 cards ----
//
// On ZEMA 3.0 cards a key place is files of its own: the key file (the
// private key's components), the public-key file (modulus and exponent),
// the first certificate file, and the key's description in the
// application's key-information file, which the card needs to use the key.
// Detection shows a place from them: in the Ext. application a private key
// by its description or by its key file beside a public key, in the
// key-recovery application the whole pair by its public key (it reads no
// descriptions there and takes the private key for granted). So:
//   - a private key goes in with its public key (the template carries both
//     halves' values): every later process shows the pair the import made;
//   - a public key goes to the place of its private key, or (Ext. only) to a
//     free place alone: in the key-recovery application it would show a
//     private key the card does not have;
//   - the files are made unfinished, the description written, and the files
//     finished last, the key file before the public-key file: detection
//     takes a key whose files are both unfinished for nothing, so a card
//     pulled before the end shows the place as it was;
//   - a failure with the card present puts the place back: the description
//     retired, the files the import made deleted;
//   - a place the token shows no pair at, with no certificate file and no
//     finished public-key file, is free: files an interrupted import left
//     there go first.

// The cards whose token would show no RSA key an import wrote: ECC cards
// hold EC keys only, the key-directory card's token shows only the card's
// own key records, and a ZEMA 3.0 card in an RVX slot shows no objects.
bool ShowsImportedRsaKeys(const WriteContext& context) {
    return !context.cardFlags.eccCard && !context.cardFlags.keyDirectory && !context.IsRVXEdition();
}

bool IsApplication(const AppProfile& profile, const AidBytes& aid) {
    return profile.aid.size() == aid.length && std::equal(profile.aid.begin(), profile.aid.end(), aid.bytes);
}

// The application an RSA key goes to on a ZEMA 3.0 card: the Ext.
// application when the token shows it (the card's EF.DIR names it), which
// the card must then say is there: an answer that it is not contradicts
// the token, and the import fails before any write. A token without it
// takes the key into the key-recovery application (made for a private key
// only: a public key has no place in a new one).
CK_RV EnterZema3Application(const WriteContext& context, ZEMA_Card& card, bool privateKey, ImportTarget& target,
                            bool& recovery, RecoveryMade& made) {
    recovery = false;
    AppProfile* ext = context.state.FindProfile(kExtProfileNumber);
    if (ext != nullptr && IsApplication(*ext, kExtApplication)) {
        if (!card.Succeeded(card.SelectApplication(ext->aid.data(), Length(ext->aid))))
            return CKR_FUNCTION_FAILED;
        target.profile = ext;
        target.store = context.objects.FindApplicationStore(ext->aid.data(), ext->aid.size());
        return target.store != nullptr ? CKR_OK : CKR_FUNCTION_FAILED;
    }
    recovery = true;
    return EnterRecoveryApplication(context, card, target.profile, target.store, made, privateKey);
}

// What is on the card at a place the token shows no pair at: whether it is
// free, and the files an interrupted import left there.
struct Zema3Place {
    bool free = false;
    bool keyFileLeft = false;
    bool publicKeyFileLeft = false;
};

// The place's certificate file and finished public-key file take it; an
// unfinished public-key file is what an import left, and so is the key file
// beside it, or a key file that is unfinished itself. A finished key file
// without them is a key of the card's (the token may not show it) and takes
// the place. An answer that says neither there nor not there fails the
// import.
CK_RV LookAtZema3Place(ZEMA_Card& card, const KeyEntry& entry, Zema3Place& place) {
    using Presence = ZEMA_Card::Presence;
    place = {};
    const CertEntry& certificate = entry.certificates[0];
    if (certificate.present && certificate.fid != KeyEntry::kNoFile) {
        const Presence there = card.PresenceOf(card.SelectEF(certificate.fid));
        if (there == Presence::Unknown) return CKR_FUNCTION_FAILED;
        if (there == Presence::There) return CKR_OK;
    }
    std::uint8_t lifeCycle = 0;
    const plat::LONG publicRv = card.SelectEFLifeCycle(entry.publicKeyFid, lifeCycle);
    if (card.Succeeded(publicRv)) {
        if (!ZEMA_Card::IsUnfinished(lifeCycle)) return CKR_OK;
        place.publicKeyFileLeft = true;
    } else if (publicRv != plat::SCARD_E_FILE_NOT_FOUND) {
        return CKR_FUNCTION_FAILED;
    }
    const plat::LONG keyRv = card.SelectEFLifeCycle(entry.privateKeyFid, lifeCycle);
    if (card.Succeeded(keyRv)) {
        if (!ZEMA_Card::IsUnfinished(lifeCycle) && !place.publicKeyFileLeft) return CKR_OK;
        place.keyFileLeft = true;
    } else if (keyRv != plat::SCARD_E_FILE_NOT_FOUND) {
        return CKR_FUNCTION_FAILED;
    }
    place.free = true;
    return CKR_OK;
}

// The modulus of an RSA key object; empty for any other.
Bytes ModulusOf(const CKO_Key* key) {
    if (const auto* rsa = dynamic_cast<const CKO_RSAPublicKey*>(key)) return rsa->CopyModulus();
    if (const auto* rsa = dynamic_cast<const CKO_RSAPrivateKey*>(key)) return rsa->CopyModulus();
    return {};
}

// The pair's key of the kind, when it is the key being imported (the same
// modulus; for a public key the same exponent too).
CKO_Key* SameKey(const CKO_KeyCert_Bundle& pair, bool privateKey, const RsaKeyParts& key) {
    CKO_Key* held = privateKey ? static_cast<CKO_Key*>(pair.GetPrivateKey()) : pair.GetPublicKey();
    if (held == nullptr || ModulusOf(held) != key.modulus) return nullptr;
    if (const auto* rsa = dynamic_cast<const CKO_RSAPublicKey*>(held); rsa && rsa->CopyExponent() != key.exponent)
        return nullptr;
    return held;
}

// Chooses the key's place in the target's application:
//   - the pair with the caller's CKA_ID, else the pair whose public key is
//     the key's (a new process shows the card's ID, not the caller's): a key
//     it already holds is the imported one (the import is done, nothing is
//     written: `already`) or another (CKR_TEMPLATE_INCONSISTENT); else the
//     key joins it;
//   - the place an Ext. label names (one that holds a key of the kind:
//     CKR_TOKEN_WRITE_PROTECTED);
//   - a public key alone never goes to a free place of the key-recovery
//     application (CKR_TEMPLATE_INCONSISTENT);
//   - else the first free place (none: CKR_FUNCTION_FAILED).
CK_RV ChooseZema3Place(ZEMA_Card& card, const ImportValues& values, const RsaKeyParts& key, bool privateKey,
                       bool recovery, ImportTarget& target, Zema3Place& place, CKO_Key*& already) {
    already = nullptr;
    const std::vector<KeyEntry>& keys = target.profile->keys;
    const PositionRule& rule = recovery ? kRecoveryPositions : kFileRsaPositions;
    if (keys.empty()) return rule.noneFree;
    const std::size_t last = std::min(rule.lastEntry, keys.size() - 1);
    const auto takes = [&](std::size_t entry) { return entry <= last && keys[entry].IsRsa(); };

    CKO_KeyCert_Bundle* pair =
        values.id.given ? target.store->FindBundleById(values.id.bytes.data(), values.id.bytes.size()) : nullptr;
    if (pair == nullptr) pair = target.store->FindBundleByPublicKey(key.modulus.data(), key.modulus.size(), false);
    if (pair != nullptr) {
        if (pair->GetKeyEntryIndex() == 0 || !takes(pair->GetKeyEntryIndex() - 1u)) return CKR_TEMPLATE_INCONSISTENT;
        target.entry = pair->GetKeyEntryIndex() - 1u;
        target.pair = pair;
        if (Holds(*pair, privateKey)) {
            already = SameKey(*pair, privateKey, key);
            return already != nullptr ? CKR_OK : CKR_TEMPLATE_INCONSISTENT;
        }
        return CKR_OK;
    }
    const auto freePlace = [&](std::size_t entry) {
        const CK_RV rv = LookAtZema3Place(card, keys[entry], place);
        if (rv == CKR_OK && place.free) {
            target.entry = entry;
            target.pair = nullptr;
        }
        return rv;
    };
    if (!recovery && values.label.given) {
        const std::optional<unsigned> number = NumberNamedBy(kExtLabels, values.label.bytes);
        if (!number || !takes(*number - 1u)) return CKR_TEMPLATE_INCONSISTENT;
        const std::size_t entry = *number - 1u;
        if (CKO_KeyCert_Bundle* named = PairAt(*target.store, entry)) {
            if (Holds(*named, privateKey)) return CKR_TOKEN_WRITE_PROTECTED;
            target.entry = entry;
            target.pair = named;
            return CKR_OK;
        }
        const CK_RV rv = freePlace(entry);
        if (rv != CKR_OK) return rv;
        return place.free ? CKR_OK : CKR_TOKEN_WRITE_PROTECTED;
    }
    if (recovery && !privateKey) return CKR_TEMPLATE_INCONSISTENT;
    for (std::size_t entry = rule.firstEntry; entry <= last; ++entry) {
        if (!takes(entry) || PairAt(*target.store, entry) != nullptr) continue;
        const CK_RV rv = freePlace(entry);
        if (rv != CKR_OK || place.free) return rv;
    }
    return rule.noneFree;
}

// What an import wrote at its place, for putting the place back.
struct Zema3Writes {
    bool keyFile = false;
    bool publicKeyFile = false;
    bool description = false;
};

// The place as the import found it: in its application (selected again, as
// a step since may have left it), the description retired, then the files
// the import made deleted; then what entering the key-recovery application
// made. Best done; the card may be gone.
void PutZema3PlaceBack(ZEMA_Card& card, const ImportTarget& target, const Zema3Writes& writes,
                       const RecoveryMade& made) {
    const KeyEntry& entry = target.profile->keys[target.entry];
    const std::vector<std::uint8_t>& aid = target.profile->aid;
    if (card.Succeeded(card.SelectApplication(aid.data(), Length(aid)))) {
        if (writes.description) CardStorage(card).RetireKeyRecord(KeyInfoFileOf(*target.profile), entry.keyReference);
        if (writes.publicKeyFile) CardStorage(card).DeleteChildFile(entry.publicKeyFid);
        if (writes.keyFile) CardStorage(card).DeleteChildFile(entry.privateKeyFid);
    }
    RemoveRecoveryApplicationMade(card, made);
}

// Makes way for a file the import writes: one an interrupted import left
// (`leftover`, or found unfinished) goes; a finished one stays and refuses
// the import (CKR_TOKEN_WRITE_PROTECTED).
CK_RV MakeWayForZema3File(ZEMA_Card& card, std::uint16_t fid, bool leftover) {
    if (!leftover) {
        std::uint8_t lifeCycle = 0;
        const plat::LONG rv = card.SelectEFLifeCycle(fid, lifeCycle);
        if (rv == plat::SCARD_E_FILE_NOT_FOUND) return CKR_OK;
        if (!card.Succeeded(rv)) return CKR_FUNCTION_FAILED;
        if (!ZEMA_Card::IsUnfinished(lifeCycle)) return CKR_TOKEN_WRITE_PROTECTED;
    }
    return CardStorage(card).DeleteChildFile(fid) == plat::SCARD_S_SUCCESS ? CKR_OK : CKR_FUNCTION_FAILED;
}

// The key written at its place, in the order above; `writes` tells what was
// written when it fails. The file finished last is the one that makes the
// place show the key: the public-key file in the key-recovery application,
// the key file in the Ext. application (a finished public-key file there
// shows a public key alone, which a retry finds the place by).
CK_RV WriteZema3Key(ZEMA_Card& card, const ImportTarget& target, const Zema3Place& place, const RsaKeyParts& key,
                    bool privateKey, bool recovery, Zema3Writes& writes) {
    const KeyEntry& entry = target.profile->keys[target.entry];
    const auto n = Length(key.modulus);
    const auto e = Length(key.exponent);
    using NewFile = CardStorage::NewFile;
    const bool withPublicKey = !privateKey || target.pair == nullptr || !target.pair->HasPublicKey();
    const bool freePlace = target.pair == nullptr;
    CK_RV made = CKR_OK;
    if (privateKey) made = MakeWayForZema3File(card, entry.privateKeyFid, freePlace && place.keyFileLeft);
    if (made == CKR_OK && withPublicKey)
        made = freePlace && !place.publicKeyFileLeft ? CKR_OK : MakeWayForZema3File(card, entry.publicKeyFid, true);
    if (made != CKR_OK) return made;

    plat::LONG rv = plat::SCARD_S_SUCCESS;
    if (privateKey) {
        writes.keyFile = true;
        rv = CardStorage(card).WriteRsaPrivateKey(
            entry.privateKeyFid, n, e, KeyPartOf(key.p), KeyPartOf(key.q), KeyPartOf(key.dP), KeyPartOf(key.dQ),
            KeyPartOf(key.qInv), key.exponent.data(), false, nullptr, entry.privateRecord, NewFile::Unfinished);
    }
    if (rv == plat::SCARD_S_SUCCESS && withPublicKey) {
        writes.publicKeyFile = true;
        rv = CardStorage(card).WritePublicKey(entry.publicKeyFid, n, e, key.modulus.data(), key.exponent.data(),
                                              nullptr, nullptr, entry.publicRecord, NewFile::Unfinished);
    }
    if (rv == plat::SCARD_S_SUCCESS && privateKey) {
        writes.description = true;
        rv = CardStorage(card).WriteKeyRecord(entry.privateKeyFid, KeyInfoFileOf(*target.profile), entry.keyReference,
                                              n, e, entry.privateRecord, 0, false);
    }
    const bool publicKeyLast = recovery || !privateKey;
    if (rv == plat::SCARD_S_SUCCESS && privateKey && publicKeyLast)
        rv = CardStorage(card).FinishFile(entry.privateKeyFid);
    if (rv == plat::SCARD_S_SUCCESS && withPublicKey) rv = CardStorage(card).FinishFile(entry.publicKeyFid);
    if (rv == plat::SCARD_S_SUCCESS && privateKey && !publicKeyLast)
        rv = CardStorage(card).FinishFile(entry.privateKeyFid);
    return rv == plat::SCARD_S_SUCCESS ? CKR_OK : WriteFailure(rv);
}

// ZEMA 3.0 cards: the key into its place (above), then, for a private key,
// its container where the card keeps container data; a container step the
// card refused puts the place back too. Only then the objects: a private
// key's pair with the public key written beside it.
CK_RV ImportRsaKeyToZema3Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                              const RsaKeyParts& key, bool privateKey, ContainerFiles* containers,
                              ImportTarget& target, CK_OBJECT_HANDLE_PTR object) {
    if (!ShowsImportedRsaKeys(context)) return CKR_FUNCTION_FAILED;
    bool recovery = false;
    RecoveryMade made;
    CK_RV rv = EnterZema3Application(context, card, privateKey, target, recovery, made);
    if (rv != CKR_OK) return rv;
    Zema3Place place;
    CKO_Key* already = nullptr;
    rv = ChooseZema3Place(card, values, key, privateKey, recovery, target, place, already);
    if (rv == CKR_OK) rv = PairStillThere(context, card, target);
    if (rv != CKR_OK) {
        RemoveRecoveryApplicationMade(card, made);
        return rv;
    }
    if (already != nullptr) {
        *object = already->GetHandle();
        return CKR_OK;
    }
    Zema3Writes writes;
    rv = WriteZema3Key(card, target, place, key, privateKey, recovery, writes);
    if (rv != CKR_OK) {
        PutZema3PlaceBack(card, target, writes, made);
        return rv;
    }
    const KeyEntry& entry = target.profile->keys[target.entry];
    const auto n = static_cast<std::uint32_t>(key.modulus.size());
    if (privateKey && containers != nullptr) {
        bool inStep = true;
        try {
            inStep = containers->AddNativeContainer(entry.privateLabel, kRsaContainerClass,
                                                    static_cast<std::uint16_t>(8 * n));
        } catch (...) {
        }
        if (!inStep) {
            PutZema3PlaceBack(card, target, writes, made);
            return CKR_FUNCTION_FAILED;
        }
    }
    std::unique_ptr<CKO_RSAPrivateKey> privateObject;
    std::unique_ptr<CKO_RSAPublicKey> publicObject;
    if (privateKey)
        privateObject = std::make_unique<CKO_RSAPrivateKey>(
            ImportedKeyFields(*target.profile, entry, true, CKK_RSA, values.id.bytes, n),
            ImportedPrivateUsage(entry, false), key.modulus, key.exponent);
    if (writes.publicKeyFile)
        publicObject = std::make_unique<CKO_RSAPublicKey>(
            ImportedKeyFields(*target.profile, entry, false, CKK_RSA, values.id.bytes, n), PublicKeyUsage(entry),
            key.modulus, key.exponent);
    *object = FileKey(target, std::move(privateObject), std::move(publicObject), values.id.bytes);
    return CKR_OK;
}

// ---- EC keys by card ----

// An EC key to import: its curve and the caller's parameters naming it, the
// curve's field length, the card's code of the curve, and the key's value
// at the field length (the private value, or the public point).
struct EcKeyParts {
    const EcCurve& curve;
    const Bytes& parameters;
    std::size_t field;
    std::uint8_t curveCode;
    const SecretBytes& value;
    bool privateKey;
    // The public point and the parameters: the key's, or the private
    // value's.
    PublicHalf half;
};

// ECC cards: the application's fourth key, written as the card's key
// template (the private template with the entry's key reference, or the
// public one into the entry's public-key file) inside a transaction of its
// own.
CK_RV ImportEcKeyToEccCard(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                           const EcKeyParts& key, ImportTarget& target) {
    target.profile = context.state.FindProfile(kPorvidProfileNumber);
    if (target.profile == nullptr) return CKR_FUNCTION_FAILED;
    target.store = context.objects.FindApplicationStore(target.profile->aid.data(), target.profile->aid.size());
    if (target.store == nullptr) return CKR_FUNCTION_FAILED;
    CK_RV rv = ChoosePosition(card, kEccCardPositions, values, key.half, key.privateKey, false, target);
    if (rv == CKR_OK) rv = PairStillThere(context, card, target);
    if (rv != CKR_OK) return rv;
    const KeyEntry& entry = target.profile->keys[target.entry];
    SecretBytes cardTemplate(kTemplateCapacity);
    std::uint32_t size = 0;
    if (!BuildEcKeyTemplate(key.curve, key.privateKey, context.cardFlags.eccVariant, entry.keyReference,
                            key.value.data(), Length(key.value), cardTemplate.data(), size, kTemplateCapacity))
        return CKR_TEMPLATE_INCONSISTENT;
    cardTemplate.resize(size);

    // The key goes to the card inside a transaction of its own.
    CardTransaction transaction(context.slot);
    plat::LONG cardRv = card.SelectMasterFile();
    const std::vector<std::uint8_t>& aid = target.profile->aid;
    if (card.Succeeded(cardRv)) cardRv = card.SelectApplication(aid.data(), Length(aid));
    if (card.Succeeded(cardRv)) {
        if (key.privateKey) {
            cardRv = card.PutKey(cardTemplate.data(), size);
        } else {
            // The template's first byte goes last: until it is there the
            // file starts with 00 and shows no key, so a card that refuses a
            // piece shows none.
            cardRv = card.SelectChildFile(entry.publicKeyFid);
            if (card.Succeeded(cardRv)) cardRv = card.UpdateBinaryAt(1, cardTemplate.data() + 1, size - 1);
            if (card.Succeeded(cardRv)) cardRv = card.UpdateBinaryAt(0, cardTemplate.data(), 1);
        }
    }
    transaction.End();
    return card.Succeeded(cardRv) ? CKR_OK : WriteFailure(cardRv);
}

// ZEMA 4.0 cards: a key position of the Ext. application, written into its
// records (WriteZema4Position). The entry's EC keys are of the key's curve
// from then on.
CK_RV ImportEcKeyToZema4Card(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                             const EcKeyParts& key, ImportTarget& target) {
    if (!card.Succeeded(
            card.SelectApplication(kExtApplication.bytes, static_cast<std::uint32_t>(kExtApplication.length))))
        return card.Unanswered() ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED;
    target.profile = context.state.FindProfile(kExt4ProfileNumber);
    if (target.profile == nullptr) return CKR_FUNCTION_FAILED;
    target.store = context.objects.FindApplicationStore(target.profile->aid.data(), target.profile->aid.size());
    if (target.store == nullptr) return CKR_FUNCTION_FAILED;
    CK_RV rv = ChoosePosition(card, kZema4EcPositions, values, key.half, key.privateKey, false, target);
    if (rv == CKR_OK) rv = PairStillThere(context, card, target);
    if (rv != CKR_OK || target.held) return rv;
    const Zema4Key written = {key.privateKey,
                              nullptr,
                              &key.value,
                              key.half,
                              static_cast<std::uint32_t>(key.field),
                              Length(key.parameters),
                              key.curveCode};
    rv = WriteZema4Position(card, target, written);
    if (rv != CKR_OK) return rv;
    target.profile->keys[target.entry].curveCode = key.curveCode;
    return CKR_OK;
}

// A private key imported into a record application's place whose pair
// shows no public key: the public key was written too, and is filed with it.
bool PublicKeyWrittenAlong(const ImportTarget& target, bool privateKey, bool records) {
    return records && privateKey && (target.pair == nullptr || !target.pair->HasPublicKey());
}

}  // namespace

void TokenWriter::SetRsaKeyMechanisms(KeyEntry& entry) { ::SetRsaKeyMechanisms(&entry); }

CK_RV TokenWriter::ImportRsaKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    ZEMA_Card* card = context_.card;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (card == nullptr) return CKR_FUNCTION_FAILED;

    // The template: the kind from the last CKA_CLASS, as the creation's
    // route read it; then the key's parts.
    CreationTemplate read;
    CK_RV rv = CreationTemplate::Read(templ, count, read);
    if (rv != CKR_OK) return rv;
    ImportValues values;
    rv = ReadValue(templ, count, CKA_ID, values.id);
    if (rv != CKR_OK) return rv;
    if (!read.hasClass || !values.id.given) return CKR_TEMPLATE_INCOMPLETE;
    const bool privateKey = read.objectClass == CKO_PRIVATE_KEY;
    rv = privateKey ? ReadValues(templ, count, kRsaPrivateValues, kRsaPrivateSecrets, values)
                    : ReadValues(templ, count, kRsaPublicValues, values);
    if (rv != CKR_OK) return rv;
    RsaKeyParts key;
    key.modulus = values.modulus.bytes;
    key.exponent = values.exponent.bytes;
    const std::size_t n = key.modulus.size();
    const std::size_t half = n / 2;
    if (privateKey) {
        // The primes fill half the modulus; the CRT values take at most that,
        // zero bytes before them.
        if (values.prime1.bytes.size() != half || values.prime2.bytes.size() != half ||
            !RightAligned(values.exponent1.bytes, half, key.dP) ||
            !RightAligned(values.exponent2.bytes, half, key.dQ) ||
            !RightAligned(values.coefficient.bytes, half, key.qInv))
            return CKR_TEMPLATE_INCONSISTENT;
        key.p = values.prime1.bytes;
        key.q = values.prime2.bytes;
    }
    const bool zema4 = card->IsZema4Card();
    if (n < kModulusStep || n % kModulusStep != 0 || n > (zema4 ? kMaxModulusZema4 : kMaxModulusOther))
        return CKR_KEY_SIZE_RANGE;
    // The application where the card differs from the token, for the call
    // to read again.
    ImportTarget target;
    const auto answer = [&](CK_RV result) {
        if (result == kCardDiffers && target.profile != nullptr) differing_ = target.profile->aid;
        return result;
    };
    if (!zema4)
        return answer(
            ImportRsaKeyToZema3Card(context_, *card, values, key, privateKey, Containers().get(), target, object));

    // ZEMA 4.0 cards: the application is the Ext. application of the card,
    // or the key-recovery application when the card says it has none; an
    // answer that says neither ends the import.
    target.profile = context_.state.FindProfile(kExt4ProfileNumber);
    if (target.profile == nullptr) return CKR_FUNCTION_FAILED;
    const PositionRule* rule = &kZema4RsaPositions;
    switch (card->PresenceOf(card->SelectApplication(target.profile->aid.data(), Length(target.profile->aid)))) {
        case ZEMA_Card::Presence::There:
            target.store =
                context_.objects.FindApplicationStore(target.profile->aid.data(), target.profile->aid.size());
            if (target.store == nullptr) return CKR_FUNCTION_FAILED;
            break;
        case ZEMA_Card::Presence::Missing: {
            RecoveryMade made;
            rv = EnterRecoveryApplication(context_, *card, target.profile, target.store, made);
            if (rv != CKR_OK) return rv;
            rule = &kRecoveryPositions;
            break;
        }
        case ZEMA_Card::Presence::Unknown:
            return card->Unanswered() ? CKR_DEVICE_ERROR : CKR_FUNCTION_FAILED;
    }
    const PublicHalf publicHalf = {true, key.modulus, key.exponent};
    rv = ChoosePosition(*card, *rule, values, publicHalf, privateKey, true, target);
    if (rv == CKR_OK) rv = PairStillThere(context_, *card, target);
    if (rv != CKR_OK) return answer(rv);
    if (target.held) {
        *object = privateKey ? target.pair->GetPrivateKeyHandle() : target.pair->GetPublicKeyHandle();
        return CKR_OK;
    }
    const KeyEntry& entry = target.profile->keys[target.entry];

    const bool publicAlong = PublicKeyWrittenAlong(target, privateKey, rule->records);
    if (rule->records) {
        const Zema4Key written = {privateKey, &key, nullptr, publicHalf, static_cast<std::uint32_t>(n),
                                  Length(key.exponent), 0};
        rv = WriteZema4Position(*card, target, written);
    } else {
        rv = WriteRsaKey(*card, target, key, privateKey);
    }
    if (rv != CKR_OK) return rv;

    // The card holds the key: its object.
    const KeyFields fields = ImportedKeyFields(*target.profile, entry, privateKey, CKK_RSA, values.id.bytes,
                                               static_cast<std::uint32_t>(n));
    if (privateKey) {
        std::unique_ptr<CKO_PublicKey> publicKey;
        if (publicAlong)
            publicKey = std::make_unique<CKO_RSAPublicKey>(
                ImportedKeyFields(*target.profile, entry, false, CKK_RSA, values.id.bytes, static_cast<std::uint32_t>(n)),
                PublicKeyUsage(entry), key.modulus, key.exponent);
        *object = FileKey(target,
                          std::make_unique<CKO_RSAPrivateKey>(fields, ImportedPrivateUsage(entry, false), key.modulus,
                                                              key.exponent),
                          std::move(publicKey), values.id.bytes);
    } else {
        *object = FileKey(target, nullptr,
                          std::make_unique<CKO_RSAPublicKey>(fields, PublicKeyUsage(entry), key.modulus,
                                                             key.exponent),
                          values.id.bytes);
    }
    return CKR_OK;
}

CK_RV TokenWriter::ImportEcKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    ZEMA_Card* card = context_.card;
    if (object == nullptr) return CKR_ARGUMENTS_BAD;
    if (card == nullptr) return CKR_FUNCTION_FAILED;

    CreationTemplate read;
    CK_RV rv = CreationTemplate::Read(templ, count, read);
    if (rv != CKR_OK) return rv;
    if (!read.IsKey()) return CKR_TEMPLATE_INCOMPLETE;
    const bool privateKey = read.IsPrivateKey();
    ImportValues values;
    rv = privateKey ? ReadValues(templ, count, kEcPrivateValues, kEcPrivateSecrets, values)
                    : ReadValues(templ, count, kEcPublicValues, values);
    if (rv != CKR_OK) return rv;
    const bool eccCard = context_.cardFlags.eccCard;
    const bool zema4 = card->IsZema4Card();
    if (!eccCard && !zema4) return CKR_TEMPLATE_INCONSISTENT;

    // The curve, from its object identifier; the key's value at its size.
    const Bytes& parameters = values.ecParameters.bytes;
    const std::uint8_t curveCode =
        GetEcAlgorithmCode(parameters.data(), Length(parameters), context_.cardFlags.keyDirectory).code;
    const EcCurve* curve = CurveNamedBy(parameters);
    if (curveCode == kCurveCodeUnknown || curve == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    const std::size_t field = FieldLength(*curve);
    SecretBytes value;  // the private value, or the public point
    Bytes point;
    if (privateKey ? !PrivateValueOf(values.ecValue.bytes, field, value)
                   : !UncompressedPointOf(values.ecPoint.bytes, field, point))
        return CKR_TEMPLATE_INCONSISTENT;

    // The key's public point: the one given, or the private value's. A
    // point given beside the private value must be that value's point.
    PublicHalf half = {false, point, parameters};
    if (privateKey) {
        half.a = EcPublicPointOf(curve->oid.data, curve->oid.size, value.data(), value.size());
        if (half.a.empty()) return CKR_TEMPLATE_INCONSISTENT;
        rv = ReadValue(templ, count, CKA_EC_POINT, values.ecPoint);
        if (rv != CKR_OK) return rv;
        Bytes given;
        if (values.ecPoint.given && (!UncompressedPointOf(values.ecPoint.bytes, field, given) || given != half.a))
            return CKR_TEMPLATE_INCONSISTENT;
    } else {
        value.assign(point.begin(), point.end());
    }
    const EcKeyParts key = {*curve, parameters, field, curveCode, value, privateKey, half};
    ImportTarget target;
    rv = eccCard ? ImportEcKeyToEccCard(context_, *card, values, key, target)
                 : ImportEcKeyToZema4Card(context_, *card, values, key, target);
    if (rv == kCardDiffers && target.profile != nullptr) differing_ = target.profile->aid;
    if (rv != CKR_OK) return rv;
    if (target.held) {
        *object = privateKey ? target.pair->GetPrivateKeyHandle() : target.pair->GetPublicKeyHandle();
        return CKR_OK;
    }

    const KeyEntry& entry = target.profile->keys[target.entry];
    const KeyFields fields = ImportedKeyFields(*target.profile, entry, privateKey, CKK_EC, values.id.bytes,
                                               static_cast<std::uint32_t>(field));
    if (privateKey) {
        const PrivateKeyFields usage = ImportedPrivateUsage(entry, entry.alwaysAuthenticate != 0);
        std::unique_ptr<CKO_PublicKey> publicKey;
        if (PublicKeyWrittenAlong(target, true, !eccCard))
            publicKey = std::make_unique<CKO_ECPublicKey>(
                ImportedKeyFields(*target.profile, entry, false, CKK_EC, values.id.bytes,
                                  static_cast<std::uint32_t>(field)),
                PublicKeyUsage(entry), parameters, half.a, entry.curveCode);
        *object = FileKey(target, std::make_unique<CKO_ECPrivateKey>(fields, usage, parameters, Bytes()),
                          std::move(publicKey), values.id.bytes);
    } else {
        *object = FileKey(target, nullptr,
                          std::make_unique<CKO_ECPublicKey>(fields, PublicKeyUsage(entry), parameters, half.a,
                                                            entry.curveCode),
                          values.id.bytes);
    }
    return CKR_OK;
}
