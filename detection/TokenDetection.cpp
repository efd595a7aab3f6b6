#include "detection/TokenDetector.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "card/AtrRecognition.h"
#include "card/ReaderState.h"
#include "card/ZEMA_Card.h"
#include "objects/CKO_Vendor.h"
#include "profiles/MechanismTables.h"
#include "profiles/ProfileBuilders.h"
#include "settings/RegistryConfig.h"
#include "token/TokenSlot.h"

namespace {

constexpr CK_FLAGS kSlotFlagsEmpty = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
constexpr CK_FLAGS kSlotFlagsPresent = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
constexpr CK_ULONG kUnlimited = 0xFFFFFFFF;
constexpr CK_ULONG kMaxPinLength = 24;
constexpr CK_ULONG kMinPinLength = 6;

// What sets the key-directory card apart: it is addressed on a logical
// channel of its own, with class byte 01 and PINs 8 bytes long padded with
// FF, its user PIN under reference 1, and it keeps its identification text
// in a file of its own.
struct KeyDirectoryCard {
    std::uint8_t userPinRef;
    std::uint8_t cla;
    std::int32_t pinFieldLength;
    std::uint8_t pinPadByte;
    std::uint16_t identificationFile;
};
constexpr KeyDirectoryCard kKeyDirectoryCard = {1, 0x01, 8, 0xFF, 0x2FE2};

// The firmware major versions a token reports as the card gives them; for
// any other it reports the generation its answer-to-reset shows, minor 0.
constexpr std::uint8_t kZema3Major = 3;
constexpr std::uint8_t kZema4Major = 4;
constexpr std::uint8_t kUnknownMajor = 0;

// The slot's manufacturer is the reader's vendor name, cut to its field.
constexpr std::size_t kManufacturerLength = 32;

// The file of the card's identification text (the token's label), under the
// master file. The token's serial number is the text from its sixth
// character on, 14 characters.
constexpr std::uint16_t kIdentificationFile = 0x2F02;
constexpr std::size_t kSerialStart = 5;
constexpr std::size_t kSerialLength = 14;

// Mavik cards in a Porvid slot, known by the third and fourth characters
// of their serial number.
struct MavikModel {
    const char* digits;
    const char* model;
};
constexpr MavikModel kMavikModels[] = {{"36", "ZEMA 3.0 Mavik"}, {"46", "ZEMA 4.0 Mavik"}};
constexpr std::size_t kMavikDigitsAt = 2;

std::uint16_t Version(std::uint8_t major, std::uint8_t minor) {
    return static_cast<std::uint16_t>(major | (minor << 8));
}

// Model texts of the Porvid slot kind by what the card is (first match).
const char* PorvidModel(const TokenSlot& slot, const std::string& serial) {
    if (slot.State().Card().eccCard) return "ZEMA ECC Card";
    if (slot.State().Card().keyDirectory) return "KVD Sicherheitskarte";
    for (const MavikModel& mavik : kMavikModels)
        if (serial.size() >= kMavikDigitsAt + 2 && serial.compare(kMavikDigitsAt, 2, mavik.digits) == 0)
            return mavik.model;
    return "ZEMA 3.0 Porvid";
}

// The model text by slot kind; a Porvid slot's names the card it found.
const char* ModelText(const TokenSlot& slot, const std::string& serial) {
    switch (slot.GetSlotKind()) {
        case SlotKind::Vemo:
            return "ZEMA 3.0 Vemo";
        case SlotKind::Rvx:
            return "ZEMA 4.0 PV Plus";
        case SlotKind::Porvid:
            break;
    }
    return PorvidModel(slot, serial);
}

}  // namespace

void TokenDetector::ClearSlotInfo(TokenSlot& slot) {
    slot.SetTokenPresent(false);
    slot.SetSlotInfo(slot.GetReaderName().c_str(), nullptr, kSlotFlagsEmpty, 0, 0);
}

void TokenDetector::SetEmptyTokenInfo(TokenSlot& slot) {
    slot.SetTokenPresent(false);
    slot.SetTokenRecognized(true);
    slot.SetSlotInfo(slot.GetReaderName().c_str(), slotManufacturer_.c_str(), kSlotFlagsEmpty, 0, 0);
    TokenSlot::TokenInfoFields empty;
    empty.manufacturer = kManufacturer;
    empty.model = "Empty";
    slot.SetTokenInfo(empty);
}

