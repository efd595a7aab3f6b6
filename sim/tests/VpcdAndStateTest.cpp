// The vpcd message exchange of zema-card-sim over a socket pair, and the
// card state kept across processes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sim/images/Images.h"
#include "sim/tests/CardTestSupport.h"
#include "sim/tool/Vpcd.h"

using namespace sim;
using simtest::Exchange;
using simtest::Hex;
using simtest::Send;

namespace {

class VpcdPeer {
public:
    explicit VpcdPeer(CardPeer& card) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        server_ = std::thread([this, &card] { orderly_ = ServeVpcd(fds_[1], card, [this] { ++commands_; }); });
    }
    ~VpcdPeer() { Close(); }
    void Close() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
        if (server_.joinable()) server_.join();
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }
    void Put(const Bytes& message) {
        Bytes framed{std::uint8_t(message.size() >> 8), std::uint8_t(message.size())};
        framed.insert(framed.end(), message.begin(), message.end());
        ASSERT_EQ(::send(fds_[0], framed.data(), framed.size(), 0), ssize_t(framed.size()));
    }
    Bytes Get() {
        std::uint8_t h[2];
        EXPECT_EQ(::recv(fds_[0], h, 2, MSG_WAITALL), 2);
        Bytes b(std::size_t(h[0]) << 8 | h[1]);
        if (!b.empty()) {
            EXPECT_EQ(::recv(fds_[0], b.data(), b.size(), MSG_WAITALL), ssize_t(b.size()));
        }
        return b;
    }
    bool orderly_ = false;
    int commands_ = 0;

private:
    int fds_[2] = {-1, -1};
    std::thread server_;
};

TEST(Vpcd, ControlMessagesAndCommands) {
    auto card = MakeCard("porvid-z3");
    VpcdPeer peer(*card);
    peer.Put({kVpcdGetAtr});
    EXPECT_EQ(peer.Get(), card->Atr());
    peer.Put({kVpcdPowerOn});
    peer.Put(FromHex("0020000006" + Hex("123456")));
    EXPECT_EQ(ToHex(peer.Get()), "9000");
    peer.Put(FromHex("00200000"));
    EXPECT_EQ(ToHex(peer.Get()), "9000");
    // Power off and on: the card forgets the verified PIN.
    peer.Put({kVpcdPowerOff});
    peer.Put({kVpcdPowerOn});
    peer.Put(FromHex("00200000"));
    EXPECT_EQ(ToHex(peer.Get()), "63C3");
    peer.Put(FromHex("0020000006" + Hex("123456")));
    EXPECT_EQ(ToHex(peer.Get()), "9000");
    peer.Put({kVpcdReset});
    peer.Put(FromHex("00200000"));
    EXPECT_EQ(ToHex(peer.Get()), "63C3");
    peer.Put(FromHex("00A4"));  // too short for a command
    EXPECT_EQ(ToHex(peer.Get()), "6700");
    peer.Close();
    EXPECT_TRUE(peer.orderly_);
    EXPECT_EQ(peer.commands_, 6);
}

TEST(State, FilesPinsAndKeysSurviveASaveAndLoad) {
    auto card = MakeCard("porvid-z4");
    Exchange(*card, {
                        {"0020000006" + Hex("123456"), "9000"},
                        {"00240000 0C" + Hex("123456") + Hex("112233"), "9000"},
                        {"00200001 06" + Hex("111111"), "63C2"},
                        {"00E0000017 6215 8002 0004 820101 83024400 8A0105 AB05 8401B0 9000", "9000"},
                        {"00D6000004 CAFEBABE", "6982"},  // no update rule
                        {"00A4040C07D2760000030C01", "9000"},
                        {"00A4020C025349", "9000"},
                        {"00E2000003 A00183", "9000"},
                    });
    std::string regenerated = Send(*card, "00478200 000006 B8048402 8001 0000");
    std::string state = card->SaveState();

    auto restored = MakeCard("porvid-z4");
    ASSERT_TRUE(restored->LoadState(state));
    EXPECT_EQ(restored->SaveState(), state);
    Exchange(*restored, {
                            {"00200001", "63C2"},
                            {"00200000 06" + Hex("123456"), "63C2"},
                            {"00200000 06" + Hex("112233"), "9000"},
                            {"00A4020C024400", "9000"},
                            {"00B0000000", "00000000 9000"},
                            {"00A4040C07D2760000030C01", "9000"},
                            {"00A4020C025349", "9000"},
                            {"00A2000003 A00183", "*9000"},
                        });
    EXPECT_EQ(Send(*restored, "00478100 000006 B8048402 8001 0000"), regenerated);

    // Another kind's state, or text that is no state, leaves the card as it was.
    auto other = MakeCard("porvid-z3");
    EXPECT_FALSE(other->LoadState(state));
    EXPECT_FALSE(other->LoadState("zema-card-state 1 porvid-z3\nF 0 0 16128 - -1 5 0 none 254 255 0 -1 -1\nX\n"));
    EXPECT_FALSE(other->LoadState("zema-card-state 1 porvid-z3\nF 0 0 zz\n"));
    EXPECT_EQ(Send(*other, "00200000"), "63C3");
    EXPECT_EQ(Send(*other, "00A4020C022F02"), "9000");
}

// A card begun from another's image holds what the other held then, and
// the two go their own ways afterwards.
TEST(State, ImageNowStartsACardOfTheSameState) {
    auto card = MakeCard("porvid-z4");
    Exchange(*card, {
                        {"0020000006" + Hex("123456"), "9000"},
                        {"00E0000017 6215 8002 0004 820101 83024400 8A0105 AB05 8401B0 9000", "9000"},
                        {"00200001 06" + Hex("111111"), "63C2"},
                        {"00A4040C07D2760000030C01", "9000"},
                    });
    const std::string regenerated = Send(*card, "00478200 000006 B8048402 8001 0000");
    ASSERT_EQ(simtest::Sw(regenerated), "9000");
    const std::string state = card->SaveState();

    Card copy(card->ImageNow());
    EXPECT_EQ(copy.SaveState(), state);
    EXPECT_EQ(copy.Atr(), card->Atr());
    EXPECT_EQ(Send(copy, "00200001"), "63C2");
    EXPECT_EQ(Send(copy, "00A4020C024400"), "9000");
    Exchange(copy, {{"00200000 06" + Hex("123456"), "9000"}, {"00A4040C07D2760000030C01", "9000"}});
    EXPECT_EQ(Send(copy, "00478100 000006 B8048402 8001 0000"), regenerated);
    EXPECT_EQ(Send(copy, "00200001 06" + Hex("111111")), "63C1");
    EXPECT_NE(copy.SaveState(), state);
    EXPECT_EQ(card->SaveState(), state);
}

TEST(Trace, OneHexLinePerCommandAndResponse) {
    std::vector<std::string> lines;
    CardOptions options;
    options.trace = [&](const std::string& l) { lines.push_back(l); };
    auto card = MakeCard("porvid-z3", options);
    Send(*card, "00A4000C023F00");
    Send(*card, "00B0000004");
    EXPECT_EQ(lines, (std::vector<std::string>{"> 00A4000C023F00", "< 9000", "> 00B0000004", "< 6986"}));
}

}  // namespace
