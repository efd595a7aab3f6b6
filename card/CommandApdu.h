// The one layout of ISO/IEC 7816-4 command APDUs for every card command:
// header CLA INS P1 P2, then Lc and data, then Le, in short or extended form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Builds a command APDU from its header, the command data (none when data is
// null or length 0) and the expected-length request.
//
// Without data: case 1 (4 bytes), or case 2 with the low byte of le as Le
// (00 asks for 256). An le above 256 takes the extended Le 00 hi lo.
// With data: extended when length > 128, le > 128 or forceExtended, short
// otherwise; case 3 without Le, case 4 with Le 00 (short) or 00 00 (extended),
// which asks for the card's maximum; le only chooses the form there.
// le is taken as a 16-bit value. Data longer than 65,535 bytes cannot be
// sent: the result is empty, which the transport refuses.
std::vector<std::uint8_t> BuildCommandApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                           std::uint8_t p2, std::uint32_t le,
                                           const std::uint8_t* data, std::uint32_t length,
                                           bool hasLe, bool forceExtended);

// Cases 1 and 3.
std::vector<std::uint8_t> BuildCommandApduNoLe(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                               std::uint8_t p2, const std::uint8_t* data,
                                               std::uint32_t length);

// Cases 2 and 4.
std::vector<std::uint8_t> BuildCommandApduWithLe(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                                                 std::uint8_t p2, std::uint32_t le,
                                                 const std::uint8_t* data, std::uint32_t length);

// Whether a command APDU asks for response data (cases 2 and 4, short or
// extended), read from its bytes within length. A command of cases 1 and 3
// asks for none; bytes that match no case count as asking, so that they are
// not judged by this.
bool CommandAsksForData(const std::uint8_t* apdu, std::size_t length);
