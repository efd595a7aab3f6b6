// The slot and token information, the token's live PIN flags and the card's
// key-generation value.
#include <cstring>
#include <vector>

#include "card/PinStatus.h"
#include "card/ZEMA_Card.h"
#include "objects/EcCurves.h"
#include "settings/RegistryConfig.h"
#include "token/TokenSlot.h"

namespace {

void SetVersion(CK_VERSION& version, std::uint16_t value) {
    version.major = static_cast<CK_BYTE>(value & 0xFF);
    version.minor = static_cast<CK_BYTE>(value >> 8);
}

// XORed with the first seven bytes of the generation file, gives the file's
// eighth byte: it tells a generation file written for this module from
// other data in that place. "ZEMA".
const std::uint8_t kGenerationCheck[4] = {0x5A, 0x45, 0x4D, 0x41};
constexpr std::uint16_t kGenerationDf = 0xDF09;
constexpr std::uint16_t kGenerationFile = 0x8045;
constexpr std::size_t kGenerationFileLength = 8;
constexpr std::size_t kGenerationAt = 6;

// Eight bytes whose last seals the first seven with the check value.
bool Sealed(const std::vector<std::uint8_t>& file) {
    if (file.size() != kGenerationFileLength) return false;
    std::uint8_t check = 0;
    for (std::uint8_t b : kGenerationCheck) check ^= b;
    for (std::size_t i = 0; i + 1 < kGenerationFileLength; ++i) check ^= file[i];
    return check == file[kGenerationFileLength - 1];
}

}  // namespace

void TokenSlot::SetSlotInfo(const char* description, const char* manufacturer, CK_FLAGS flags,
                            std::uint16_t hardwareVersion, std::uint16_t firmwareVersion) {
    PadField(slotInfo_.slotDescription, sizeof slotInfo_.slotDescription, description);
    PadField(slotInfo_.manufacturerID, sizeof slotInfo_.manufacturerID, manufacturer);
    slotInfo_.flags = flags;
    SetVersion(slotInfo_.hardwareVersion, hardwareVersion);
    SetVersion(slotInfo_.firmwareVersion, firmwareVersion);
}

CK_RV TokenSlot::GetSlotInfo(CK_SLOT_INFO* info) const {
    *info = slotInfo_;
    return CKR_OK;
}

void TokenSlot::SetTokenInfo(const TokenInfoFields& f) {
    PadField(tokenInfo_.label, sizeof tokenInfo_.label, f.label);
    PadField(tokenInfo_.manufacturerID, sizeof tokenInfo_.manufacturerID, f.manufacturer);
    PadField(tokenInfo_.model, sizeof tokenInfo_.model, f.model);
    PadField(tokenInfo_.serialNumber, sizeof tokenInfo_.serialNumber, f.serialNumber);
    std::memset(tokenInfo_.utcTime, ' ', sizeof tokenInfo_.utcTime);
    if (f.utcTime != nullptr) std::memcpy(tokenInfo_.utcTime, f.utcTime, sizeof tokenInfo_.utcTime);
    tokenInfo_.flags = f.flags;
    tokenInfo_.ulMaxSessionCount = f.maxSessionCount;
    tokenInfo_.ulSessionCount = f.sessionCount;
    tokenInfo_.ulMaxRwSessionCount = f.maxRwSessionCount;
    tokenInfo_.ulRwSessionCount = f.rwSessionCount;
    tokenInfo_.ulMaxPinLen = f.maxPinLen;
    tokenInfo_.ulMinPinLen = f.minPinLen;
    tokenInfo_.ulTotalPublicMemory = f.totalPublicMemory;
    tokenInfo_.ulFreePublicMemory = f.freePublicMemory;
    tokenInfo_.ulTotalPrivateMemory = f.totalPrivateMemory;
    tokenInfo_.ulFreePrivateMemory = f.freePrivateMemory;
    SetVersion(tokenInfo_.hardwareVersion, f.hardwareVersion);
    SetVersion(tokenInfo_.firmwareVersion, f.firmwareVersion);
}

void TokenSlot::SetTokenModel(const char* model) { PadField(tokenInfo_.model, sizeof tokenInfo_.model, model); }

