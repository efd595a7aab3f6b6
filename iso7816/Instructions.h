// The instruction bytes of the card commands, and the record and offset
// conventions that several command families share. Both card objects (the
// card layer's and the minidriver stack's) build their commands with them.
#pragma once

#include <cstdint>

namespace ins {

constexpr std::uint8_t INS_VERIFY = 0x20;
constexpr std::uint8_t INS_MANAGE_SECURITY_ENVIRONMENT = 0x22;
constexpr std::uint8_t INS_CHANGE_REFERENCE_DATA = 0x24;
constexpr std::uint8_t INS_PERFORM_SECURITY_OPERATION = 0x2A;
constexpr std::uint8_t INS_RESET_RETRY_COUNTER = 0x2C;
constexpr std::uint8_t INS_ACTIVATE_FILE = 0x44;
constexpr std::uint8_t INS_GENERATE_KEY_PAIR = 0x47;
constexpr std::uint8_t INS_PUT_KEY_DATA = 0x54;  // proprietary class
constexpr std::uint8_t INS_MANAGE_CHANNEL = 0x70;
constexpr std::uint8_t INS_EXTERNAL_AUTHENTICATE = 0x82;
constexpr std::uint8_t INS_GET_CHALLENGE = 0x84;
constexpr std::uint8_t INS_INTERNAL_AUTHENTICATE = 0x88;
constexpr std::uint8_t INS_SEARCH_RECORD = 0xA2;
constexpr std::uint8_t INS_SELECT = 0xA4;
constexpr std::uint8_t INS_LIST = 0xAA;  // proprietary class: file list, memory
constexpr std::uint8_t INS_READ_BINARY = 0xB0;
constexpr std::uint8_t INS_READ_RECORD = 0xB2;
constexpr std::uint8_t INS_READ_RECORD_ODD = 0xB3;
constexpr std::uint8_t INS_UPDATE_BINARY = 0xD6;
constexpr std::uint8_t INS_UPDATE_RECORD = 0xDC;
constexpr std::uint8_t INS_UPDATE_RECORD_ODD = 0xDD;
constexpr std::uint8_t INS_CREATE_FILE = 0xE0;
constexpr std::uint8_t INS_APPEND_RECORD = 0xE2;
constexpr std::uint8_t INS_DELETE_FILE = 0xE4;

// The class bit of the proprietary commands.
constexpr std::uint8_t kProprietaryClass = 0x80;

// P2 of record commands: the record named by P1.
constexpr std::uint8_t kRecordByNumber = 0x04;
// The odd record instructions carry an offset in DO 54 and answer, or take,
// the record's data in DO 53.
constexpr std::uint8_t TAG_OFFSET = 0x54;
constexpr std::uint8_t TAG_RECORD_DATA = 0x53;
// READ/UPDATE BINARY offsets have 15 bits (P1 bit 8 stays clear: set, it
// makes P1 a short-file-identifier reference); record offsets in DO 54 have
// 16.
constexpr std::uint32_t kMaxBinaryOffset = 0x7FFF;
constexpr std::uint32_t kMaxRecordOffset = 0xFFFF;

}  // namespace ins
