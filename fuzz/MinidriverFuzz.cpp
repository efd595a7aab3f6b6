// The minidriver stack over arbitrary card bytes: the answer-to-reset rules
// and the card information kept from an image, and the card object's reads
// and writes against a card whose answers come from the input (the record
// pieces of READ RECORD with an offset object, FCP templates, memory and
// list answers, the status words of every step).
//
// Input: one byte choosing what to run, then either the image (rules), or
// the card's answers, each a two-byte big-endian length and that many bytes
// (data and SW1 SW2). When the answers run out, the card is gone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "minidriver/MdAtrRules.h"
#include "minidriver/MdCard.h"
#include "minidriver/MdCardInfo.h"
#include "minidriver/MdCardType.h"
#include "minidriver/MdKeyTables.h"
#include "platform/Pcsc.h"
#include "fuzz/ScriptedPcsc.h"

namespace {

using fuzzpcsc::Script;
using fuzzpcsc::script;
using fuzzpcsc::sink;


void RunRules(const std::uint8_t* data, std::size_t size) {
    // Exactly the image's bytes, so that a read past them is caught.
    const std::vector<std::uint8_t> image(data, data + size);
    const std::uint8_t* a = image.empty() ? nullptr : image.data();
    const auto n = static_cast<std::uint32_t>(image.size());
    sink = sink + MdCardTypeFromAtr(a, n) + MdMatchSignatureCard(a, n) + MdMatchMavik3Atr(a, n) +
           MdMatchMavik3Short(a, n) + MdMatchMavik4Atr(a, n) + MdMatchMavik4Short(a, n);
    MdCardInfo info;
    info.Fill(a, n, a, n, 1, 2, a, n, a, n);
    sink = sink + info.cardType + static_cast<unsigned>(info.name[0]);
}

MdKeyObject KeyFrom(std::uint8_t selector) {
    static const std::uint32_t kTypes[] = {MdCardZema3Signature, MdCardZema3Mavik, MdCardZema4Mavik16};
    std::vector<MdKeyObject> keys(kMdMaxKeyObjects);
    std::uint32_t count = 0;
    MdKeyTable(kTypes[selector % 3], keys.data(), kMdMaxKeyObjects, count);
    return keys[(selector / 3u) % count];
}

void RunCard(std::uint8_t operation, std::uint8_t selector) {
    MdConfig settings;
    settings.updaterFlag = 1;
    auto card = MdCard::CreateForHandle(settings, 1, 1, MdCardInfo());
    if (card == nullptr) return;
    std::vector<std::uint8_t> buffer(MdCard::kMaxRecordLength + 16);
    plat::DWORD length = static_cast<plat::DWORD>(buffer.size());
    std::uint16_t sw = 0;
    switch (operation % 6) {
    case 0:
        sink = sink + card->GetCardType() + card->CardInfo().fci4753Length;
        break;
    case 1:
        length = static_cast<plat::DWORD>(selector) * 100u;
        sink = sink + card->ReadRecordAt(selector, buffer.data(), &length, &sw) + length + sw;
        break;
    case 2: {
        const MdKeyObject key = KeyFrom(selector);
        sink = sink + card->ReadKeyObjectFile(key, buffer.data(), &length) + length;
        break;
    }
    case 3: {
        const MdKeyObject key = KeyFrom(selector);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(selector) * 7u, 0x5A);
        sink = sink + card->WriteKeyObjectFile(key, data.empty() ? nullptr : data.data(),
                                               static_cast<plat::DWORD>(data.size()));
        break;
    }
    case 4: {
        std::uint32_t value = 0;
        sink = sink + card->GetFreeMemory(value) + value;
        length = 32;
        sink = sink + card->ListKind06(buffer.data(), &length) + length;
        length = 32;
        sink = sink + card->ReadFci4753(buffer.data(), &length) + length;
        length = 64;
        sink = sink + card->ReadSerialFile(buffer.data(), &length) + length;
        break;
    }
    default: {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(selector) * 3u + 1u, 0xA5);
        sink = sink + card->UpdateRecordAt(selector, data.data(), static_cast<plat::DWORD>(data.size()), &sw) + sw;
        sink = sink + card->UpdateBinary(0, data.data(), static_cast<plat::DWORD>(data.size()), &sw) + sw;
        length = 512;
        sink = sink + card->ReadBinary(0, buffer.data(), &length, &sw) + length;
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    if (choice < 0x40) {
        RunRules(data + 1, size - 1);
        return 0;
    }
    if (size < 2) return 0;
    script = Script{data + 2, size - 2, 0};
    RunCard(choice, data[1]);
    return 0;
}
