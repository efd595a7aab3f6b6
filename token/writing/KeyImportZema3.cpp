// RSA keys imported on ZEMA 3.0 cards: the route and its steps, in the
// order KeyImportZema3.h gives.
#include "token/writing/KeyImportZema3.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "card/CardStorage.h"
#include "card/ZEMA_Card.h"
#include "objects/ApplicationStore.h"
#include "objects/CKO_KeyCert_Bundle.h"
#include "objects/CKO_RSAPrivateKey.h"
#include "objects/CKO_RSAPublicKey.h"
#include "profiles/KeyObjects.h"
#include "profiles/ProfileBuilders.h"
#include "token/writing/ContainerFiles.h"
#include "token/writing/KeyImportCardWrites.h"
#include "token/writing/KeyImportObjects.h"
#include "token/writing/KeyImportRecovery.h"

namespace key_import {

namespace {

// The container class of an imported RSA private key.
constexpr std::uint8_t kRsaContainerClass = 1;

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
        if (!card.Succeeded(card.SelectApplication(ext->aid.data(), Length(ext->aid)))) return CKR_FUNCTION_FAILED;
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

// What an import wrote at its place, for putting the place back: the files
// it made (a file the card refused to make is none of them) and whether it
// wrote the description.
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
        rv = CardStorage(card).WriteRsaPrivateKey(entry.privateKeyFid, n, e, KeyPartOf(key.p), KeyPartOf(key.q),
                                                  KeyPartOf(key.dP), KeyPartOf(key.dQ), KeyPartOf(key.qInv),
                                                  key.exponent.data(), false, nullptr, entry.privateRecord,
                                                  NewFile::Unfinished, &writes.keyFile);
    }
    if (rv == plat::SCARD_S_SUCCESS && withPublicKey) {
        rv = CardStorage(card).WritePublicKey(entry.publicKeyFid, n, e, key.modulus.data(), key.exponent.data(),
                                              nullptr, nullptr, entry.publicRecord, NewFile::Unfinished,
                                              &writes.publicKeyFile);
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

}  // namespace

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
    *object = FileRsaKey(target, key, values.id.bytes, privateKey, writes.publicKeyFile);
    return CKR_OK;
}

}  // namespace key_import