bool TokenDetector::TokenStillPresent(TokenSlot& slot) {
    ZEMA_Card* card = slot.CardObject();
    bool present = false;
    if (card != nullptr) card->CheckCardPresent(present);
    // A connection stays marked until a command fails; a card pulled after
    // the last command is seen in the reader's state.
    if (present && card->IsCardStillUsable()) return true;
    // The card left: everything of it goes, the card object stays, marked
    // disconnected.
    std::unique_ptr<ZEMA_Card> keep = slot.ReleaseCardObject();
    slot.Reset();
    if (keep) keep->MarkDisconnected();
    slot.SetCardObject(std::move(keep));
    SetEmptyTokenInfo(slot);
    return false;
}

bool TokenDetector::TokenStillAnswering(TokenSlot& slot) {
    const ZEMA_Card* card = slot.CardObject();
    return (card != nullptr && card->AnsweredLastCommand()) || TokenStillPresent(slot);
}

void TokenDetector::AddVendorInfoObject(TokenSlot& slot) {
    std::uint32_t flags = 0;
    if (slot.State().Card().shortZema3Atr) flags |= 0x08;
    if (slot.CardObject() != nullptr && slot.CardObject()->IsPaceCapable()) flags |= 0x10;
    if (slot.State().Card().eccCard) flags |= 0x20;
    static const char kIdentification[] = "Veltrix_Vendor_Info";
    slot.State().AddVendorObject(
        std::make_unique<CKO_Vendor>(reinterpret_cast<const std::uint8_t*>(kIdentification), sizeof kIdentification - 1,
                                     ModuleFileName(edition_).c_str(), "1.19.0.0", flags, 0x0815, false));
}

bool TokenDetector::RecognizeToken(TokenSlot& slot) {
    ZEMA_Card& card = *slot.CardObject();
    bool present = false;
    card.CheckCardPresent(present);
    slot.SetTokenPresent(present);
    if (!present) {
        SetEmptyTokenInfo(slot);
        return true;
    }
    std::vector<std::uint8_t> atr;
    if (card.GetAtr(atr) != plat::SCARD_S_SUCCESS || atr.empty()) {
        SetEmptyTokenInfo(slot);
        return false;
    }
    const auto* a = atr.data();
    const auto n = static_cast<std::uint32_t>(atr.size());
    const bool zema3 = IsZema3Atr(a, n);
    const bool zema4 = IsZema4Atr(a, n);
    slot.State().Card().keyDirectory = IsKeyDirectoryCardAtr(a, n);
    if (slot.State().Card().keyDirectory) {
        slot.SetUserPinRef(kKeyDirectoryCard.userPinRef);
        card.OpenLogicalChannel();
        card.SetCla(kKeyDirectoryCard.cla);
        card.SetPinFieldLength(kKeyDirectoryCard.pinFieldLength);
        card.SetPinPadByte(kKeyDirectoryCard.pinPadByte);
    }

    const std::uint8_t hwMajor = GetAtrHardwareMajor(a, n), hwMinor = GetAtrHardwareMinor(a, n);
    std::uint8_t fwMajor = GetAtrFirmwareMajor(a, n), fwMinor = GetAtrFirmwareMinor(a, n);
    if (fwMajor != kZema3Major && fwMajor != kZema4Major) {
        fwMajor = zema3 ? kZema3Major : zema4 ? kZema4Major : kUnknownMajor;
        fwMinor = 0;
    }
    if (!zema3 && !zema4) {
        SetEmptyTokenInfo(slot);
        slot.SetTokenPresent(true);
        slot.SetTokenRecognized(false);
        return true;
    }
    slot.SetTokenRecognized(true);

    std::vector<std::uint8_t> vendor;
    slotManufacturer_.clear();
    if (card.GetReaderVendorName(vendor) == plat::SCARD_S_SUCCESS) {
        const std::size_t length =
            strnlen(reinterpret_cast<const char*>(vendor.data()), std::min(vendor.size(), kManufacturerLength));
        slotManufacturer_.assign(reinterpret_cast<const char*>(vendor.data()), length);
    }
    const std::uint16_t hardware = Version(hwMajor, hwMinor), firmware = Version(fwMajor, fwMinor);
    slot.SetSlotInfo(slot.GetReaderName().c_str(), slotManufacturer_.c_str(), kSlotFlagsPresent, hardware, firmware);

    std::uint32_t totalMemory = 0, freeMemory = 0;
    if (card.GetTotalMemory(totalMemory) != plat::SCARD_S_SUCCESS) totalMemory = 0;
    if (card.GetFreeMemory(freeMemory) != plat::SCARD_S_SUCCESS) freeMemory = 0;

    std::string identification;
    const std::uint16_t identificationFile =
        slot.State().Card().keyDirectory ? kKeyDirectoryCard.identificationFile : kIdentificationFile;
    if (card.ReadSerialNumberString(identification, identificationFile) != plat::SCARD_S_SUCCESS) {
        SetEmptyTokenInfo(slot);
        return false;
    }
    const std::string serial =
        identification.size() > kSerialStart ? identification.substr(kSerialStart, kSerialLength) : std::string();

    CK_FLAGS pinFlags = 0;
    const std::vector<std::uint8_t>& aid = slot.GetSlotAid();
    if (card.GetPinStatus(aid.data(), static_cast<std::uint32_t>(aid.size()), slot.GetUserPinRef(), pinFlags) !=
        plat::SCARD_S_SUCCESS) {
        SetEmptyTokenInfo(slot);
        return false;
    }

    const char* model = ModelText(slot, serial);
    TokenSlot::TokenInfoFields token;
    token.label = identification.c_str();
    token.manufacturer = kManufacturer;
    token.model = model;
    token.serialNumber = serial.c_str();
    token.flags = pinFlags;
    token.maxSessionCount = kUnlimited;
    token.maxRwSessionCount = kUnlimited;
    token.maxPinLen = kMaxPinLength;
    token.minPinLen = kMinPinLength;
    token.totalPublicMemory = token.totalPrivateMemory = totalMemory;
    token.freePublicMemory = token.freePrivateMemory = freeMemory;
    token.hardwareVersion = hardware;
    token.firmwareVersion = firmware;
    slot.SetTokenInfo(token);
    return true;
}

