// The exchange of one protected command through the card object's terminal.
#include "card/SecretBytes.h"
#include "card/SecureMessagingChannel.h"
#include "card/ZEMA_Card.h"

using namespace plat;

namespace {

// A plain command with more data than this goes protected in extended form.
constexpr std::uint32_t kShortDataLimit = 200;

}  // namespace

LONG SecureMessagingChannel::SendApduSecure(ZEMA_Card& card, const std::uint8_t* command, DWORD length) {
    if (command == nullptr || length < 4) return SCARD_E_INVALID_PARAMETER;

    // Take the plain command apart, inside its bytes.
    const std::uint8_t* data = nullptr;
    std::uint32_t lc = 0;
    const std::uint8_t* le = nullptr;
    std::uint32_t leCount = 0;
    if (length == 5) {
        le = command + 4;
        leCount = 1;
    } else if (length > 5 && command[4] != 0x00) {
        lc = command[4];
        if (length < 5 + lc) return SCARD_E_INVALID_PARAMETER;
        data = command + 5;
        if (length > 5 + lc) {
            le = command + 5 + lc;
            leCount = 1;
        }
    } else if (length == 7) {
        le = command + 5;  // extended Le without data: 00 Le1 Le2
        leCount = 2;
    } else if (length > 7) {
        lc = static_cast<std::uint32_t>(command[5]) << 8 | command[6];
        if (length < 7 + lc) return SCARD_E_INVALID_PARAMETER;
        data = command + 7;
        if (length >= 7 + lc + 2) {
            le = command + 7 + lc;
            leCount = 2;
        }
    } else if (length != 4) {
        return SCARD_E_INVALID_PARAMETER;  // 6 bytes with an extended marker
    }
    const bool extended = lc > kShortDataLimit || leCount == 2;

    std::vector<std::uint8_t> wrapped;
    LONG rv = WrapSecureApdu(command[0], command[1], command[2], command[3], extended, data, lc, le, leCount, wrapped);
    if (rv != SCARD_S_SUCCESS) return rv;
    wrapped.push_back(0x00);
    if (extended) wrapped.push_back(0x00);

    std::vector<std::uint8_t> answer;
    std::uint16_t outerSw = 0;
    rv = card.Transmit(wrapped.data(), static_cast<DWORD>(wrapped.size()), answer, &outerSw);
    // A card reset by another application knows the channel no more.
    if (rv == SCARD_W_RESET_CARD) return rv;
    // Only an answer whose outer status word is 9000 is checked (and counted).
    std::vector<std::uint8_t> plain;
    std::uint8_t sw1 = 0, sw2 = 0;
    const bool unwrapped =
        rv == SCARD_S_SUCCESS && outerSw == ZEMA_Card::kSwSuccess && answer.size() >= 2 &&
        UnwrapSecureResponse(answer.data(), static_cast<std::uint32_t>(answer.size() - 2), plain, sw1, sw2) ==
            SCARD_S_SUCCESS &&
        sw1 == 0x90 && sw2 == 0x00;
    WipeBytes(answer);  // DO 81 carries plain data
    if (!unwrapped) {
        WipeBytes(plain);
        return SCARD_F_UNKNOWN_ERROR;
    }
    // The plain data and its status word, as a card answers in the clear.
    SecretBytes stored(plain.begin(), plain.end());
    WipeBytes(plain);
    stored.insert(stored.end(), {0x90, 0x00});
    card.StoreResponse(stored.data(), static_cast<DWORD>(stored.size()), ZEMA_Card::kSwSuccess);
    return SCARD_S_SUCCESS;
}
