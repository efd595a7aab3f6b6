// The card object against the simulated ZEMA cards of every kind: ATR
// recognition, the identification files and EF.DIR as the cards hold them.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/AtrRecognition.h"
#include "card/ZEMA_Card.h"
#include "sim/images/Images.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::kReader;

struct KindCase {
    const char* kind;
    bool zema4, keyDirectory, ecc1, ecc2, zema3Short;
    std::uint16_t serialFile;
    const char* aid;  // an application that EF.DIR lists; null: none checked
};

const KindCase kKinds[] = {
    {"porvid-z3", false, false, false, false, false, 0x2F02, "D27600000301 02"},
    {"porvid-z3-full", false, false, false, false, false, 0x2F02, "D276000003 0E01"},
    {"porvid-z4", true, false, false, false, false, 0x2F02, "D276000003 0B01"},
    {"porvid-ecc", false, false, true, false, false, 0x2F02, "D27600000301 02"},
    {"porvid-ecc2", false, false, false, true, false, 0x2F02, "D27600000301 02"},
    {"porvid-ecc13", true, false, true, true, true, 0x2F02, "D27600000301 02"},
    {"keydir", false, true, false, false, false, 0x2FE2, nullptr},
    {"rvx-z4", true, false, false, false, false, 0x2F02, "D27600000301 02"},
    {"vemo-rsa", false, false, false, false, false, 0x2F02, "D27600006601"},
    {"mavik-z3", false, false, false, false, false, 0x2F02, "D276000003 0C01"},
};

class ZemaCardSimulatedCardTest : public cardtest::SimReaderTest {};

TEST_F(ZemaCardSimulatedCardTest, recognises_each_kind_and_reads_its_identification) {
    for (const auto& c : kKinds) {
        SCOPED_TRACE(c.kind);
        std::shared_ptr<sim::CardPeer> peer(sim::MakeCard(c.kind));
        ASSERT_NE(peer, nullptr);
        Readers().InsertCard(kReader, peer);
        ZEMA_Card card(kReader);
        ASSERT_TRUE(card.IsConnected());
        EXPECT_EQ(card.IsZema4Card(), c.zema4);
        EXPECT_EQ(card.IsKeyDirectoryCard(), c.keyDirectory);
        EXPECT_EQ(card.MatchesEccAtr1(), c.ecc1);
        EXPECT_EQ(card.MatchesEccAtr2(), c.ecc2);
        EXPECT_EQ(card.MatchesZema3ShortAtr(), c.zema3Short);

        std::string serial;
        EXPECT_EQ(card.ReadSerialNumberString(serial, c.serialFile), SCARD_S_SUCCESS);
        EXPECT_EQ(serial.size(), 19u);
        EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos);

        if (c.aid != nullptr) {
            const Bytes aid = FromHex(c.aid);
            EXPECT_EQ(card.FindAidInEfDir(aid.data(), static_cast<std::uint32_t>(aid.size())), SCARD_S_SUCCESS);
            const Bytes absent = FromHex("D2760000FFFFFF");
            EXPECT_EQ(card.FindAidInEfDir(absent.data(), 7), SCARD_E_INVALID_VALUE);
            std::uint8_t image[1024];
            const std::uint32_t length = card.ReadEfDir(image, sizeof image);
            EXPECT_GT(length, 0u);
            EXPECT_EQ(length % 48, 0u);
        }
        card.DisconnectLeave();
    }
}

// The eSign card knows no odd READ RECORD (6D00): its transparent EF.DIR
// is read whole, up to its last non-zero byte.
TEST_F(ZemaCardSimulatedCardTest, ef_dir_of_a_card_without_odd_record_reads_is_read_whole) {
    std::shared_ptr<sim::CardPeer> peer(sim::MakeCard("vemo-ecc"));
    Readers().InsertCard(kReader, peer);
    ZEMA_Card card(kReader);
    ASSERT_TRUE(card.IsConnected());
    std::uint8_t image[1024];
    const std::uint32_t length = card.ReadEfDir(image, sizeof image);
    ASSERT_GT(length, 0u);
    EXPECT_NE(image[length - 1], 0u);
    const Bytes esign = FromHex("A000000167455349474E");
    EXPECT_NE(std::search(image, image + length, esign.begin(), esign.end()), image + length);
    card.DisconnectLeave();
}

TEST_F(ZemaCardSimulatedCardTest, a_foreign_card_is_no_zema_card) {
    std::shared_ptr<sim::CardPeer> peer(sim::MakeCard("unknown"));
    Readers().InsertCard(kReader, peer);
    ZEMA_Card card(kReader);
    ASSERT_TRUE(card.IsConnected());
    std::vector<std::uint8_t> atr;
    ASSERT_EQ(card.GetAtr(atr), SCARD_S_SUCCESS);
    EXPECT_FALSE(IsZema3Atr(atr.data(), static_cast<std::uint32_t>(atr.size())));
    EXPECT_FALSE(card.IsZema4Card());
    EXPECT_FALSE(card.MatchesEccAtr1());
    EXPECT_FALSE(card.MatchesZema3ShortAtr());
}

}  // namespace
