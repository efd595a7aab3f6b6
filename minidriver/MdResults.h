// The results of the minidriver stack besides 0 and the PC/SC codes: the
// Win32 and COM codes that a card minidriver answers with.
#pragma once

#include "platform/Pcsc.h"

// A file to be created exists already (ERROR_FILE_EXISTS).
constexpr plat::LONG kMdErrorFileExists = 80;
// A value of the wrong type or size, such as a file size field that is not
// two bytes long (ERROR_INVALID_DATATYPE).
constexpr plat::LONG kMdErrorInvalidDataType = 1804;
// An operation the stack does not offer (E_NOTIMPL).
constexpr plat::LONG kMdNotImplemented = plat::ScardCode(0x80004001);

// The status word of a command that the card carried out.
constexpr std::uint16_t kMdSwSuccess = 0x9000;
