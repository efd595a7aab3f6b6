// Object loading: which known applications a card holds (once per token),
// their profiles and stores, and the lazy loading of their keys that a
// search template can match, guided by the key-information records.
#include <algorithm>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "detection/ProfileLoadPass.h"
#include "detection/TokenDetector.h"
#include "profiles/MechanismTables.h"
#include "profiles/ProfileBuilders.h"
#include "token/TokenSlot.h"

namespace {

constexpr std::size_t kEfDirSize = 1024;
// Key-information records are read from record 1 up to this one at most.
constexpr std::uint8_t kLastKeyInfoRecord = 254;
// A template's label is compared over at most this many bytes.
constexpr std::size_t kLabelCompareLength = 64;


bool Found(const std::vector<std::uint8_t>& efDir, const AidBytes& aid) {
    return TokenDetector::FindBytes(efDir.data(), efDir.size(), aid.bytes, aid.length);
}

// What one key-information record says of its key: byte 4 names it (its
// key reference); bytes 12 and 14 81 .. 60 make it an RSA key, bytes 10 and
// 11 08 40 an EC key; byte 13 is then the RSA size code (half the modulus
// length in bytes) or the curve code. A record that names a key without
// either pattern describes no private key: on record-structured
// applications the token writes one (A0 03 83 01 reference, five bytes, the
// form of a free record) for a key place that holds a public key or a
// certificate alone.
struct KeyInformation {
    static constexpr std::size_t kMinimum = 6;   // shorter records are skipped
    static constexpr std::size_t kNamingOnly = 5;  // ... except this on record-structured applications
    static constexpr std::size_t kPatterns = 15; // shorter ones match neither pattern

    explicit KeyInformation(const std::vector<std::uint8_t>& bytes) : record(bytes) {}
    std::uint8_t KeyReference() const { return record[4]; }
    bool IsRsa() const { return record.size() >= kPatterns && record[12] == 0x81 && record[14] == 0x60; }
    bool IsEc() const { return record.size() >= kPatterns && record[10] == 0x08 && record[11] == 0x40; }
    std::uint8_t Code() const { return record[13]; }

    const std::vector<std::uint8_t>& record;
};

// Whether the first n bytes of the value are those of the label, read as
// its 64-byte zero-padded field.
bool LabelStartsWith(const std::string& label, const std::uint8_t* value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = i < label.size() ? static_cast<std::uint8_t>(label[i]) : 0;
        if (value[i] != c) return false;
    }
    return true;
}

// Whether a key of the entry can match the template attribute. Labels
// compare over the length of the value (at most 64 bytes) with the private,
// public and certificate labels; the usage flags with the first value byte.
// A value that cannot be read (null, or empty where a byte is needed)
// matches nothing.
bool KeyMayMatch(const CK_ATTRIBUTE& attribute, const KeyEntry& entry) {
    const auto* value = static_cast<const std::uint8_t*>(attribute.pValue);
    if (attribute.type == CKA_LABEL) {
        const std::size_t n = std::min<CK_ULONG>(attribute.ulValueLen, kLabelCompareLength);
        if (n != 0 && value == nullptr) return false;
        if (LabelStartsWith(entry.privateLabel, value, n) || LabelStartsWith(entry.publicLabel, value, n)) return true;
        for (const CertEntry& certificate : entry.certificates)
            if (certificate.present && LabelStartsWith(certificate.label, value, n)) return true;
        return false;
    }
    std::uint8_t usage = 0;
    switch (attribute.type) {
        case CKA_ENCRYPT:
        case CKA_DECRYPT:
            usage = entry.decrypt;
            break;
        case CKA_SIGN:
        case CKA_VERIFY:
            usage = entry.sign;
            break;
        case CKA_SIGN_RECOVER:
        case CKA_VERIFY_RECOVER:
            usage = entry.signRecover;
            break;
        case CKA_DERIVE:
            usage = entry.derive;
            break;
        default:
            return true;
    }
    return value != nullptr && attribute.ulValueLen >= 1 && value[0] == usage;
}

