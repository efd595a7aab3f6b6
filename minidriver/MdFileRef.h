// Where a file lives on the card: its file identifier in an application
// and, for a record file, the record that holds the data.
#pragma once

#include <cstdint>

#include "platform/Pcsc.h"

// Writes the FCP template of a new file of size bytes into buffer; length is
// in/out (capacity in, template length out).
using MdFcpBuilder = plat::LONG (*)(std::uint16_t fid, std::uint16_t size, std::uint8_t* buffer,
                                    plat::DWORD* length);

struct MdFileRef {
    std::uint16_t fid = 0;
    std::uint8_t aid[24] = {};
    std::uint8_t aidLength = 0;
    // No records: a transparent file (READ / UPDATE BINARY). Otherwise a
    // record file whose data live in the first record listed.
    std::uint8_t records[6] = {};
    std::uint8_t recordCount = 0;
    // 1 refuses writing.
    std::uint8_t readOnly = 0;
    // 1: a write deletes the file and creates it anew, sized for the data,
    // with the FCP template that fcpBuilder writes.
    std::uint8_t recreate = 0;
    MdFcpBuilder fcpBuilder = nullptr;
};
