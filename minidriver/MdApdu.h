// The minidriver stack's command builder and the one file-control-parameter
// reader it needs.
//
// MdBuildApdu writes CLA INS P1 P2 [Lc data] [Le] into the caller's buffer.
// Data count only with a data pointer and Lc > 0. The extended form is taken
// above 128 (not 255): with data when forced or Lc > 128, and then also when
// an Le follows and Le > 128; without data when forced or Le > 128. With data
// the Le field asks for the most (00, or 00 00 extended) whatever Le is;
// without data it carries Le (its low byte, or 00 Le-high Le-low extended).
// length is in/out: the capacity in (below 1,024 the builder refuses), the
// APDU's length out, 0 when it was not written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "card/BerTlv.h"
#include "platform/Pcsc.h"

bool MdBuildApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                 bool hasLe, const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out,
                 std::uint32_t& length, bool forceExtended);

// Case 1: no data, no Le.
bool MdBuildCase1Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint8_t* out,
                      std::uint32_t& length);
// Case 2: Le only; the Ext form is always extended.
bool MdBuildCase2Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                      std::uint8_t* out, std::uint32_t& length);
bool MdBuildCase2ExtApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                         std::uint8_t* out, std::uint32_t& length);
// Case 3: data only; the Ext form is always extended.
bool MdBuildCase3Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                      const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out, std::uint32_t& length);
bool MdBuildCase3ExtApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                         const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out, std::uint32_t& length);
// Case 4: data and Le.
bool MdBuildCase4Apdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                      const std::uint8_t* data, std::uint32_t lc, std::uint32_t le, std::uint8_t* out,
                      std::uint32_t& length);
// Any case, never forced extended.
bool MdBuildApduNoForce(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, std::uint32_t le,
                        bool hasLe, const std::uint8_t* data, std::uint32_t lc, std::uint8_t* out,
                        std::uint32_t& length);

// What the file control parameters of a selected file say of it.
struct MdFcpFields {
    std::uint16_t size = 0;
    std::uint8_t sizeLength = 0;  // the bytes of tag 80: 1 or 2, 0 without it
    bool hasFid = false;
    std::uint16_t fid = 0;
};

// The FCP template that SELECT answers, read whole: tag 62 with a length
// field of one byte or 81 xx, filling the answer; each element in it a
// one-byte tag with a one-byte length, inside the template. The first tag 80
// (the size) must hold one or two bytes, high first, and tag 83 (the file
// identifier) two. False for anything else: no FCP.
bool MdReadFcp(const std::uint8_t* bytes, std::size_t length, MdFcpFields& fields);

// The file size from an FCP template, which MdReadFcp must accept with a
// tag 80 of two bytes. 0, or kMdErrorInvalidDataType (the size is then
// untouched).
plat::LONG MdFcpFileSize(const BerTlv& fcp, std::uint16_t& size);
