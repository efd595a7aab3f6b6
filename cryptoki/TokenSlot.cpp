#include "cryptoki/TokenSlot.h"

#include <cstring>

void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text) {
    std::memset(field, ' ', size);
    if (text == nullptr) return;
    std::size_t length = strnlen(text, size);
    std::memcpy(field, text, length);
}

TokenSlot::TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName)
    : profile_(profile), slotId_(slotId), readerName_(readerName) {
    std::memset(&slotInfo_, 0, sizeof slotInfo_);
    SetSlotInfo(readerName_.c_str(), nullptr, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT, 0, 0);
}

TokenSlot::~TokenSlot() { Reset(); }

void TokenSlot::Reset() {}

bool TokenSlot::HasSession(CK_SESSION_HANDLE) const { return false; }

void TokenSlot::SetSlotInfo(const char* description, const char* manufacturer, CK_FLAGS flags,
                            std::uint16_t hardwareVersion, std::uint16_t firmwareVersion) {
    PadField(slotInfo_.slotDescription, sizeof slotInfo_.slotDescription, description);
    PadField(slotInfo_.manufacturerID, sizeof slotInfo_.manufacturerID, manufacturer);
    slotInfo_.flags = flags;
    slotInfo_.hardwareVersion.major = static_cast<CK_BYTE>(hardwareVersion & 0xFF);
    slotInfo_.hardwareVersion.minor = static_cast<CK_BYTE>(hardwareVersion >> 8);
    slotInfo_.firmwareVersion.major = static_cast<CK_BYTE>(firmwareVersion & 0xFF);
    slotInfo_.firmwareVersion.minor = static_cast<CK_BYTE>(firmwareVersion >> 8);
}

void TokenSlot::GetSlotInfo(CK_SLOT_INFO* info) const { *info = slotInfo_; }

void TokenSlot::CancelCardOperation() {}
