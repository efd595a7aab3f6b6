// Where a key import puts the key: the key positions of an application,
// named by the key's label or by its other half the token shows already,
// else the first the card shows free; and the check that a key pair the key
// joins is still on the card as the token shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cryptoki/pkcs11.h"
#include "profiles/AppProfile.h"
#include "token/writing/KeyImportRecovery.h"
#include "token/writing/KeyImportValues.h"
#include "token/writing/WriteContext.h"

class ApplicationStore;
class CKO_KeyCert_Bundle;
class ZEMA_Card;

namespace key_import {

// EC keys on ECC cards go into the application's fourth key.
constexpr std::size_t kEccCardKeyEntry = 3;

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

// The position number the label names; none when it has another form.
std::optional<unsigned> NumberNamedBy(const LabelForm& form, const Bytes& label);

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

// The pair holds a key of the kind.
bool Holds(const CKO_KeyCert_Bundle& pair, bool privateKey);

// The key pair of the store made from the key entry.
CKO_KeyCert_Bundle* PairAt(const ApplicationStore& store, std::size_t entry);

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
                     bool privateKey, bool rsa, ImportTarget& target);

// The route's application as the token shows it: the profile numbered so and
// the store of its objects (CKR_FUNCTION_FAILED without either).
CK_RV TargetApplication(const WriteContext& context, std::uint16_t profileNumber, ImportTarget& target);

// A key pair the key goes to, or that shows it already, as the token shows
// it: the card must still hold the pair's public key (another application
// may have put another key there since the token loaded it). Read in the
// application selected; kCardDiffers when the card holds another.
CK_RV PairStillThere(const WriteContext& context, ZEMA_Card& card, const ImportTarget& target);

// The position's private key is there, and with it its description.
bool PrivateKeyDescribed(const ImportTarget& target);

// The import writes a public key: a public key's import, or a private key's
// into a record application's place whose pair shows no public key (the
// public key goes along, and is filed with it).
bool PublicKeyWritten(const ImportTarget& target, bool privateKey, bool records);

}  // namespace key_import
