#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "sim/engine/Keys.h"
#include "tests/card/CardFixtures.h"
#include "token/KeySelection.h"

namespace {

using cardtest::Bytes;
using cardtest::Cat;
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

// A BER element: the tag's bytes, the length, the value.
Bytes Element(const Bytes& tag, const Bytes& value) {
    Bytes out = tag;
    if (value.size() > 0xFF) {
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())});
    } else {
        if (value.size() > 0x7F) out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(value.size()));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The card's answer to the read of a key's public key: 7F49 with 81
// modulus and 82 exponent, or the curve and 86 point; and the identity the
// token confirms such a key by.
Bytes PublicKeyAnswer(const sim::CardKey& key) {
    if (key.type() == sim::CardKey::Type::Rsa)
        return Element({0x7F, 0x49}, Cat(Element({0x81}, key.Modulus()), Element({0x82}, key.Exponent())));
    return Element({0x7F, 0x49}, Cat(key.CurveOidDer(), Element({0x86}, key.EcPoint())));
}
KeyIdentity IdentityOf(const sim::CardKey& key) {
    const bool rsa = key.type() == sim::CardKey::Type::Rsa;
    return {rsa, rsa ? key.Modulus() : key.EcPoint()};
}

// What the card's answer to the read of the key under a reference says of
// the key the token showed: only a public key of the card tells (the same
// key or another), and "no such key" tells there is none; a card that
// refuses the read otherwise never tells; every answer that tells nothing
// (none at all, "security status not satisfied", 9000 with bytes that are
// no public key) is not taken for the key.
TEST_F(KeySelectionTest, The_cards_word_on_a_key_is_the_same_key_another_none_or_no_word) {
    const sim::CardKey shown = sim::TestKey("rsa2048-a");
    const struct {
        const char* what;
        Bytes answer;
        KeyHeld held;
    } cases[] = {
        {"the key shown", Cat(PublicKeyAnswer(shown), Sw(0x9000)), KeyHeld::Same},
        {"another RSA key", Cat(PublicKeyAnswer(sim::TestKey("rsa2048-b")), Sw(0x9000)), KeyHeld::Other},
        {"an EC key", Cat(PublicKeyAnswer(sim::TestKey("p256-a")), Sw(0x9000)), KeyHeld::Other},
        {"no such key", Sw(0x6A88), KeyHeld::Other},
        {"instruction not known", Sw(0x6D00), KeyHeld::NeverTells},
        {"parameters not known", Sw(0x6A86), KeyHeld::NeverTells},
        {"security status not satisfied", Sw(0x6982), KeyHeld::CannotTell},
        {"junk with 9000", FromHex("DEADBEEF9000"), KeyHeld::CannotTell},
        {"one byte with 9000", FromHex("7F9000"), KeyHeld::CannotTell},
        {"9000 alone", Sw(0x9000), KeyHeld::CannotTell},
        {"an answer of one byte", FromHex("90"), KeyHeld::CannotTell},
        {"no answer", {}, KeyHeld::CannotTell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = std::make_shared<cardtest::ScriptedCard>(kAtr, [&](const Bytes&) { return c.answer; });
        Readers().InsertCard(kReader, peer);
        ZEMA_Card card(kReader);
        peer->commands.clear();
        EXPECT_EQ(ConfirmKey(card, 0x84, IdentityOf(shown)), c.held);
        // One command: GENERATE ASYMMETRIC KEY PAIR's reading form for the
        // reference, in the confidentiality template.
        ASSERT_FALSE(peer->commands.empty());
        EXPECT_EQ(ToHex(peer->commands.front()).substr(0, 24), "00478100000005B803840184");
        Readers().Clear();
    }
}

// A key confirmed before use: the card's word read once the application is
// selected, and before the environment; a key whose card never tells is
// left to its own commands without a read; one that nothing tells is not
// used, and the card is asked nothing about it.
TEST_F(KeySelectionTest, A_key_that_may_change_is_confirmed_once_its_application_is_selected) {
    const sim::CardKey shown = sim::TestKey("rsa2048-a");
    const std::string kName = "A4040C", kRead = "478100", kEnvironment = "2241B8 840184";
    using By = KeyConfirmation::By;
    const struct {
        const char* what;
        By by;
        Bytes answer;  // to the read
        KeyReady ready;
        std::vector<std::string> sent;
    } cases[] = {
        {"the same key", By::Identity, Cat(PublicKeyAnswer(shown), Sw(0x9000)), KeyReady::Ready,
         {kName, kRead, kEnvironment}},
        {"another key", By::Identity, Cat(PublicKeyAnswer(sim::TestKey("rsa2048-b")), Sw(0x9000)),
         KeyReady::Replaced, {kName, kRead}},
        {"a card that refuses the read", By::Identity, Sw(0x6D00), KeyReady::Ready, {kName, kRead, kEnvironment}},
        {"an answer that tells nothing", By::Identity, FromHex("DEADBEEF9000"), KeyReady::Refused, {kName, kRead}},
        {"the PIN no longer verified", By::Identity, Sw(0x6982), KeyReady::SecurityLost, {kName, kRead}},
        {"a card that never told", By::NeverTells, {}, KeyReady::Ready, {kName, kEnvironment}},
        {"nothing tells the key", By::Refusal, {}, KeyReady::Replaced, {kName}},
        {"a key that cannot change", By::Nothing, {}, KeyReady::Ready, {kName, kEnvironment}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = std::make_shared<cardtest::ScriptedCard>(
            kAtr, [&](const Bytes& command) { return command[1] == 0x47 ? c.answer : Sw(0x9000); });
        Readers().InsertCard(kReader, peer);
        ZEMA_Card card(kReader);
        peer->commands.clear();
        KeyConfirmation confirmation;
        confirmation.by = c.by;
        confirmation.identity = IdentityOf(shown);
        EXPECT_EQ(SelectKeyForUse(card, KeyUse::Derivation, {true, false, Edition::Porvid, true}, kPorvid, kKey,
                                  &confirmation),
                  c.ready);
        EXPECT_EQ(Summary(peer->commands), c.sent);
        Readers().Clear();
    }
}

}  // namespace
