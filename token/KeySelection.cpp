/*
 * Readies the card for an operation with a private key. SelectKeyForUse looks up the key's use in
 * a table, which tells whether to select the master file and the key's application, then can check
 * that the card still holds the expected key by reading its public key, and last sets the security
 * environment. ConfirmationOf works out from the loaded objects what that check compares with.
 * ReadyKeyForUse joins these for a slot and turns the outcome into a CK_RV. TakeHeldKey and
 * TakeHeldKeys record what the card reports for keys that must be confirmed but show no public
 * value.
 */
#include "token/KeySelection.h"

#include <cstring>

#include "card/ZEMA_Card.h"
#include "objects/KeyPartExtraction.h"
#include "objects/KeyValues.h"
#include "objects/ObjectHandle.h"
#include "objects/TokenObjects.h"
#include "profiles/ProfileBuilders.h"
#include "token/TokenSlot.h"

namespace {

// The slots on which an operation selects the key's application and sets
// its environment.
enum class SelectOn { SeveralApplicationsWithoutSecureChannel, SeveralApplications, EverySlot };

// The environment sent for a kind of key: its template (0: none), the long
// form of its data (with the algorithm reference) for keys of the Porvid
// application outside the RVX edition, and none at all in the Vemo edition.
struct EnvironmentChoice {
    // 0 means no environment is sent for this kind of key.
    std::uint8_t tag;
    bool longForPorvidKeys;
    bool noneInVemo;
};

constexpr std::uint8_t kDigitalSignature = ZEMA_Card::kDigitalSignatureTemplate;
// The card has no key of the reference; it answers nothing of it until a
// PIN is verified (again).
constexpr std::uint16_t kSwReferenceNotFound = 0x6A88;
constexpr std::uint16_t kSwSecurityStatusNotSatisfied = 0x6982;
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

// A use missing from the table gets the first row, the Signature rule.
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
    // Reached only for a value outside the enum; it is then treated as selecting.
    return true;
}

// A key whose identity the card is still to tell.
bool AwaitsHeldKey(const CKO_PrivateKey& key, std::uint16_t applicationNumber) {
    // The key kind written into rsa is not needed here; only whether a value is shown.
    bool rsa = true;
    return key.Held().word == HeldKey::Word::NotTold && ConfirmedBeforeUse(key, applicationNumber) &&
           ShownPublicValue(&key, rsa).empty();
}

}  // namespace

KeyRead ReadKeyHeld(ZEMA_Card& card, std::uint8_t reference) {
    KeyRead read;
    const plat::LONG rv = card.ReadPublicKeyOf(reference);
    if (!card.Succeeded(rv)) {
        // The default-constructed read is returned, so an unanswered command or a missing PIN
        // verification yields neither Key nor NeverTells.
        if (card.Unanswered() || card.GetStatusWord() == kSwSecurityStatusNotSatisfied) return read;
        // 6A88 becomes Key with an empty value. ConfirmKey then reports Other against any
        // non-empty identity, and SelectKeyForUse answers Replaced. Any other failing status word
        // means the card never tells.
        read.word = card.GetStatusWord() == kSwReferenceNotFound ? KeyRead::Word::Key : KeyRead::Word::NeverTells;
        return read;
    }
    // The answer is a public-key template: 81 modulus and 82 exponent, or
    // the curve and 86 point.
    const std::vector<std::uint8_t>& answer = card.Response();
    const auto length = static_cast<std::uint32_t>(answer.size());
    std::vector<std::uint8_t> exponent;
    // An RSA answer counts only when an exponent came with it. Otherwise an EC point is tried, and
    // if neither is found the value is cleared.
    if (ExtractRsaPublicKey(answer.data(), length, read.key.value, exponent) && !exponent.empty()) {
        read.key.rsa = true;
    } else if (ExtractEcPointFromTemplate(answer.data(), length, read.key.value) && !read.key.value.empty()) {
        read.key.rsa = false;
    } else {
        read.key.value.clear();
        return read;
    }
    read.word = KeyRead::Word::Key;
    return read;
}