bool HasKeyPair(const ApplicationStore& store, std::uint32_t index) {
    return std::any_of(store.Bundles().begin(), store.Bundles().end(),
                       [&](const auto& bundle) { return bundle->GetKeyEntryIndex() == index + 1; });
}

}  // namespace

bool TokenDetector::FindBytes(const std::uint8_t* data, std::size_t length, const std::uint8_t* pattern,
                              std::size_t patternLength) {
    if (data == nullptr || pattern == nullptr || length == 0 || patternLength == 0 || length < patternLength)
        return false;
    return std::search(data, data + length, pattern, pattern + patternLength) != data + length;
}

bool TokenDetector::FindFidInList(const std::uint8_t* list, std::size_t length, std::uint16_t fid) {
    if (list == nullptr) return false;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        if ((static_cast<std::uint16_t>(list[i] << 8) | list[i + 1]) == fid) return true;
    return false;
}

// ---- The builders ----

void TokenDetector::BuildPorvidProfile(TokenSlot& slot) {
    if (slot.State().FindProfile(kPorvidProfileNumber) != nullptr) return;
    slot.State().AddProfile(PorvidProfile());
    slot.State().AddMechanisms(RsaMechanisms(1024, 2048, true));
}

void TokenDetector::BuildPorvidPlusProfile(TokenSlot& slot) {
    if (slot.State().FindProfile(kPorvidProfileNumber) != nullptr) return;
    slot.State().AddProfile(PorvidPlusProfile(slot.State().Card().eccCard));
}

void TokenDetector::BuildEccCardProfile(TokenSlot& slot) {
    if (slot.State().FindProfile(kPorvidProfileNumber) != nullptr) return;
    slot.State().AddProfile(EccCardProfile(slot.State().Card().eccCard));
    slot.State().Card().eccProfile = true;
}

void TokenDetector::BuildKeyRecoveryProfile(TokenSlot& slot) {
    if (slot.State().FindProfile(kKeyRecoveryProfileNumber) != nullptr) return;
    slot.State().AddProfile(KeyRecoveryProfile());
}

void TokenDetector::BuildMscpProfile(TokenSlot& slot) {
    if (slot.State().FindProfile(kMscpProfileNumber) != nullptr) return;
    slot.State().AddProfile(MscpProfile());
}

void TokenDetector::BuildMscp4Profile(TokenSlot& slot) {
    if (slot.State().FindProfile(kMscp4ProfileNumber) != nullptr) return;
    slot.State().AddProfile(Mscp4Profile(slot.State().Card().eccCard));
}

void TokenDetector::BuildExtProfile(TokenSlot& slot) {
    if (slot.State().FindProfile(kExtProfileNumber) != nullptr) return;
    slot.State().AddProfile(ExtProfile());
}

void TokenDetector::BuildExt4Profile(TokenSlot& slot) {
    if (slot.State().FindProfile(kExt4ProfileNumber) != nullptr) return;
    slot.State().AddProfile(Ext4Profile(slot.State().Card().eccCard));
}

// ---- Token loading ----

CK_RV TokenDetector::LoadTokenObjects(TokenSlot& slot) { return LoadTokenObjects(slot, nullptr); }

