// The key-recovery application of an RSA import (KeyImportRecovery.h).
#include "token/writing/KeyImportRecovery.h"

#include <utility>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "profiles/ProfileBuilders.h"

namespace key_import {

// Only the key-recovery profile without a key-information file of its own falls back to 5183; any
// other profile, or one that names its file, gets its own keyInfoFile as it is.
std::uint16_t KeyInfoFileOf(const AppProfile& profile) {
    if (profile.HasKeyInfoFile() || profile.number != kKeyRecoveryProfileNumber) return profile.keyInfoFile;
    return kRecoveryKeyInfoFile;
}

// When the application was made, it is selected from the master file and deleted as a whole; only
// when the application already existed does a made record file get deleted, as a child of whatever
// application is selected now.
void RemoveRecoveryApplicationMade(ZEMA_Card& card, const RecoveryMade& made) {
    if (made.application) {
        if (card.Succeeded(card.SelectMasterFile()) && card.Succeeded(card.SelectDF(kRecoveryDf)))
            card.DeleteFile();
    } else if (made.recordFile) {
        CardStorage(card).DeleteChildFile(kRecoveryKeyInfoFile);
    }
}

CK_RV EnterRecoveryApplication(const WriteContext& context, ZEMA_Card& card, AppProfile*& profile,
                               ApplicationStore*& store, RecoveryMade& made, bool forPrivateKey) {
    using Presence = ZEMA_Card::Presence;
    // Cleared first, so a take-back after this call deletes only what this call created.
    made = {};
    const std::uint8_t* aid = kKeyRecoveryApplication.bytes;
    const auto aidLength = static_cast<std::uint32_t>(kKeyRecoveryApplication.length);
    switch (card.PresenceOf(card.SelectApplication(aid, aidLength))) {
        case Presence::There:
            break;
        case Presence::Missing:
            // A public key never makes a new application; only a private key does.
            if (!forPrivateKey) return CKR_TEMPLATE_INCONSISTENT;
            // The new application's DF is created under the master file, so that must be selected
            // first.
            if (!card.Succeeded(card.SelectMasterFile())) return CKR_DEVICE_ERROR;
            if (CardStorage(card).CreateApplicationDF(kRecoveryDf, aid, aidLength, kRecoverySecurityEnvironment,
                                                      kRecoveryKeyInfoFile, kRecoveryKeyCount,
                                                      &made.application) != plat::SCARD_S_SUCCESS) {
                // The creation can fail after the DF was made, so made.application is checked to
                // take it back.
                RemoveRecoveryApplicationMade(card, made);
                return CKR_DEVICE_ERROR;
            }
            break;
        case Presence::Unknown:
            return CKR_FUNCTION_FAILED;
    }
    // A public key skips the key-information file check and goes on as if the file were there.
    switch (forPrivateKey ? card.PresenceOf(card.SelectEF(kRecoveryKeyInfoFile)) : Presence::There) {
        case Presence::There:
            break;
        case Presence::Missing:
            if (CardStorage(card).CreateRecordFile(kRecoveryKeyInfoFile, kRecoveryKeyCount, &made.recordFile) !=
                plat::SCARD_S_SUCCESS) {
                RemoveRecoveryApplicationMade(card, made);
                return CKR_DEVICE_ERROR;
            }
            break;
        case Presence::Unknown:
            RemoveRecoveryApplicationMade(card, made);
            return CKR_FUNCTION_FAILED;
    }
    // The profile and store are added to the token only after the card holds the application; on
    // every failure path profile and store stay as the caller passed them.
    AppProfile* recovery = context.state.FindProfile(kKeyRecoveryProfileNumber);
    if (recovery == nullptr) {
        AppProfile kept = KeyRecoveryProfile();
        kept.keyInfoFile = kRecoveryKeyInfoFile;
        for (KeyEntry& entry : kept.keys) SetRsaKeyMechanisms(&entry);
        recovery = &context.state.AddProfile(std::move(kept));
    }
    store = context.objects.FindApplicationStore(recovery->aid.data(), recovery->aid.size());
    if (store == nullptr)
        store = &context.state.AddApplicationStore(recovery->aid.data(), recovery->aid.size(), recovery->number);
    profile = recovery;
    return CKR_OK;
}

}  // namespace key_import
