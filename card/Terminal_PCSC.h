// The card terminal over PC/SC. The static helpers need no card object: each
// works on a temporary system-scope context of its own, except the wait that
// is given a context to block on.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

class Terminal_PCSC {
public:
    // Reader listing: a null buffer asks for the size of the multi-string.
    // On any failure the length is set to 0. Returns the PC/SC code.
    static plat::LONG ListReaders(char* buffer, plat::DWORD* length);
    static std::uint32_t CountReaders();
    // True when PC/SC lists a reader of exactly this name.
    static bool IsReaderListed(const char* name);
    // True when the listed reader holds a card that is neither absent nor
    // mute. A reader whose state cannot be read holds no card.
    static bool IsCardInReader(const char* name);
    static plat::LONG WaitForStatusChange(plat::SCARD_READERSTATEA* states, plat::DWORD count,
                                          plat::DWORD timeout);
    static plat::LONG WaitForStatusChangeIn(plat::SCARD_READERSTATEA* states, plat::DWORD count,
                                            plat::DWORD timeout, plat::SCARDCONTEXT context);
    // A new system-scope context that the caller keeps and releases; 0 when none.
    static plat::SCARDCONTEXT EstablishSystemContext();
};