// Once per token: a token with stores, or whose loading ran, is left alone.
// A ZEMA 3.0 card in an RVX slot shows no objects.
CK_RV TokenDetector::LoadTokenObjects(TokenSlot& slot, const std::vector<std::uint8_t>* efDirRead) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr) return CKR_FUNCTION_FAILED;
    if (!slot.State().Stores().empty() || slot.State().Card().tokenObjectsLoaded) return CKR_OK;
    if (slot.GetSlotKind() == SlotKind::Rvx && !card->IsZema4Card()) return CKR_OK;

    if (slot.State().Card().eccCard) {
        if (slot.GetSlotKind() == SlotKind::Porvid) BuildEccCardProfile(slot);
    } else if (slot.State().Card().keyDirectory) {
        LoadKeyDirectoryObjects(slot);
    } else {
        std::vector<std::uint8_t> efDir;
        if (efDirRead != nullptr) {
            efDir = *efDirRead;
        } else {
            efDir.resize(kEfDirSize);
            efDir.resize(card->ReadEfDir(efDir.data(), static_cast<std::uint32_t>(efDir.size())));
        }
        if (slot.GetSlotKind() == SlotKind::Rvx) {
            if (Found(efDir, kPorvidApplication)) BuildPorvidPlusProfile(slot);
        } else if (!slot.State().Card().zema4) {
            if (Found(efDir, kPorvidApplication)) BuildPorvidProfile(slot);
            if (TokenStillAnswering(slot) && Found(efDir, kMscpApplication)) {
                slot.State().Card().minidriverApplication = true;
                BuildMscpProfile(slot);
            }
            if (TokenStillAnswering(slot) && Found(efDir, kExtApplication)) BuildExtProfile(slot);
        } else {
            if (TokenStillAnswering(slot) && Found(efDir, kMscpApplication)) {
                slot.State().Card().minidriverApplication = true;
                BuildMscp4Profile(slot);
            }
            if (TokenStillAnswering(slot) && Found(efDir, kExtApplication)) BuildExt4Profile(slot);
        }
        if (TokenStillAnswering(slot) && card->Succeeded(card->SelectApplication(kKeyRecoveryApplication.bytes,
                                                                                 kKeyRecoveryApplication.length)))
            BuildKeyRecoveryProfile(slot);
        if (TokenStillAnswering(slot) && card->Succeeded(card->SelectApplication(kDataObjectApplication.bytes,
                                                                                 kDataObjectApplication.length)))
            LoadDataObjects(slot, false, true);
    }
    // A card that went while its applications were read takes every object
    // along; the token is then no longer there to load.
    if (!TokenStillPresent(slot)) return CKR_OK;
    for (const auto& profile : slot.State().Profiles())
        slot.State().AddApplicationStore(profile->aid.data(), profile->aid.size(), profile->number);
    slot.State().Card().tokenObjectsLoaded = true;
    return CKR_OK;
}

// ---- Lazy loading ----

bool TokenDetector::ScanKeyInfoRecords(TokenSlot& slot, const AppProfile& profile, bool noSelection,
                                       ApplicationStore* store) {
    ZEMA_Card* card = slot.CardObject();
    if (card == nullptr) return false;
    const auto aidLength = static_cast<std::uint32_t>(profile.aid.size());
    if (!noSelection && !card->Succeeded(card->SelectApplication(profile.aid.data(), aidLength))) return false;
    if (store == nullptr)
        store = &slot.State().AddApplicationStore(profile.aid.data(), profile.aid.size(), profile.number);
    if (!profile.HasKeyInfoFile()) return true;

    // Record-structured applications are read on ZEMA 4.0 cards in Porvid
    // slots, where EC keys count as pending too; the Ext. application of
    // ZEMA 3.0 cards (0xDF02) marks every described key as RSA.
    const bool recordStructured = profile.recordStructured;
    if (recordStructured && !(slot.State().Card().zema4 && slot.GetSlotKind() == SlotKind::Porvid)) return true;
    if (!recordStructured && profile.number != kExtProfileNumber) return true;
    if (!card->Succeeded(card->SelectEF(profile.keyInfoFile))) return false;

    StoreLoadState& state = store->LoadState();
    for (unsigned number = 1; number <= kLastKeyInfoRecord; ++number) {
        if (!card->Succeeded(card->ReadRecord(static_cast<std::uint8_t>(number)))) break;
        const std::vector<std::uint8_t>& bytes = card->Response();
        if (bytes.size() < (recordStructured ? KeyInformation::kNamingOnly : KeyInformation::kMinimum)) continue;
        const KeyInformation record(bytes);
        const auto entry = std::find_if(profile.keys.begin(), profile.keys.end(), [&](const KeyEntry& key) {
            return key.keyReference == record.KeyReference();
        });
        if (entry == profile.keys.end()) continue;
        const auto index = static_cast<std::uint32_t>(entry - profile.keys.begin());
        // A key loaded before the records could be read stays as it is; one
        // that gave no objects then is loaded again with what they say.
        if (HasKeyPair(*store, index)) continue;
        state.visitedKeys.erase(index);
        if (recordStructured) {
            state.pendingKeys[index] = record.IsRsa() || record.IsEc() ? record.Code() : 0;
            state.rsaKeys[index] = record.IsRsa() ? 1 : 0;
        } else {
            state.pendingKeys[index] = record.IsRsa() ? record.Code() : 0;
            state.rsaKeys[index] = 1;
        }
    }
    state.keyInfoScanned = true;
    return true;
}

