// zema-card-sim over TCP, with the test in the place of the vpcd driver:
// the driver writes each message in two pieces (length, then message) and
// holds the second until the first is acknowledged, so the simulator must
// acknowledge at once and send its answers without delay. Whether it does
// is read from its socket's options, not timed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "sim/images/Images.h"
#include "sim/tool/Vpcd.h"

using namespace sim;

namespace {

int Option(int socket, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(socket, IPPROTO_TCP, name, &value, &size), 0);
    return value;
}

// Delayed acknowledgements, as the kernel falls back to them between
// exchanges: TCP_QUICKACK then reads 0.
void DelayAcknowledgements(int socket) {
    int zero = 0;
    EXPECT_EQ(::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &zero, sizeof zero), 0);
}

// The driver's end: a listening socket on the loopback interface, and the
// connection the simulator makes to it.
class FakeDriver {
public:
    FakeDriver() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ~FakeDriver() {
        if (driver_ >= 0) ::close(driver_);
        if (simulator_ >= 0) ::close(simulator_);
        ::close(listener_);
    }
    // The simulator's socket, connected as zema-card-sim connects; -1 when
    // it cannot connect.
    int ConnectSimulator() {
        std::string error;
        simulator_ = ConnectTcp("127.0.0.1", port_, error);
        EXPECT_GE(simulator_, 0) << error;
        if (simulator_ < 0) return -1;
        driver_ = ::accept(listener_, nullptr, nullptr);
        EXPECT_GE(driver_, 0);
        // Both pieces go out at once, so that nothing on this side waits for
        // the simulator's acknowledgement.
        int one = 1;
        EXPECT_EQ(::setsockopt(driver_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), 0);
        return simulator_;
    }
    // The message in two writes, as vpcd sends it.
    void Put(const Bytes& message) {
        const std::uint8_t length[2] = {std::uint8_t(message.size() >> 8), std::uint8_t(message.size())};
        ASSERT_EQ(::send(driver_, length, 2, 0), 2);
        ASSERT_EQ(::send(driver_, message.data(), message.size(), 0), ssize_t(message.size()));
    }
    Bytes Get() {
        std::uint8_t length[2];
        if (::recv(driver_, length, 2, MSG_WAITALL) != 2) return {};
        Bytes answer(std::size_t(length[0]) << 8 | length[1]);
        if (!answer.empty() && ::recv(driver_, answer.data(), answer.size(), MSG_WAITALL) != ssize_t(answer.size()))
            return {};
        return answer;
    }
    void Hangup() {
        ::close(driver_);
        driver_ = -1;
    }

private:
    int listener_ = -1;
    int driver_ = -1;
    int simulator_ = -1;
    int port_ = 0;
};

TEST(VpcdOverTcp, Reading_a_message_acknowledges_it_at_once) {
    FakeDriver driver;
    const int simulator = driver.ConnectSimulator();
    ASSERT_GE(simulator, 0);

    for (const Bytes& message : {Bytes{kVpcdGetAtr}, FromHex("00A4000C"), Bytes(300, 0x5A)}) {
        SCOPED_TRACE(message.size());
        DelayAcknowledgements(simulator);
        ASSERT_EQ(Option(simulator, TCP_QUICKACK), 0);
        driver.Put(message);
        std::uint8_t length[2];
        ASSERT_TRUE(ReceiveAll(simulator, length, 2));
        EXPECT_EQ(Option(simulator, TCP_QUICKACK), 1);
        DelayAcknowledgements(simulator);
        Bytes received(message.size());
        ASSERT_TRUE(ReceiveAll(simulator, received.data(), received.size()));
        EXPECT_EQ(Option(simulator, TCP_QUICKACK), 1);
        EXPECT_EQ(received, message);
    }
}

TEST(VpcdOverTcp, Simulator_answers_every_command_and_acknowledges_each_at_once) {
    FakeDriver driver;
    const int simulator = driver.ConnectSimulator();
    ASSERT_GE(simulator, 0);
    // Answers go out without waiting for the driver's acknowledgement.
    EXPECT_EQ(Option(simulator, TCP_NODELAY), 1);

    auto card = MakeCard("porvid-z3");
    std::vector<int> acknowledgedAtOnce;  // TCP_QUICKACK once each command was read
    bool orderly = false;
    // Before every command the simulator's socket is put back to delayed
    // acknowledgements, where the kernel leaves it after an exchange.
    DelayAcknowledgements(simulator);
    std::thread server([&] {
        orderly = ServeVpcd(simulator, *card, [&] {
            acknowledgedAtOnce.push_back(Option(simulator, TCP_QUICKACK));
            DelayAcknowledgements(simulator);
        });
    });

    driver.Put({kVpcdGetAtr});
    EXPECT_EQ(driver.Get(), card->Atr());
    driver.Put({kVpcdPowerOn});
    constexpr int kCommands = 50;
    int answered = 0;
    for (int i = 0; i < kCommands; ++i) {
        driver.Put(FromHex("00A4000C"));  // SELECT of the master file
        if (ToHex(driver.Get()) == "9000") ++answered;
    }
    driver.Hangup();
    server.join();

    EXPECT_TRUE(orderly);
    EXPECT_EQ(answered, kCommands);
    EXPECT_EQ(acknowledgedAtOnce, std::vector<int>(kCommands, 1));
}

}  // namespace
