// The card-write primitives of the key-import routes (KeyImportCardWrites.h).
#include "token/writing/KeyImportCardWrites.h"

namespace key_import {

// Only out-of-memory becomes CKR_DEVICE_MEMORY; every other card status becomes
// CKR_FUNCTION_FAILED.
CK_RV WriteFailure(plat::LONG rv) { return rv == plat::SCARD_E_NO_MEMORY ? CKR_DEVICE_MEMORY : CKR_FUNCTION_FAILED; }

// Selects the EF, then writes one zero byte into records first up to first + count - 1, stopping
// at the first refusal; count 0 only selects.
bool ClearRecordOf(ZEMA_Card& card, std::uint16_t fid, std::uint8_t first, unsigned count) {
    static const std::uint8_t kCleared[] = {0x00};
    if (!card.Succeeded(card.SelectEF(fid))) return false;
    for (unsigned i = 0; i < count; ++i)
        if (!card.Succeeded(card.UpdateRecord(static_cast<std::uint8_t>(first + i), kCleared, sizeof kCleared)))
            return false;
    return true;
}

}  // namespace key_import