ZEMA_Card& TokenDetector::BeginDetection(TokenSlot& slot) {
    ClearSlotInfo(slot);
    slot.Reset();
    slot.State().Card() = CardTypeFlags();
    slotManufacturer_.clear();
    ReaderSettings settings;
    settings.pinPad = RegistryConfig::IsPinPadEnabled();
    settings.paceCan = RegistryConfig::GetPaceCan();
    // A detection again after one that PC/SC failed in passing, with the
    // same card in the reader: the card is reset first. The service may hold
    // a stale picture of the card (the answer-to-reset of one it replaced
    // unnoticed) until the card is powered anew.
    const bool retry = slot.Retry().IsPlanned();
    slot.SetCardObject(std::make_unique<ZEMA_Card>(slot.GetReaderName().c_str(), settings));
    ZEMA_Card& card = *slot.CardObject();
    if (retry && card.IsConnected() && !ReaderChangeMatters(true, slot.GetReaderState(), card.GetStateBeforeConnect()))
        card.ResetCard();
    card.BeginTransaction();
    return card;
}

void TokenDetector::EndDetection(TokenSlot& slot) {
    if (TokenStillPresent(slot)) slot.CardObject()->EndTransaction();
}

bool TokenDetector::RecognizeOrEnd(TokenSlot& slot, ZEMA_Card& card) {
    const bool recognized = RecognizeToken(slot);
    slot.State().Card().notRecognized = !recognized;
    if (recognized && !card.IsConnected()) SetEmptyTokenInfo(slot);
    if (recognized && card.IsConnected()) return true;
    card.EndTransaction();
    return false;
}

