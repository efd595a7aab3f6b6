#include "token/KeySelection.h"

#include <cstring>

#include "card/ZEMA_Card.h"
#include "objects/ObjectHandle.h"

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

bool SelectKeyForUse(ZEMA_Card& card, KeyUse use, const KeyUseSetting& setting, const std::vector<std::uint8_t>& aid,
                     CK_OBJECT_HANDLE key) {
    const KeyUseRule& rule = RuleOf(use);
    if (!Selects(rule.selectOn, setting)) return true;
    if (rule.masterFileFirst && !card.Succeeded(card.SelectMasterFile())) return false;
    if (!card.Succeeded(card.SelectByName(aid.data(), static_cast<std::uint32_t>(aid.size())))) return false;

    const EnvironmentChoice& choice = setting.decipherKey ? rule.decipherKey : rule.otherKey;
    if (choice.tag == 0 || (choice.noneInVemo && setting.edition == Edition::Vemo)) return true;
    const bool longForm = choice.longForPorvidKeys && IsPorvidApplicationAid(aid.data(), aid.size()) &&
                          setting.edition != Edition::RVX;
    return card.Succeeded(card.SetPrivateKeyEnvironment(choice.tag, KeyReferenceOfHandle(key), longForm));
}

bool IsPorvidApplicationAid(const std::uint8_t* aid, std::size_t length) {
    static const std::uint8_t kPorvid[] = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
    return aid != nullptr && length == sizeof kPorvid && std::memcmp(aid, kPorvid, length) == 0;
}
