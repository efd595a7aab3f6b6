// The vpcd protocol of the virtual smart-card reader driver: every message
// is preceded by its length (2 bytes, big-endian); a 1-byte message is a
// control message (0 power off, 1 power on, 2 reset, 4 get ATR), anything
// longer is a command APDU.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sim/CardPeer.h"

namespace sim {

enum VpcdControl : std::uint8_t { kVpcdPowerOff = 0, kVpcdPowerOn = 1, kVpcdReset = 2, kVpcdGetAtr = 4 };

// The answer to one message (without its length prefix), or nothing when
// the message asks for none.
std::optional<Bytes> AnswerVpcdMessage(CardPeer& card, const Bytes& message);

// Asks the kernel to acknowledge what came in at once (TCP_QUICKACK). The
// vpcd driver writes each message in two pieces and sends the second only
// when the first is acknowledged, so a delayed acknowledgement would hold
// every command some 40 ms. The kernel drops back to delayed
// acknowledgements by itself, so this is asked again after every read.
// False when the socket does not take it (not a TCP socket).
bool AcknowledgeAtOnce(int socket);

// Reads exactly length bytes, acknowledging every piece at once; false when
// the peer closed the connection or a read failed.
bool ReceiveAll(int socket, std::uint8_t* buffer, std::size_t length);

// Serves the card on a connected stream socket until the peer closes it, or
// until it has answered `commandLimit` command APDUs when that is not 0 (the
// caller then closes the connection: the card leaves before the next
// command). `afterCommand` runs after every command APDU. Returns true when
// the connection ended in an orderly way.
bool ServeVpcd(int socket, CardPeer& card, const std::function<void()>& afterCommand = {},
               std::size_t commandLimit = 0);

// A TCP connection to host:port that sends without delay (TCP_NODELAY),
// or -1 with `error` set.
int ConnectTcp(const std::string& host, int port, std::string& error);

}  // namespace sim