KeyHeld ConfirmKey(ZEMA_Card& card, std::uint8_t reference, const KeyIdentity& identity) {
    const KeyRead read = ReadKeyHeld(card, reference);
    switch (read.word) {
        case KeyRead::Word::Key:
            // Both the key kind and every byte of the value must match.
            return read.key.rsa == identity.rsa && read.key.value == identity.value ? KeyHeld::Same : KeyHeld::Other;
        case KeyRead::Word::NeverTells:
            return KeyHeld::NeverTells;
        case KeyRead::Word::CannotTell:
            break;
    }
    return KeyHeld::CannotTell;
}

KeyReady SelectKeyForUse(ZEMA_Card& card, KeyUse use, const KeyUseSetting& setting,
                         const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key,
                         const KeyConfirmation* confirmation) {
    const KeyUseRule& rule = RuleOf(use);
    // On slots the rule does not select, nothing is sent: no check and no environment.
    if (!Selects(rule.selectOn, setting)) return KeyReady::Ready;
    // Only the SignatureWithRecovery and Deciphering rows select the master file first.
    if (rule.masterFileFirst && !card.Succeeded(card.SelectMasterFile())) return KeyReady::Refused;
    if (!card.Succeeded(card.SelectByName(aid.data(), static_cast<std::uint32_t>(aid.size())))) return KeyReady::Refused;
    if (confirmation != nullptr) {
        switch (confirmation->by) {
            case KeyConfirmation::By::Nothing:
            case KeyConfirmation::By::NeverTells:
                break;
            // A key that shows no value and that the card has not told of yet counts as replaced
            // without asking the card.
            case KeyConfirmation::By::Refusal:
                return KeyReady::Replaced;
            case KeyConfirmation::By::Identity:
                switch (ConfirmKey(card, KeyReferenceOfHandle(key), confirmation->identity)) {
                    case KeyHeld::Same:
                    case KeyHeld::NeverTells:  // left to the operation's commands
                        break;
                    case KeyHeld::Other:
                        return KeyReady::Replaced;
                    case KeyHeld::CannotTell:
                        // A status of 6982 means the PIN verification was lost; an unanswered read
                        // counts as refused.
                        return card.GetStatusWord() == kSwSecurityStatusNotSatisfied ? KeyReady::SecurityLost
                                                                                      : KeyReady::Refused;
                }
                break;
        }
    }

    const EnvironmentChoice& choice = setting.decipherKey ? rule.decipherKey : rule.otherKey;
    // A signature key that does not decipher, in the Vemo edition, uses otherKey {DS, false,
    // true}, so nothing is sent and the key is Ready.
    if (choice.tag == 0 || (choice.noneInVemo && setting.edition == Edition::Vemo)) return KeyReady::Ready;
    // Example: a deciphering key whose AID is the Porvid AID, in the Vemo edition, gets the long
    // form; in RVX it gets the short one.
    const bool longForm = choice.longForPorvidKeys && IsPorvidApplicationAid(aid.data(), aid.size()) &&
                          setting.edition != Edition::RVX;
    return card.Succeeded(card.SetPrivateKeyEnvironment(choice.tag, KeyReferenceOfHandle(key), longForm))
               ? KeyReady::Ready
               : KeyReady::Refused;
}

bool ConfirmedBeforeUse(const CKO_PrivateKey& key, std::uint16_t applicationNumber) {
    // Only modifiable keys, or keys of the Mscp4 profile, are checked before use.
    return key.IsModifiable() || applicationNumber == kMscp4ProfileNumber;
}

void TakeHeldKey(ZEMA_Card& card, CKO_PrivateKey& key, std::uint16_t applicationNumber) {
    // Only keys not yet told of, checked before use, and showing no public value are read.
    if (!AwaitsHeldKey(key, applicationNumber)) return;
    const KeyRead read = ReadKeyHeld(card, key.GetKeyReference());
    switch (read.word) {
        case KeyRead::Word::Key:
            key.SetHeld({HeldKey::Word::Told, read.key});
            break;
        case KeyRead::Word::NeverTells:
            key.SetHeld({HeldKey::Word::NeverTells, {}});
            break;
        // The key stays NotTold, so a later call reads it again.
        case KeyRead::Word::CannotTell:
            break;
    }
}

