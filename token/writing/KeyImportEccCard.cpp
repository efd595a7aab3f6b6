// EC keys imported on ECC cards (KeyImportEccCard.h).
#include "token/writing/KeyImportEccCard.h"

#include <memory>
#include <vector>

#include "card/SecretBytes.h"
#include "card/ZEMA_Card.h"
#include "objects/EcKeyTemplates.h"
#include "profiles/ProfileBuilders.h"
#include "token/CardTransaction.h"
#include "token/writing/KeyImportCardWrites.h"
#include "token/writing/KeyImportObjects.h"

namespace key_import {

namespace {

// The EC key templates are built with room for this much.
constexpr std::uint32_t kTemplateCapacity = 2048;

}  // namespace

CK_RV ImportEcKeyToEccCard(const WriteContext& context, ZEMA_Card& card, const ImportValues& values,
                           const EcKeyParts& key, ImportTarget& target, CK_OBJECT_HANDLE_PTR object) {
    CK_RV rv = TargetApplication(context, kPorvidProfileNumber, target);
    if (rv != CKR_OK) return rv;
    rv = ChoosePosition(card, kEccCardPositions, values, key.half, key.privateKey, false, target);
    if (rv == CKR_OK) rv = PairStillThere(context, card, target);
    if (rv != CKR_OK) return rv;
    const KeyEntry& entry = target.profile->keys[target.entry];
    SecretBytes cardTemplate(kTemplateCapacity);
    std::uint32_t size = 0;
    if (!BuildEcKeyTemplate(*key.curve, key.privateKey, context.cardFlags.eccVariant, entry.keyReference,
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
    if (!card.Succeeded(cardRv)) return WriteFailure(cardRv);
    *object = FileEcKey(target, key, values.id.bytes, !key.privateKey);
    return CKR_OK;
}

}  // namespace key_import