bool TokenDetector::MatchTemplateToKeys(const CK_ATTRIBUTE* templ, CK_ULONG count, ApplicationStore* store,
                                        const AppProfile* profile) {
    if (store == nullptr || profile == nullptr) return false;
    StoreLoadState& state = store->LoadState();
    state.unmatchedKeys.clear();
    if (templ == nullptr) return true;
    for (const auto& pending : state.pendingKeys) {
        if (pending.first >= profile->keys.size()) continue;
        const KeyEntry& entry = profile->keys[pending.first];
        for (CK_ULONG i = 0; i < count; ++i) {
            if (!KeyMayMatch(templ[i], entry)) {
                state.unmatchedKeys[pending.first] = 1;
                break;
            }
        }
    }
    return true;
}

// Each profile with keys left loads those the template can match. A store
// counts as loaded only after its key-information records were read and a
// pass over it ran and left no key pending, so that an application that
// could not be selected is tried again.
void TokenDetector::LoadMatchingObjects(TokenSlot& slot, const CK_ATTRIBUTE* templ, CK_ULONG count) {
    if (slot.State().Card().allObjectsLoaded || slot.CardObject() == nullptr) return;
    bool allLoaded = true;
    bool loaded = false;
    for (const auto& held : slot.State().Profiles()) {
        AppProfile& profile = *held;
        ApplicationStore* store = slot.Objects().FindApplicationStore(profile.aid.data(), profile.aid.size());
        if (store == nullptr || store->LoadState().allKeysLoaded) continue;
        bool scanned = true;
        if (profile.HasKeyInfoFile()) {
            if (!store->LoadState().keyInfoScanned) {
                scanned = ScanKeyInfoRecords(slot, profile, false, store);
                store = slot.Objects().FindApplicationStore(profile.aid.data(), profile.aid.size());
            }
            MatchTemplateToKeys(templ, count, store, &profile);
        }
        StoreLoadState& state = store->LoadState();
        // A pass runs while the template leaves keys to load; keys an
        // earlier pass went through are not loaded again.
        if (state.unmatchedKeys.size() < profile.keys.size() && ProfileLoadPass::HasWork(slot, profile, state)) {
            loaded = true;
            if (LoadProfileObjects(slot, &profile, false, store) && scanned && state.pendingKeys.empty())
                state.allKeysLoaded = true;
        }
        if (!state.allKeysLoaded) allLoaded = false;
    }
    // Keys of a card that went while they were read go with it; a card that
    // answered the last read is there (one pulled after it shows at the end
    // of the caller's transaction).
    if (loaded && !TokenStillAnswering(slot)) return;
    slot.State().Card().allObjectsLoaded = allLoaded;
}

void TokenDetector::ReadApplicationAgain(TokenSlot& slot, const std::vector<std::uint8_t>& aid) {
    if (!slot.State().ForgetApplication(aid)) return;
    if (aid.size() == kDataObjectApplication.length &&
        std::equal(aid.begin(), aid.end(), kDataObjectApplication.bytes))
        LoadDataObjects(slot, true, false);
    else
        LoadMatchingObjects(slot, nullptr, 0);
}
