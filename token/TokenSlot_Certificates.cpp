// Certificates written to the card: into a known CA place, or into a key
// pair's certificate slot.
#include "token/TokenSlot.h"

CK_RV TokenSlot::WriteCaCertificate(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&,
                                    CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV TokenSlot::WritePairCertificate(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&,
                                      CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
