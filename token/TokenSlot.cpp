#include "token/TokenSlot.h"

#include <cstring>

#include "card/ReaderState.h"
#include "card/ZEMA_Card.h"

void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text) {
    std::memset(field, ' ', size);
    if (text == nullptr) return;
    std::size_t length = strnlen(text, size);
    std::memcpy(field, text, length);
}

TokenSlot::TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName)
    : profile_(profile),
      slotId_(slotId),
      readerName_(readerName),
      userPinRef_(profile.userPinRef),
      soPinRef_(profile.soPinRef),
      multiApplication_(profile.severalApplications),
      deviceAuthentication_(profile.deviceAuthAfterLogin),
      slotAid_(profile.slotAid, profile.slotAid + profile.slotAidLength),
      sessions_(slotId) {
    std::memset(&slotInfo_, 0, sizeof slotInfo_);
    std::memset(&tokenInfo_, 0, sizeof tokenInfo_);
    SetSlotInfo(readerName_.c_str(), nullptr, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT, 0, 0);
}

TokenSlot::~TokenSlot() { Reset(); }

void TokenSlot::Reset() {
    card_.reset();
    state_.Clear();
    sessions_.Clear();
    ecdsaKeys_.Clear();
}

void TokenSlot::RecordDetection(plat::DWORD readerState, bool cardConnected, bool unsettled) {
    // The same card as the detection before: no insertion or removal since.
    const bool sameCard = !ReaderChangeMatters(true, readerState_, readerState);
    retry_.Record(unsettled, sameCard, DetectionRetry::Now());
    readerState_ = readerState;
    cardSeen_ = cardConnected;
    ++detections_;
}

void TokenSlot::SetSlotAid(const std::uint8_t* aid, std::size_t length) {
    slotAid_.assign(aid, aid + (aid != nullptr ? length : 0));
}

void TokenSlot::SetCardObject(std::unique_ptr<ZEMA_Card> card) {
    card_ = std::move(card);
    if (card_ != nullptr) card_->SetResetHandler([this] { CardResetElsewhere(); });
}

std::unique_ptr<ZEMA_Card> TokenSlot::ReleaseCardObject() {
    if (card_ != nullptr) card_->SetResetHandler(nullptr);
    return std::move(card_);
}

// Nothing to cancel: a card object never waits in PC/SC for a reader change
// (its state queries do not block), and finalisation calls this without the
// API mutex, while the monitor may be replacing the card object. Touching the
// card object here would race with that; the monitor's own wait is cancelled
// through its context instead.
void TokenSlot::CancelCardOperation() {}
