// The card object's container table: the file with short identifier 7
// under the master file of ZEMA 4.0 Mavik cards.
#include <algorithm>

#include "minidriver/MdCard.h"
#include "minidriver/MdResults.h"

using namespace plat;

namespace {

constexpr std::uint8_t kTableSfi = 7;

// Only the two Mavik types keep the table, so either call on any other card fails with
// SCARD_E_UNKNOWN_CARD before any command is sent.
bool KeepsContainerTable(MdCardType type) { return type == MdCardZema4Mavik10 || type == MdCardZema4Mavik16; }

}  // namespace

LONG MdCard::ReadContainerTable(std::uint8_t* record) {
    if (record == nullptr) return SCARD_E_INVALID_PARAMETER;
    // The type is settled before it is tested; a failure there is passed on unchanged.
    LONG rv = EnsureCardType();
    if (rv != SCARD_S_SUCCESS) return rv;
    if (!KeepsContainerTable(GetCardType())) return SCARD_E_UNKNOWN_CARD;
    std::uint16_t sw = 0;
    // The short-identifier read addresses file 7 under the master file, so the master file is
    // selected first.
    if ((rv = MdJudged(SelectMasterFile(&sw), sw)) != SCARD_S_SUCCESS) return rv;
    std::uint8_t answer[kContainerTableSize];
    DWORD length = sizeof answer;
    // The status word is reset, so the select's status cannot be taken for the read's answer.
    sw = 0;
    if ((rv = MdJudged(ReadBinarySfi(kTableSfi, kContainerTableSize, answer, &length, &sw), sw)) != SCARD_S_SUCCESS)
        return rv;
    // A short answer is refused rather than copied, so record is changed only when the whole table
    // came back.
    if (length != kContainerTableSize) return SCARD_E_INVALID_VALUE;
    std::copy_n(answer, kContainerTableSize, record);
    return SCARD_S_SUCCESS;
}

LONG MdCard::WriteContainerTable(const std::uint8_t* record) {
    if (record == nullptr) return SCARD_E_INVALID_PARAMETER;
    LONG rv = EnsureCardType();
    if (rv != SCARD_S_SUCCESS) return rv;
    if (!KeepsContainerTable(GetCardType())) return SCARD_E_UNKNOWN_CARD;
    std::uint16_t sw = 0;
    if ((rv = MdJudged(SelectMasterFile(&sw), sw)) != SCARD_S_SUCCESS) return rv;
    sw = 0;
    // Exactly kContainerTableSize bytes are sent from record, so the caller must supply that many.
    return MdJudged(UpdateBinarySfi(kTableSfi, record, kContainerTableSize, &sw), sw);
}
