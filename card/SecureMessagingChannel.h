// Secure messaging of a card object after device authentication: the plain
// command is taken apart, its data enciphered with two-key triple-DES and
// header, data and expected length protected by a retail MAC over the send
// sequence counter; the card's protected answer is checked and unwrapped
// and its plain data kept in the card object as if sent in the clear.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/SecureMessaging.h"

class SecureMessagingChannel final : public SecureMessaging {
public:
    // Two-key triple-DES keys (K1 K2, 16 bytes each) and the 8-byte counter.
    SecureMessagingChannel(const std::uint8_t encKey[16], const std::uint8_t macKey[16], const std::uint8_t ssc[8]);
    ~SecureMessagingChannel() override;
    SecureMessagingChannel(const SecureMessagingChannel&) = delete;
    SecureMessagingChannel& operator=(const SecureMessagingChannel&) = delete;

    // Protects, sends, checks and unwraps one plain command. A command shorter
    // than 4 bytes, or whose length fields run past its bytes, gives
    // SCARD_E_INVALID_PARAMETER; a command that cannot be protected
    // SCARD_F_INTERNAL_ERROR; every other fault, a card status word other than
    // 9000 included, SCARD_F_UNKNOWN_ERROR with nothing stored.
    plat::LONG SendApduSecure(ZEMA_Card& card, const std::uint8_t* command, plat::DWORD length) override;

    // The protected command without its trailing Le. le holds leCount (0, 1
    // or 2) bytes of the plain command's Le. Increments the counter.
    plat::LONG WrapSecureApdu(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2, bool extended,
                              const std::uint8_t* data, std::uint32_t dataLength, const std::uint8_t* le,
                              std::uint32_t leCount, std::vector<std::uint8_t>& command);

    // Checks the MAC of a protected answer (without the outer status word)
    // and takes its data objects apart, never reading past length. sw1 sw2
    // stay 00 00 without DO 99. 0 or SCARD_F_INTERNAL_ERROR. Increments the
    // counter.
    plat::LONG UnwrapSecureResponse(const std::uint8_t* answer, std::uint32_t length, std::vector<std::uint8_t>& data,
                                    std::uint8_t& sw1, std::uint8_t& sw2);

    const std::array<std::uint8_t, 8>& Counter() const { return ssc; }

    // Plain data of a READ BINARY or READ RECORD piece that a protected
    // answer carries within the short Le 00 (256 bytes): DO 87 of 232
    // enciphered bytes, DO 99 and DO 8E make 250.
    static constexpr std::uint32_t kSecureReadPiece = 224;

private:
    // Retail MAC over the counter, incremented first, and the padded input.
    bool Mac(const std::uint8_t* padded, std::size_t length, std::uint8_t mac[8]);

    std::array<std::uint8_t, 16> encKey;
    std::array<std::uint8_t, 16> macKey;
    std::array<std::uint8_t, 8> ssc;
};
