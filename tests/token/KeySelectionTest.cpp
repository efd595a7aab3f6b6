#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "tests/card/CardFixtures.h"
#include "token/KeySelection.h"

namespace {

using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::Sw;
using cardtest::ToHex;

const char kReader[] = "Sim Reader 0";
const Bytes kAtr = FromHex("3B8F800100640000030031C073F701000000900099");
const std::vector<std::uint8_t> kPorvid = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};
const std::vector<std::uint8_t> kOther = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01};
// A private key of the Porvid application with card key reference 84.
constexpr CK_OBJECT_HANDLE kKey = 0xDF020384;

// Each command as INS P1 P2, and for MANAGE SECURITY ENVIRONMENT its data.
std::vector<std::string> Summary(const std::vector<Bytes>& commands) {
    std::vector<std::string> out;
    for (const Bytes& c : commands) {
        std::string line = ToHex(Bytes(c.begin() + 1, c.begin() + 4));
        if (c[1] == 0x22) line += " " + ToHex(Bytes(c.begin() + 5, c.begin() + 5 + c[4]));
        out.push_back(line);
    }
    return out;
}

class KeySelectionTest : public cardtest::SimReaderTest {};

// Which slots select, whether the master file goes first, which template in
// which form; a refused step fails the selection.
TEST_F(KeySelectionTest, Each_operation_readies_the_card_by_its_own_rule) {
    const std::string kMf = "A4000C", kName = "A4040C";
    struct Case {
        const char* what;
        KeyUse use;
        KeyUseSetting setting;
        const std::vector<std::uint8_t>& aid;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"signature, deciphering key of the Porvid application", KeyUse::Signature,
         {true, false, Edition::Porvid, true}, kPorvid, {kName, "2241B8 84018480010A"}},
        {"signature in RVX: the short form", KeyUse::Signature, {true, false, Edition::RVX, true}, kPorvid,
         {kName, "2241B8 840184"}},
        {"signature, other key", KeyUse::Signature, {true, false, Edition::Porvid, false}, kPorvid,
         {kName, "2241B6 840184"}},
        {"signature in Vemo, other key: no environment", KeyUse::Signature, {true, false, Edition::Vemo, false},
         kPorvid, {kName}},
        {"signature on a slot of one application", KeyUse::Signature, {false, false, Edition::Porvid, true}, kPorvid,
         {}},
        {"signature with device authentication", KeyUse::Signature, {true, true, Edition::Porvid, true}, kPorvid, {}},
        {"signature with recovery, other key, even in Vemo", KeyUse::SignatureWithRecovery,
         {true, true, Edition::Vemo, false}, kPorvid, {kMf, kName, "2241B6 840184"}},
        {"signature with recovery, deciphering key", KeyUse::SignatureWithRecovery,
         {true, false, Edition::Porvid, true}, kPorvid, {kMf, kName, "2241B8 84018480010A"}},
        {"signature with recovery on a slot of one application", KeyUse::SignatureWithRecovery,
         {false, false, Edition::Porvid, false}, kPorvid, {}},
        {"deciphering", KeyUse::Deciphering, {true, true, Edition::Porvid, true}, kPorvid,
         {kMf, kName, "2241B8 84018480010A"}},
        {"deciphering, key of another application", KeyUse::Deciphering, {true, false, Edition::Porvid, true}, kOther,
         {kMf, kName, "2241B8 840184"}},
        {"deciphering on a slot of one application", KeyUse::Deciphering, {false, false, Edition::Porvid, true},
         kPorvid, {}},
        {"derivation on every slot, short form", KeyUse::Derivation, {false, true, Edition::Porvid, true}, kPorvid,
         {kName, "2241B8 840184"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::uint16_t refused : {std::uint16_t{0}, std::uint16_t{0x6A88}}) {
            SCOPED_TRACE(refused);
            // The environment refused when asked: the selection fails.
            auto peer = std::make_shared<cardtest::ScriptedCard>(
                kAtr, [refused](const Bytes& command) { return Sw(command[1] == 0x22 && refused ? refused : 0x9000); });
            Readers().InsertCard(kReader, peer);
            ZEMA_Card card(kReader);
            peer->commands.clear();
            const bool selected = SelectKeyForUse(card, c.use, c.setting, c.aid, kKey) == KeyReady::Ready;
            const bool environmentSent = !c.sent.empty() && c.sent.back().rfind("22", 0) == 0;
            EXPECT_EQ(selected, !(refused && environmentSent));
            std::vector<std::string> summary = Summary(peer->commands);
            EXPECT_EQ(summary, c.sent);
            Readers().Clear();
        }
    }
}

}  // namespace
