// The fields of the token information that detection sets
// (TokenSlot::SetTokenInfo).
#pragma once

#include <cstdint>

#include "cryptoki/pkcs11.h"

struct TokenInfoFields {
    const char* label = nullptr;
    const char* manufacturer = nullptr;
    const char* model = nullptr;
    const char* serialNumber = nullptr;
    CK_FLAGS flags = 0;
    CK_ULONG maxSessionCount = 0, sessionCount = 0, maxRwSessionCount = 0, rwSessionCount = 0;
    CK_ULONG maxPinLen = 0, minPinLen = 0;
    CK_ULONG totalPublicMemory = 0, freePublicMemory = 0, totalPrivateMemory = 0, freePrivateMemory = 0;
    std::uint16_t hardwareVersion = 0, firmwareVersion = 0;
    const char* utcTime = nullptr;  // 16 characters when given
};
