// What the minidriver card object learnt about the card, once: its type and
// name, memory, and the raw answers it gathered (the answer-to-reset image of
// EF 2F01 record 1, the FCI of path 4753, the answer to the list query 06 and
// the serial-number file EF 2F02), each with its length.
#pragma once

#include <cstdint>

#include "minidriver/MdCardType.h"

class MdCardInfo {
public:
    // Every number and length 0, every array zeros.
    MdCardInfo() = default;

    // Marks the record valid, keeps each non-empty part (cut to its array's
    // size), and works out the type and its name from the answer-to-reset
    // image. An empty part (null or length 0) leaves what was there.
    void Fill(const std::uint8_t* atrRecord, std::uint32_t atrRecordLength, const std::uint8_t* serialFile,
              std::uint32_t serialFileLength, std::uint32_t total, std::uint32_t free, const std::uint8_t* fci,
              std::uint32_t fciLength, const std::uint8_t* listAnswer, std::uint32_t listAnswerLength);

    std::uint32_t cardType = MdCardUnknown;
    std::uint32_t valid = 0;
    std::uint32_t totalMemory = 0;
    std::uint32_t freeMemory = 0;
    char name[256] = {};
    std::uint8_t atrRecord[256] = {};
    std::uint8_t fci4753[32] = {};
    std::uint8_t listAnswer06[32] = {};
    std::uint8_t serialFile[64] = {};
    std::uint32_t atrRecordLength = 0;
    std::uint32_t fci4753Length = 0;
    std::uint32_t listAnswer06Length = 0;
    std::uint32_t serialFileLength = 0;
};