CK_RV TokenSlot::GetTokenInfo(CK_TOKEN_INFO* info) {
    std::memcpy(info->label, tokenInfo_.label, sizeof info->label);
    std::memcpy(info->manufacturerID, tokenInfo_.manufacturerID, sizeof info->manufacturerID);
    std::memcpy(info->model, tokenInfo_.model, sizeof info->model);
    std::memcpy(info->serialNumber, tokenInfo_.serialNumber, sizeof info->serialNumber);
    std::memcpy(info->utcTime, tokenInfo_.utcTime, sizeof info->utcTime);

    CK_FLAGS flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
    // The card object asks the reader only when PIN-pad use is on.
    if (card_ != nullptr && card_->HasPinPad() && !state_.Card().keyDirectory)
        flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    if (RegistryConfig::IsReadOnly()) flags |= CKF_WRITE_PROTECTED;
    info->flags = flags | GetPinStatusFlags();

    info->ulMaxSessionCount = sessions_.RoSessionLimit();
    info->ulSessionCount = sessions_.RoSessionCount() + sessions_.RwSessionCount();
    info->ulMaxRwSessionCount = sessions_.RwSessionLimit();
    info->ulRwSessionCount = sessions_.RwSessionCount();
    info->ulMaxPinLen = tokenInfo_.ulMaxPinLen;
    info->ulMinPinLen = tokenInfo_.ulMinPinLen;
    info->ulTotalPublicMemory = tokenInfo_.ulTotalPublicMemory;
    info->ulFreePublicMemory = tokenInfo_.ulFreePublicMemory;
    info->ulTotalPrivateMemory = tokenInfo_.ulTotalPrivateMemory;
    info->ulFreePrivateMemory = tokenInfo_.ulFreePrivateMemory;
    info->hardwareVersion = tokenInfo_.hardwareVersion;
    info->firmwareVersion = tokenInfo_.firmwareVersion;
    return CKR_OK;
}

CK_FLAGS TokenSlot::GetPinStatusFlags() {
    if (card_ == nullptr) return PinStatusOfFailedQuery().user | PinStatusOfFailedQuery().so;
    if (!multiApplication_ && !sessions_.IsAnyoneLoggedIn() &&
        !card_->Succeeded(card_->SelectApplication(slotAid_.data(), static_cast<std::uint32_t>(slotAid_.size()))))
        return 0;
    const auto query = [this](std::uint8_t pinRef) {
        return card_->VerifyStatus(pinRef) == plat::SCARD_S_SUCCESS ? PinStatusOf(card_->GetStatusWord())
                                                                     : PinStatusOfFailedQuery();
    };
    const auto userState = query(userPinRef_);
    // A card whose user and SO PIN are one (the key-directory card) answers
    // the second, identical query as the first: it is not asked twice.
    const auto soState = soPinRef_ == userPinRef_ ? userState : query(soPinRef_);
    return userState.user | soState.so;
}

std::uint8_t TokenSlot::ReadCardGeneration() {
    if (card_ == nullptr) return kGenerationUntold;
    ZEMA_Card& card = *card_;
    if (!card.Succeeded(card.SelectMasterFile())) return kGenerationUntold;
    for (const bool df : {true, false}) {
        const plat::LONG rv = df ? card.SelectDF(kGenerationDf) : card.SelectEF(kGenerationFile);
        switch (card.PresenceOf(rv)) {
            case ZEMA_Card::Presence::There:
                continue;
            case ZEMA_Card::Presence::Missing:
                return kNoGenerationFile;
            case ZEMA_Card::Presence::Unknown:
                return kGenerationUntold;
        }
    }
    if (!card.Succeeded(card.ReadBinary(0))) return kGenerationUntold;
    const std::vector<std::uint8_t> first = card.Response();
    if (Sealed(first)) return first[kGenerationAt];
    // Bytes that are no sealed file are the file's only when the card gives
    // them again: an answer garbled on its way is not taken for the card's
    // word that it has no sound file.
    if (!card.Succeeded(card.ReadBinary(0))) return kGenerationUntold;
    const std::vector<std::uint8_t>& second = card.Response();
    if (Sealed(second)) return second[kGenerationAt];
    return second == first ? kNoGenerationFile : kGenerationUntold;
}

std::uint8_t TokenSlot::ClassifyCurve(const std::uint8_t* parameters, std::size_t length) {
    return ::ClassifyCurve(parameters, static_cast<std::uint32_t>(length));
}
