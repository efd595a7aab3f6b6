// The minidriver card object on the module's own connection, through pcscd:
// a card object of the card layer connects to the reader as a token does,
// begins its transaction, and hands its context and card handle to an MdCard,
// which gathers the card information. Then a second connection of another
// context sends a command: it must wait until the module's transaction ends.
// Prints key=value lines for the calling script.
//
//   md_gather READER
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "card/ZEMA_Card.h"
#include "minidriver/MdCard.h"
#include "platform/Pcsc.h"

using namespace plat;

namespace {

std::string Hex(const std::uint8_t* bytes, std::uint32_t n) {
    std::string out;
    char b[3];
    for (std::uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    return out;
}

const char* ProtocolName(DWORD protocol) {
    return protocol == SCARD_PROTOCOL_T1 ? "T1" : protocol == SCARD_PROTOCOL_T0 ? "T0" : "other";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: md_gather READER\n");
        return 2;
    }
    const char* reader = argv[1];

    // Another application's connection, made before the module's transaction.
    SCARDCONTEXT otherContext = 0;
    SCARDHANDLE other = 0;
    DWORD otherProtocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &otherContext) != SCARD_S_SUCCESS ||
        SCardConnectA(otherContext, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &other,
                      &otherProtocol) != SCARD_S_SUCCESS) {
        std::printf("other=unconnected\n");
        return 1;
    }

    ZEMA_Card card(reader);
    if (!card.IsConnected()) {
        std::printf("connected=no\n");
        return 1;
    }
    DWORD state = 0, protocol = 0;
    std::uint8_t atr[36];
    DWORD atrLength = sizeof atr;
    DWORD nameLength = 0;
    const LONG status = SCardStatusA(card.GetCardHandle(), nullptr, &nameLength, &state, &protocol, atr, &atrLength);
    std::printf("status=%08X\nprotocol=%s\n", static_cast<unsigned>(status), ProtocolName(protocol));

    std::printf("begin=%08X\n", static_cast<unsigned>(card.BeginTransaction()));
    MdConfig settings;
    settings.updaterFlag = 1;
    auto md = MdCard::CreateForHandle(settings, card.GetContext(), card.GetCardHandle(), MdCardInfo());
    if (md == nullptr) {
        std::printf("made=no\n");
        return 1;
    }
    const LONG gathered = md->EnsureCardInfo();
    const MdCardInfo& info = md->CardInfo();
    std::printf("gather=%08X\ntype=%u\nname=%s\ntotal=%u\nfree=%u\nserial=%s\nfci=%u\nlist=%u\n",
                static_cast<unsigned>(gathered), static_cast<unsigned>(md->GetCardType()), info.name,
                info.totalMemory, info.freeMemory, Hex(info.serialFile, info.serialFileLength).c_str(),
                info.fci4753Length, info.listAnswer06Length);

    // A command of the other connection now waits for the module's
    // transaction; it may pass only once that ends.
    auto answered = std::async(std::launch::async, [other] {
        const std::uint8_t select[] = {0x00, 0xA4, 0x00, 0x0C};
        std::uint8_t response[16];
        DWORD length = sizeof response;
        return SCardTransmit(other, SCARD_PCI_T1, select, sizeof select, nullptr, response, &length);
    });
    const bool passedDuring = answered.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready;
    std::printf("held=%s\n", passedDuring ? "no" : "yes");
    std::printf("end=%08X\n", static_cast<unsigned>(card.EndTransaction()));
    std::printf("other=%08X\n", static_cast<unsigned>(answered.get()));

    md.reset();
    card.DisconnectLeave();
    SCardDisconnect(other, SCARD_LEAVE_CARD);
    SCardReleaseContext(otherContext);
    return 0;
}
