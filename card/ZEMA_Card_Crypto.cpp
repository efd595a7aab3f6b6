// Security-environment and cryptographic commands of the card object, and
// the proprietary memory and file-list queries.
#include "card/CommandApdu.h"
#include "card/ZEMA_Card.h"

using namespace plat;

namespace {

constexpr std::uint8_t kProprietaryClass = 0x80;
constexpr std::uint8_t INS_LIST = 0xAA;
constexpr std::uint8_t kListFiles = 0x02;
constexpr std::uint8_t kTotalMemory = 0x04;
constexpr std::uint8_t kFreeMemory = 0x05;

}  // namespace

// ---- Memory and file-list queries ----------------------------------------------

LONG ZEMA_Card::GetMemoryValue(bool free) {
    return Send(BuildCommandApduWithLe(static_cast<std::uint8_t>(cla + kProprietaryClass), INS_LIST,
                                       free ? kFreeMemory : kTotalMemory, 0x00, 0, nullptr, 0),
                SwFamily::List);
}

LONG ZEMA_Card::ListFiles() {
    return Send(BuildCommandApduWithLe(static_cast<std::uint8_t>(cla + kProprietaryClass), INS_LIST, kListFiles, 0x00,
                                       0, nullptr, 0),
                SwFamily::List);
}

LONG ZEMA_Card::DecodeMemoryAnswer(LONG rv, std::uint32_t& value) {
    if (rv != SCARD_S_SUCCESS) {
        value = 0;
        return rv;
    }
    const std::vector<std::uint8_t>& r = response;
    switch (r.size()) {
    case 0: value = 0; break;
    case 1: value = r[0]; break;
    case 2: value = r[0] + 256u * r[1]; break;  // low byte first
    case 3: value = 65536u * r[0] + 256u * r[1] + r[2]; break;  // high byte first
    default: break;  // not a byte count: value stays
    }
    return SCARD_S_SUCCESS;
}

LONG ZEMA_Card::GetTotalMemory(std::uint32_t& value) { return DecodeMemoryAnswer(GetMemoryValue(false), value); }

LONG ZEMA_Card::GetFreeMemory(std::uint32_t& value) { return DecodeMemoryAnswer(GetMemoryValue(true), value); }