void TakeHeldKeys(TokenSlot& slot) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr) return;
    for (const auto& store : slot.State().Stores()) {
        const std::uint16_t number = store->GetApplicationNumber();
        bool selected = false;
        for (const auto& pair : store->Bundles()) {
            CKO_PrivateKey* key = pair->GetPrivateKey();
            if (key == nullptr || !AwaitsHeldKey(*key, number)) continue;
            const std::vector<std::uint8_t>& aid = store->Aid();
            // Each store's application is selected once, at its first key that needs reading. If
            // selection fails, the rest of that store's keys are skipped and the next store is
            // tried.
            if (!selected && !card->Succeeded(card->SelectByName(aid.data(), static_cast<std::uint32_t>(aid.size()))))
                break;
            selected = true;
            TakeHeldKey(*card, *key, number);
        }
    }
}

KeyConfirmation ConfirmationOf(const TokenObjects& objects, CK_OBJECT_HANDLE key) {
    KeyConfirmation confirmation;
    const ApplicationStore* store = objects.StoreHolding(key);
    const CKO_KeyCert_Bundle* pair = objects.FindBundleByHandle(key);
    const CKO_PrivateKey* privateKey = pair != nullptr ? pair->GetPrivateKey() : nullptr;
    // A handle that names another object of the pair gets no confirmation, because it must be the
    // private key's own handle.
    if (store == nullptr || privateKey == nullptr || privateKey->GetHandle() != key ||
        !ConfirmedBeforeUse(*privateKey, store->GetApplicationNumber()))
        return confirmation;
    // The pair's public key shows the value the card gave; the private key
    // its own where it has one; else what the card told of it.
    KeyIdentity& identity = confirmation.identity;
    identity.value = ShownPublicValue(pair->GetPublicKey(), identity.rsa);
    if (identity.value.empty()) identity.value = ShownPublicValue(privateKey, identity.rsa);
    if (!identity.value.empty()) {
        confirmation.by = KeyConfirmation::By::Identity;
        return confirmation;
    }
    const HeldKey& held = privateKey->Held();
    switch (held.word) {
        case HeldKey::Word::Told:
            confirmation.by = KeyConfirmation::By::Identity;
            identity = held.key;
            break;
        case HeldKey::Word::NeverTells:
            confirmation.by = KeyConfirmation::By::NeverTells;
            break;
        case HeldKey::Word::NotTold:
            confirmation.by = KeyConfirmation::By::Refusal;
            break;
    }
    return confirmation;
}

CK_RV ReadyKeyForUse(TokenSlot& slot, ZEMA_Card& card, KeyUse use, bool decipherKey,
                     const std::vector<std::uint8_t>& aid, CK_OBJECT_HANDLE key) {
    const KeyUseSetting setting{slot.IsMultiApplication(), slot.HasSecureChannel(), slot.GetProfile().edition,
                                decipherKey};
    const KeyConfirmation confirmation = ConfirmationOf(slot.Objects(), key);
    switch (SelectKeyForUse(card, use, setting, aid, key, &confirmation)) {
        case KeyReady::Ready:
            return CKR_OK;
        case KeyReady::Refused:
            break;
        case KeyReady::SecurityLost:
            // A lost PIN verification is reported as a removed device only for plain signatures.
            return use == KeyUse::Signature ? CKR_DEVICE_REMOVED : CKR_FUNCTION_FAILED;
        case KeyReady::Replaced: {
            // The AID is copied first because it may refer to data held in the state being
            // forgotten.
            const std::vector<std::uint8_t> application = aid;
            slot.State().ForgetApplication(application);
            return CKR_KEY_HANDLE_INVALID;
        }
    }
    // A refused selection or environment falls through to here.
    return CKR_FUNCTION_FAILED;
}

bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length) {
    static const std::uint8_t kPorvid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
    // Only an exact seven-byte match counts; a longer AID with this prefix, or a null pointer, is
    // not Porvid.
    return aid != nullptr && length == sizeof kPorvid && std::memcmp(aid, kPorvid, length) == 0;
}
