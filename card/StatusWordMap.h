// The status-word maps of the card command families: for the status words a
// family names, the PC/SC code its command reports and whether the response
// data stays. A map runs only after an exchange succeeded; a word it does not
// name (9000 among them) gives 0 and leaves the data.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

enum class SwFamily {
    List,      // the proprietary list and memory commands
    Select,    // SELECT, the proprietary key-data command, GENERATE ASYMMETRIC KEY PAIR
    Pin,       // VERIFY with data, CHANGE REFERENCE DATA, RESET RETRY COUNTER
    Read,      // READ BINARY
    Update,    // UPDATE BINARY
    Record,    // READ RECORD
    Search,    // SEARCH RECORD
    Write,     // UPDATE RECORD in both forms
    Append,    // APPEND RECORD
    Activate,  // ACTIVATE FILE
};

struct SwMapping {
    plat::LONG result = 0;
    bool keepData = true;
};

// The mapping of sw in the family's map; {0, true} for a word it does not name.
SwMapping MapStatusWord(SwFamily family, std::uint16_t sw);
