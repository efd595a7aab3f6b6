// The results of the minidriver stack besides 0 and the PC/SC codes: the
// Win32 and COM codes that a card minidriver answers with.
#pragma once

#include <cstdint>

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

// A command's result judged in full: its code when it failed, 0 only for
// 9000, SCARD_F_UNKNOWN_ERROR for a refusal that no status-word map names.
// The status word is taken by reference, so that MdJudged(Command(&sw), sw)
// reads it after the command ran.
constexpr plat::LONG MdJudged(plat::LONG rv, const std::uint16_t& sw) {
    return rv != plat::SCARD_S_SUCCESS ? rv : sw == kMdSwSuccess ? plat::SCARD_S_SUCCESS : plat::SCARD_F_UNKNOWN_ERROR;
}

// What a container updater's operation came to.
enum class MdOutcome {
    Done,     // the files now hold what the operation keeps in them
    Skipped,  // nothing to keep here: a label of no container, a key the
              // store does not list, a card or directory without the files
    Failed,   // the card refused or failed a step, or holds what cannot be
              // kept in step: the files may be part-way
};