void TokenDetector::DetectPorvidToken(TokenSlot& slot) {
    ZEMA_Card& card = BeginDetection(slot);
    if (card.MatchesEccAtr2()) {
        slot.State().Card().eccCard = true;
    } else if (card.MatchesEccAtr1()) {
        slot.State().Card().eccCard = true;
        slot.State().Card().eccVariant = true;
    }
    slot.SetUserPinRef(slot.State().Card().eccCard ? 3 : 0);
    slot.SetSoPinRef(slot.State().Card().eccCard ? 4 : 1);
    slot.State().Card().zema4 = card.IsZema4Card();
    slot.State().Card().shortZema3Atr = card.MatchesZema3ShortAtr();

    if (!RecognizeOrEnd(slot, card)) return;
    if (slot.IsTokenRecognized()) {
        AddVendorInfoObject(slot);
        if (slot.State().Card().eccCard) {
            slot.State().AddMechanisms(EcMechanisms(201, 521, false, true));
        } else if (slot.State().Card().keyDirectory) {
            slot.State().AddMechanisms(KeyDirectoryCardMechanisms());
        } else if (slot.State().Card().zema4) {
            slot.State().AddMechanisms(RsaMechanisms(1024, 3072, true));
            slot.State().AddMechanisms(EcMechanisms(256, 512, true, false));
        } else {
            slot.State().AddMechanisms(RsaMechanisms(1024, 2048, true));
        }
        LoadTokenObjects(slot);
    }
    EndDetection(slot);
}

void TokenDetector::DetectRvxToken(TokenSlot& slot) {
    ZEMA_Card& card = BeginDetection(slot);
    slot.State().Card().eccCard = false;
    slot.SetUserPinRef(3);
    slot.SetSoPinRef(4);
    slot.SetMultiApplication(true);
    slot.State().Card().zema4 = true;
    slot.State().Card().shortZema3Atr = card.MatchesZema3ShortAtr();

    if (!RecognizeOrEnd(slot, card)) return;
    std::vector<std::uint8_t> efDir(1024);
    efDir.resize(card.ReadEfDir(efDir.data(), static_cast<std::uint32_t>(efDir.size())));
    if (slot.IsTokenRecognized() && card.IsZema4Card()) {
        AddVendorInfoObject(slot);
        if (FindBytes(efDir.data(), efDir.size(), kPorvidApplication.bytes, kPorvidApplication.length)) {
            slot.State().AddMechanisms(RsaMechanisms(1024, 3072, false));
            slot.State().AddMechanisms(EcMechanisms(256, 512, false, slot.State().Card().eccCard));
            LoadTokenObjects(slot, &efDir);
        }
    }
    EndDetection(slot);
}

void TokenDetector::DetectVemoToken(TokenSlot& slot) {
    BeginDetection(slot);
    LoadVemoProfile(slot);
    EndDetection(slot);
}

void TokenDetector::DetectToken(TokenSlot& slot) {
    switch (slot.GetSlotKind()) {
        case SlotKind::Vemo:
            DetectVemoToken(slot);
            break;
        case SlotKind::Rvx:
            DetectRvxToken(slot);
            break;
        case SlotKind::Porvid:
            DetectPorvidToken(slot);
            break;
    }
    // What later looks at the reader compare with: the reader as this
    // detection found it before connecting, and whether it connected. A card
    // that cannot be used is therefore detected again only when the reader
    // shows something new, not at every call; one that PC/SC failed to reach
    // for a passing reason is also detected again a moment later.
    const ZEMA_Card* card = slot.CardObject();
    const plat::DWORD seen = card != nullptr ? card->GetStateBeforeConnect() : 0;
    slot.RecordDetection(seen, card != nullptr && card->IsConnected(), FailedInPassing(slot, seen));
}

// A detection that a passing PC/SC failure kept from reading the card its
// reader showed: the reader showed a card it could use (present, neither mute
// nor held exclusively by another application), the detection ended without
// a token it recognised, and PC/SC itself failed on the way (a card being
// inserted, swapped, reset or powered). A card that answered, even with
// refusals, or that the reader shows as unusable, is not tried again until
// its reader changes.
bool TokenDetector::FailedInPassing(const TokenSlot& slot, plat::DWORD seen) {
    const ZEMA_Card* card = slot.CardObject();
    constexpr plat::DWORD kUnusable = plat::SCARD_STATE_EMPTY | plat::SCARD_STATE_MUTE | plat::SCARD_STATE_EXCLUSIVE;
    const bool cardShown = (seen & plat::SCARD_STATE_PRESENT) != 0 && (seen & kUnusable) == 0;
    const bool tokenRead = slot.IsTokenPresent() && !slot.State().Card().notRecognized;
    return card != nullptr && cardShown && !tokenRead && card->HadTransportFault();
}
