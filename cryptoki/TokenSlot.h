// One PKCS#11 slot and the token in it. Made once per reader when the module
// object is built; its token part is cleared and rebuilt by every token
// detection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cryptoki/Edition.h"
#include "cryptoki/pkcs11.h"

class TokenSlot {
public:
    TokenSlot(const EditionProfile& profile, CK_SLOT_ID slotId, const std::string& readerName);
    TokenSlot(const TokenSlot&) = delete;
    TokenSlot& operator=(const TokenSlot&) = delete;
    ~TokenSlot();

    // Clears the token part: card object, stores, mechanisms, sessions and the
    // objects and profiles of the token.
    void Reset();

    CK_SLOT_ID GetSlotId() const { return slotId_; }
    const std::string& GetReaderName() const { return readerName_; }
    bool HasReaderName(const std::string& name) const { return readerName_ == name; }
    bool IsTokenPresent() const { return tokenPresent_; }
    bool IsTokenRecognized() const { return tokenRecognized_; }
    void SetTokenPresent(bool present) { tokenPresent_ = present; }
    void SetTokenRecognized(bool recognized) { tokenRecognized_ = recognized; }
    // Whether the latest detection found a card in the reader; what card
    // presence is compared with to notice a change.
    bool IsCardSeen() const { return cardSeen_; }
    void SetCardSeen(bool seen) { cardSeen_ = seen; }
    const EditionProfile& GetProfile() const { return profile_; }

    // Whether a session of this slot, open or closed, has this handle.
    bool HasSession(CK_SESSION_HANDLE handle) const;

    // Text fields are padded with blanks and cut to their field; versions
    // take the major number from the low byte and the minor from the next.
    void SetSlotInfo(const char* description, const char* manufacturer, CK_FLAGS flags,
                     std::uint16_t hardwareVersion, std::uint16_t firmwareVersion);
    void GetSlotInfo(CK_SLOT_INFO* info) const;

    // Cancels PC/SC calls outstanding on the card object's context.
    void CancelCardOperation();

private:
    const EditionProfile& profile_;
    CK_SLOT_ID slotId_;
    std::string readerName_;
    bool tokenPresent_ = false;
    bool tokenRecognized_ = false;
    bool cardSeen_ = false;
    CK_SLOT_INFO slotInfo_;
};

// Copies text into a fixed field padded with blanks, without a NUL; text
// longer than the field is cut.
void PadField(CK_UTF8CHAR* field, std::size_t size, const char* text);
