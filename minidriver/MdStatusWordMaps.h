// The status-word maps of the minidriver card object, one per command
// family. A map runs only after an exchange succeeded; a status word it does
// not name (9000 among them) gives 0, so a caller that needs success also
// tests the status word for 9000.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

enum class MdSwMap {
    List,         // L: the proprietary memory and list queries (80 AA)
    Select,       // S: SELECT
    Read,         // R: READ BINARY, READ RECORD
    ReadAt,       // RA: READ RECORD with an offset object (B3)
    Update,       // U: UPDATE BINARY
    Write,        // W: UPDATE RECORD, CREATE FILE, DELETE FILE
    WriteAt,      // WA: UPDATE RECORD with an offset object (DD)
};

plat::LONG MdMapStatusWord(MdSwMap map, std::uint16_t sw);
