#include "token/KeySelection.h"

#include <cstring>

#include "card/ZEMA_Card.h"
#include "objects/KeyPartExtraction.h"
#include "objects/KeyValues.h"
#include "objects/ObjectHandle.h"
#include "objects/TokenObjects.h"
#include "token/TokenSlot.h"

namespace {

// The slots on which an operation selects the key's application and sets
// its environment.
enum class SelectOn { SeveralApplicationsWithoutSecureChannel, SeveralApplications, EverySlot };

// The environment sent for a kind of key: its template (0: none), the long
// form of its data (with the algorithm reference) for keys of the Porvid
// application outside the RVX edition, and none at all in the Vemo edition.
struct EnvironmentChoice {
    std::uint8_t tag;
    bool longForPorvidKeys;
    bool noneInVemo;
};

constexpr std::uint8_t kDigitalSignature = ZEMA_Card::kDigitalSignatureTemplate;
// The card has no key of the reference.
constexpr std::uint16_t kSwReferenceNotFound = 0x6A88;
constexpr std::uint8_t kConfidentiality = ZEMA_Card::kConfidentialityTemplate;

struct KeyUseRule {
    KeyUse use;
    SelectOn selectOn;
    bool masterFileFirst;
    EnvironmentChoice decipherKey;  // for keys that decipher
    EnvironmentChoice otherKey;     // for the others
};

// A deciphering key signs through the confidentiality template; the other
// keys sign through the digital-signature template, which C_Sign sends only
// outside the Vemo edition. Deciphering and derivation always use the
// confidentiality template, derivation in its short form.
const KeyUseRule kKeyUses[] = {
    {KeyUse::Signature, SelectOn::SeveralApplicationsWithoutSecureChannel, false, {kConfidentiality, true, false},
     {kDigitalSignature, false, true}},
    {KeyUse::SignatureWithRecovery, SelectOn::SeveralApplications, true, {kConfidentiality, true, false},
     {kDigitalSignature, false, false}},
    {KeyUse::Deciphering, SelectOn::SeveralApplications, true, {kConfidentiality, true, false},
     {kConfidentiality, true, false}},
    {KeyUse::Derivation, SelectOn::EverySlot, false, {kConfidentiality, false, false},
     {kConfidentiality, false, false}},
};

const KeyUseRule& RuleOf(KeyUse use) {
    for (const KeyUseRule& rule : kKeyUses)
        if (rule.use == use) return rule;
    return kKeyUses[0];
}

bool Selects(SelectOn on, const KeyUseSetting& setting) {
    switch (on) {
        case SelectOn::SeveralApplicationsWithoutSecureChannel:
            return setting.severalApplications && !setting.secureChannel;
        case SelectOn::SeveralApplications:
            return setting.severalApplications;
        case SelectOn::EverySlot:
            return true;
    }
    return true;
}

}  // namespace

KeyHeld ConfirmKey(ZEMA_Card& card, std::uint8_t reference, const KeyIdentity* identity) {
    const plat::LONG rv = card.ReadPublicKeyOf(reference);
    if (!card.Succeeded(rv)) {
        if (card.Unanswered()) return KeyHeld::Unanswered;
        return card.GetStatusWord() == kSwReferenceNotFound ? KeyHeld::Other : KeyHeld::Untold;
    }
    if (identity == nullptr) return KeyHeld::Same;
    const std::vector<std::uint8_t>& answer = card.Response();
    const auto length = static_cast<std::uint32_t>(answer.size());
    std::vector<std::uint8_t> value, exponent;
    if (identity->rsa)
        ExtractRsaPublicKey(answer.data(), length, value, exponent);
    else
        ExtractEcPointFromTemplate(answer.data(), length, value);
    return value == identity->value ? KeyHeld::Same : KeyHeld::Other;
}

KeyReady SelectKeyForUse(ZEMA_Card& card, KeyUse use, const KeyUseSetting& setting,
                         const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key, const KeyIdentity* identity) {
    const KeyUseRule& rule = RuleOf(use);
    if (!Selects(rule.selectOn, setting)) return KeyReady::Ready;
    if (rule.masterFileFirst && !card.Succeeded(card.SelectMasterFile())) return KeyReady::Refused;
    if (!card.Succeeded(card.SelectByName(aid.data(), static_cast<std::uint32_t>(aid.size())))) return KeyReady::Refused;
    // A card that cannot tell leaves the key to the operation's commands.
    if (identity != nullptr) {
        const KeyHeld held = ConfirmKey(card, KeyReferenceOfHandle(key), identity);
        if (held == KeyHeld::Other) return KeyReady::Replaced;
        if (held == KeyHeld::Unanswered) return KeyReady::Refused;
    }

    const EnvironmentChoice& choice = setting.decipherKey ? rule.decipherKey : rule.otherKey;
    if (choice.tag == 0 || (choice.noneInVemo && setting.edition == Edition::Vemo)) return KeyReady::Ready;
    const bool longForm = choice.longForPorvidKeys && IsPorvidApplicationAid(aid.data(), aid.size()) &&
                          setting.edition != Edition::RVX;
    return card.Succeeded(card.SetPrivateKeyEnvironment(choice.tag, KeyReferenceOfHandle(key), longForm))
               ? KeyReady::Ready
               : KeyReady::Refused;
}

std::optional<KeyIdentity> IdentityToConfirm(const TokenObjects& objects, CK_OBJECT_HANDLE key) {
    const CKO_KeyCert_Bundle* pair = objects.FindBundleByHandle(key);
    const CKO_PrivateKey* privateKey = pair != nullptr ? pair->GetPrivateKey() : nullptr;
    if (privateKey == nullptr || privateKey->GetHandle() != key || !privateKey->IsModifiable()) return std::nullopt;
    // The pair's public key shows the value the card gave; the private key
    // its own where it has one.
    KeyIdentity identity;
    identity.value = ShownPublicValue(pair->GetPublicKey(), identity.rsa);
    if (identity.value.empty()) identity.value = ShownPublicValue(privateKey, identity.rsa);
    if (identity.value.empty()) return std::nullopt;
    return identity;
}

CK_RV ReadyKeyForUse(TokenSlot& slot, ZEMA_Card& card, KeyUse use, bool decipherKey,
                     const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key) {
    const KeyUseSetting setting{slot.IsMultiApplication(), slot.HasSecureChannel(), slot.GetProfile().edition,
                                decipherKey};
    const std::optional<KeyIdentity> identity = IdentityToConfirm(slot.Objects(), key);
    switch (SelectKeyForUse(card, use, setting, aid, key, identity ? &*identity : nullptr)) {
        case KeyReady::Ready:
            return CKR_OK;
        case KeyReady::Refused:
            break;
        case KeyReady::Replaced: {
            const std::vector<std::uint8_t> application = aid;
            slot.State().ForgetApplication(application);
            return CKR_KEY_HANDLE_INVALID;
        }
    }
    return CKR_FUNCTION_FAILED;
}

bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length) {
    static const std::uint8_t kPorvid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
    return aid != nullptr && length == sizeof kPorvid && std::memcmp(aid, kPorvid, length) == 0;
}
