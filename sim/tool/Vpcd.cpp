/*
 * Serves one card over a vpcd connection. ServeVpcd reads a 2-byte big-endian length and then that
 * many bytes through ReceiveAll, passes the message to AnswerVpcdMessage, and writes back any
 * answer with the same kind of length prefix through WriteAll. AnswerVpcdMessage sends one-byte
 * control codes to the card's Reset or Atr, and sends longer messages to Transmit. ReceiveAll asks
 * again for quick acknowledgement after every piece it reads. ConnectTcp opens the IPv4 connection
 * that the loop then serves.
 */
#include "sim/tool/Vpcd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace sim {

// ReceiveAll ignores the result, so a socket that refuses the option still reads normally, just
// without quick acknowledgements.
bool AcknowledgeAtOnce(int socket) {
    int one = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one) == 0;
}

bool ReceiveAll(int socket, std::uint8_t* buffer, std::size_t length) {
    while (length) {
        ssize_t n = ::recv(socket, buffer, length, 0);
        // A zero-byte recv means the peer closed the connection, so the message can never be
        // completed.
        if (n == 0) return false;
        if (n < 0) {
            // An interrupted read is retried with the buffer and length unchanged, because nothing
            // was consumed.
            if (errno == EINTR) continue;
            return false;
        }
        // This runs after every piece rather than once per message, so the peer's second write is
        // not held back while the rest is awaited.
        AcknowledgeAtOnce(socket);
        buffer += n;
        length -= std::size_t(n);
    }
    return true;
}

namespace {

bool WriteAll(int fd, const std::uint8_t* buffer, std::size_t length) {
    while (length) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, so the caller gets false rather than the process ending.
        ssize_t n = ::send(fd, buffer, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buffer += n;
        length -= std::size_t(n);
    }
    return true;
}

}  // namespace

std::optional<Bytes> AnswerVpcdMessage(CardPeer& card, const Bytes& message) {
    // Power off, power on and reset all reset the card and get no answer. An unknown one-byte code
    // is dropped silently.
    if (message.size() == 1) {
        switch (message[0]) {
            case kVpcdPowerOff:
            case kVpcdPowerOn:
            case kVpcdReset:
                card.Reset();
                return std::nullopt;
            case kVpcdGetAtr:
                return card.Atr();
            default:
                return std::nullopt;
        }
    }
    // A zero-length message gets no answer. Every message of two or more bytes goes to the card as
    // an APDU.
    if (message.empty()) return std::nullopt;
    return card.Transmit(message);
}

bool ServeVpcd(int socket, CardPeer& card, const std::function<void()>& afterCommand, std::size_t commandLimit) {
    std::size_t commands = 0;
    for (;;) {
        std::uint8_t header[2];
        // If the header read fails, the loop counts it as an orderly end, because this is where a
        // peer closing between messages shows up. A failure partway through a body returns false.
        if (!ReceiveAll(socket, header, 2)) return true;
        // For example, header 01 04 gives 0x0104 = 260 bytes to read.
        std::size_t length = std::size_t(header[0]) << 8 | header[1];
        Bytes message(length);
        if (length && !ReceiveAll(socket, message.data(), length)) return false;
        auto answer = AnswerVpcdMessage(card, message);
        // afterCommand runs for APDUs only, and it runs before the answer is written. It runs even
        // when the card returns no answer.
        if (message.size() > 1 && afterCommand) afterCommand();
        if (!answer) continue;
        // The 2-byte prefix holds at most 65535, so a longer answer ends the connection as a
        // failure instead of being cut short.
        if (answer->size() > 0xFFFF) return false;
        std::uint8_t prefix[2] = {std::uint8_t(answer->size() >> 8), std::uint8_t(answer->size())};
        if (!WriteAll(socket, prefix, 2) || !WriteAll(socket, answer->data(), answer->size())) return false;
        // A command counts only once its answer has been written in full. With a limit of 3, the
        // third answer goes out and the fourth command is never read.
        if (message.size() > 1 && commandLimit != 0 && ++commands == commandLimit) return true;
    }
}

int ConnectTcp(const std::string& host, int port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        ::close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Answers go out at once, without waiting for the acknowledgement of
    // what went before.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace sim
