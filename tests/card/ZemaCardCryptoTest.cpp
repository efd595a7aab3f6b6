// Security-environment and cryptographic commands: the commands as bytes,
// the host-side PKCS #1 type-1 block and its limits, the result rules, the
// DER encodings of public keys, and signing, deciphering and card-side
// verification on the simulated key-directory card.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "card/ZEMA_Card.h"
#include "sim/images/Images.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::Cat;
using cardtest::FromHex;
using cardtest::Pattern;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kReader;
using cardtest::kZema3Atr;

// The application identifier that the verification tests expect to see, byte for byte, in the
// SELECT by name.
const Bytes kKeyDirAid = FromHex("D2760001324445424F533033");

Bytes Repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }
// Builds exactly keyLength bytes: 00 01, then keyLength - n - 3 bytes of FF, then 00, then the n
// data bytes. For example, a 128-byte key with 117 data bytes gives 2 + 8 + 1 + 117 = 128 bytes.
Bytes Type1Block(std::size_t keyLength, const Bytes& data) {
    return Cat(Cat(FromHex("0001"), Repeat(keyLength - data.size() - 3, 0xFF)), Cat(FromHex("00"), data));
}

class ZemaCardCryptoTest : public cardtest::SimReaderTest {
protected:
    // Inserts a card that answers every command with sw alone and records what it receives. Tests
    // read that record through the returned peer. Passing another ATR changes how ZEMA_Card treats
    // the card, as the key-directory case below shows.
    std::shared_ptr<cardtest::ScriptedCard> Scripted(std::uint16_t sw, Bytes atr = kZema3Atr) {
        auto peer = std::make_shared<cardtest::ScriptedCard>(atr, [sw](const Bytes&) { return Sw(sw); });
        Readers().InsertCard(kReader, peer);
        return peer;
    }
};

// Each case makes one Sign call. The command it sends always carries an extended Lc, 00 followed
// by two bytes (000100 for 256 bytes, 000023 for 35), and an extended Le of 0000.
TEST_F(ZemaCardCryptoTest, signature_step_pads_on_the_host_only_when_the_key_asks_for_it) {
    const Bytes digestInfo = Pattern(35);
    const Bytes keyDirAtr = sim::MakeImage("keydir")->atr;
    struct Case {
        const char* what;
        Bytes atr;
        Bytes data;
        std::uint32_t keyLength;
        bool viaDecipher;
        std::uint32_t mode;
        bool prepadded;
        Bytes sent;  // empty: refused without an exchange
    };
    // With host padding, 117 bytes leave 128 - 117 - 3 = 8 FF bytes and are sent, while 118 bytes
    // leave only 7 and are refused. 127 and 129 bytes are refused, but exactly 128 bytes go out
    // unpadded. Through DECIPHER the block is built even with mode 0: 126 bytes are refused, and a
    // 256-byte block is sent after an indicator byte 00, giving Lc 000101 = 257.
    const Case cases[] = {
        {"35 bytes for a 256-byte key", kZema3Atr, digestInfo, 256, false, ZEMA_Card::kHostPadding, false,
         Cat(Cat(FromHex("002A9E9A000100"), Type1Block(256, digestInfo)), FromHex("0000"))},
        {"the card pads", kZema3Atr, digestInfo, 256, false, 0, false,
         Cat(Cat(FromHex("002A9E9A000023"), digestInfo), FromHex("0000"))},
        {"prepared data is not padded again", kZema3Atr, digestInfo, 256, false, ZEMA_Card::kHostPadding, true,
         Cat(Cat(FromHex("002A9E9A000023"), digestInfo), FromHex("0000"))},
        {"a key-directory card always gets the block", keyDirAtr, digestInfo, 128, false, 0, false,
         Cat(Cat(FromHex("002A9E9A000080"), Type1Block(128, digestInfo)), FromHex("0000"))},
        {"data as long as the key goes unchanged", kZema3Atr, Pattern(128, 9), 128, false, ZEMA_Card::kHostPadding,
         false, Cat(Cat(FromHex("002A9E9A000080"), Pattern(128, 9)), FromHex("0000"))},
        {"eight FF bytes still fit", kZema3Atr, Pattern(117), 128, false, ZEMA_Card::kHostPadding, false,
         Cat(Cat(FromHex("002A9E9A000080"), Type1Block(128, Pattern(117))), FromHex("0000"))},
        {"seven FF bytes do not", kZema3Atr, Pattern(118), 128, false, ZEMA_Card::kHostPadding, false, {}},
        {"one byte short of the key", kZema3Atr, Pattern(127), 128, false, ZEMA_Card::kHostPadding, false, {}},
        {"two bytes short of the key", kZema3Atr, Pattern(126), 128, true, 0, false, {}},
        {"longer than the key", kZema3Atr, Pattern(129), 128, false, ZEMA_Card::kHostPadding, false, {}},
        {"through DECIPHER with the indicator", kZema3Atr, digestInfo, 256, true, 0, false,
         Cat(Cat(FromHex("002A8086000101 00"), Type1Block(256, digestInfo)), FromHex("0000"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Scripted(0x9000, c.atr);
        ZEMA_Card card(kReader);
        const LONG rv = card.Sign(c.data.data(), static_cast<std::uint32_t>(c.data.size()), c.keyLength, c.viaDecipher,
                                  c.mode, c.prepadded);
        if (c.sent.empty()) {
            EXPECT_EQ(rv, SCARD_E_INVALID_PARAMETER);
            EXPECT_TRUE(peer->commands.empty());
        } else {
            EXPECT_EQ(rv, SCARD_S_SUCCESS);
            ASSERT_EQ(peer->commands.size(), 1u);
            EXPECT_EQ(ToHex(peer->commands[0]), ToHex(c.sent));
        }
    }
}

// Each case runs against a card answering 9000 and against one answering 6A80. MSE, DECIPHER, key
// generation and both key-data commands turn 6A80 into SCARD_F_INTERNAL_ERROR. The raw signature,
// certificate verification and file list still return success and leave the word to the caller.
TEST_F(ZemaCardCryptoTest, each_command_goes_out_as_laid_out_and_maps_its_answers_by_its_rules) {
    const Bytes point = Cat(FromHex("04"), Pattern(64));
    struct Case {
        const char* what;
        std::function<LONG(ZEMA_Card&)> run;
        const char* sent;
        LONG on9000, on6A80;
    };
    // A null sent skips the byte comparison; the DECIPHER bytes are checked in the block further
    // down.
    const Case cases[] = {
        {"MSE", [](ZEMA_Card& c) { const Bytes d = FromHex("840105"); return c.ManageSecurityEnvironment(0x41, 0xB6, d.data(), 3); },
         "002241B603840105", SCARD_S_SUCCESS, SCARD_F_INTERNAL_ERROR},
        {"DECIPHER without indicator",
         [&](ZEMA_Card& c) { return c.Decipher(point.data(), static_cast<std::uint32_t>(point.size()), false); },
         nullptr, SCARD_S_SUCCESS, SCARD_F_INTERNAL_ERROR},
        {"raw signature leaves the status word", [](ZEMA_Card& c) { const Bytes d = FromHex("0102"); return c.SignRaw(d.data(), 2); },
         "002A9E9A00000201020000", SCARD_S_SUCCESS, SCARD_S_SUCCESS},
        {"VERIFY CERTIFICATE", [](ZEMA_Card& c) {
             const Bytes s = FromHex("5F3702AABB"), r = FromHex("5F3801CC");
             return c.PsoVerifyCertificate(s.data(), 5, r.data(), 4); },
         "002A00AE095F3702AABB5F3801CC", SCARD_S_SUCCESS, SCARD_S_SUCCESS},
        {"VERIFY DIGITAL SIGNATURE", [](ZEMA_Card& c) { const Bytes d = FromHex("9E01019A0102"); return c.PsoVerifySignature(d.data(), 6); },
         "002A00A8069E01019A0102", SCARD_S_SUCCESS, 0xC0},
        {"GENERATE ASYMMETRIC KEY PAIR", [](ZEMA_Card& c) { const Bytes d = FromHex("B8048402800B"); return c.GenerateAsymmetricKeyPair(d.data(), 6, 0x80); },
         "0047800000000 6B8048402800B0000", SCARD_S_SUCCESS, SCARD_F_INTERNAL_ERROR},
        {"key data", [](ZEMA_Card& c) { const Bytes d = FromHex("B803840101"); return c.PutKey(d.data(), 5); },
         "8054000005B803840101", SCARD_S_SUCCESS, SCARD_F_INTERNAL_ERROR},
        {"key data with P1 P2", [](ZEMA_Card& c) { const Bytes d = FromHex("01"); return c.PutKeyData(0x01, 0x02, d.data(), 1); },
         "805401020101", SCARD_S_SUCCESS, SCARD_F_INTERNAL_ERROR},
        {"file list", [](ZEMA_Card& c) { return c.ListFiles(); }, "80AA020000", SCARD_S_SUCCESS, SCARD_S_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::uint16_t sw : {0x9000, 0x6A80}) {
            auto peer = Scripted(sw);
            ZEMA_Card card(kReader);
            // A fresh card and ZEMA_Card for each word, so the command log holds only this run.
            EXPECT_EQ(c.run(card), sw == 0x9000 ? c.on9000 : c.on6A80);
            ASSERT_EQ(peer->commands.size(), 1u);
            if (c.sent != nullptr) {
                EXPECT_EQ(ToHex(peer->commands[0]), ToHex(FromHex(c.sent)));
            }
        }
    }
    {
        // A 65-byte point goes in short form, with Lc 41 and Le 00, while the 256-byte cryptogram
        // with indicator needs Lc 000101 and Le 0000.
        auto peer = Scripted(0x9000);
        ZEMA_Card card(kReader);
        ASSERT_EQ(card.Decipher(point.data(), 65, false), SCARD_S_SUCCESS);
        EXPECT_EQ(ToHex(peer->commands[0]), ToHex(Cat(Cat(FromHex("002A808641"), point), FromHex("00"))));
        const Bytes cryptogram = Pattern(256);
        ASSERT_EQ(card.DecipherWithIndicator(cryptogram.data(), 256), SCARD_S_SUCCESS);
        EXPECT_EQ(ToHex(peer->commands[1]), ToHex(Cat(Cat(FromHex("002A808600010100"), cryptogram), FromHex("0000"))));
        // Key generation without data fails before any transmission, so the log stays at two
        // commands.
        EXPECT_EQ(card.GenerateAsymmetricKeyPair(nullptr, 0, 0x80), SCARD_F_INTERNAL_ERROR);
        EXPECT_EQ(peer->commands.size(), 2u);
    }
}

// VerifySignature sends three commands. First it selects the application by name, then it sends
// MSE with the key reference in an 83 01 object, then VERIFY with the signature under tag 9E and
// the input under tag 9A. The length forms pinned here are: one byte below 128 (32 → 20), 81 plus
// one byte from 128 to 254 (128 → 8180), and 82 plus two bytes from 255 upward (255 → 8200FF, 300
// → 82012C).
TEST_F(ZemaCardCryptoTest, card_side_verification_sends_its_data_objects_with_ber_lengths) {
    struct Case {
        std::size_t signature, input;
        const char* sigHeader;
        const char* inputHeader;
    };
    const Case cases[] = {
        {64, 32, "9E40", "9A20"},
        {128, 127, "9E8180", "9A7F"},
        {254, 20, "9E81FE", "9A14"},
        {255, 300, "9E8200FF", "9A82012C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sigHeader);
        auto peer = Scripted(0x9000);
        ZEMA_Card card(kReader);
        const Bytes sig = Pattern(c.signature, 3), input = Pattern(c.input, 5);
        EXPECT_TRUE(card.VerifySignature(input.data(), static_cast<std::uint32_t>(input.size()), sig.data(),
                                         static_cast<std::uint32_t>(sig.size()), kKeyDirAid.data(),
                                         static_cast<std::uint32_t>(kKeyDirAid.size()), 0x11));
        ASSERT_EQ(peer->commands.size(), 3u);
        EXPECT_EQ(ToHex(peer->commands[0]), "00A4040C0CD2760001324445424F533033");
        EXPECT_EQ(ToHex(peer->commands[1]), "002281B603830111");
        const Bytes body = Cat(Cat(FromHex(c.sigHeader), sig), Cat(FromHex(c.inputHeader), input));
        const Bytes& sent = peer->commands[2];
        // Only the header and the tail are compared, so the length field between them may be short
        // or extended.
        ASSERT_GE(sent.size(), body.size());
        EXPECT_EQ(ToHex(Bytes(sent.begin(), sent.begin() + 4)), "002A00A8");
        EXPECT_EQ(ToHex(Bytes(sent.end() - static_cast<long>(body.size()), sent.end())), ToHex(body));
    }
    // The mutable lambda decrements its own copy of refusedAt on each command and answers 6A88 to
    // the command at index refusedAt. With refusedAt 1, the SELECT gets 9000 and the MSE gets
    // 6A88, so the result is false after two commands, and nothing follows a refusal.
    for (std::uint16_t refusedAt : {0, 1, 2}) {
        SCOPED_TRACE(refusedAt);
        auto peer = std::make_shared<cardtest::ScriptedCard>(kZema3Atr, [refusedAt](const Bytes&) mutable {
            return Sw(refusedAt-- == 0 ? 0x6A88 : 0x9000);
        });
        Readers().InsertCard(kReader, peer);
        ZEMA_Card card(kReader);
        const Bytes sig = Pattern(64), input = Pattern(32);
        EXPECT_FALSE(card.VerifySignature(input.data(), 32, sig.data(), 64, kKeyDirAid.data(), 12, 0x11));
        EXPECT_EQ(peer->commands.size(), refusedAt + 1u);
    }
}

// The 130-byte modulus loses its two leading zeros. It then gains one 00 because C1 has its top
// bit set, giving the 129-byte INTEGER 02 81 81 00 C1…. The exponent becomes 02 03 010001, and 132
// + 5 = 137 gives the header 30 81 89. An empty modulus or exponent yields an empty result.
TEST_F(ZemaCardCryptoTest, public_keys_are_encoded_in_der) {
    const Bytes modulus = Cat(FromHex("0000"), Cat(FromHex("C1"), Pattern(127)));  // leading zeros, top bit set
    const Bytes exponent = FromHex("00010001");
    const Bytes rsa = BuildRsaPublicKeyDer(nullptr, modulus.data(), 130, exponent.data(), 4);
    EXPECT_EQ(ToHex(rsa), ToHex(Cat(Cat(FromHex("30818902818100C1"), Pattern(127)), FromHex("0203010001"))));
    EXPECT_TRUE(BuildRsaPublicKeyDer(nullptr, nullptr, 0, exponent.data(), 4).empty());
    EXPECT_TRUE(BuildRsaPublicKeyDer(nullptr, modulus.data(), 130, exponent.data(), 0).empty());

    // The curve bytes are placed unchanged into the 19-byte algorithm sequence, since 9 + 10 = 19.
    // The point goes into 03 42 00, where 66 is one unused-bits byte plus 65. The total is 2 + 19
    // + 2 + 66 = 89 = 0x59, and a missing curve or point yields an empty result.
    const Bytes curve = FromHex("06082A8648CE3D030107");
    const Bytes point = Cat(FromHex("04"), Pattern(64));
    const Bytes ec = BuildEcPublicKeyInfo(nullptr, curve.data(), 10, point.data(), 65);
    EXPECT_EQ(ToHex(ec), ToHex(Cat(FromHex("3059301306072A8648CE3D020106082A8648CE3D030107034200"), point)));
    EXPECT_TRUE(BuildEcPublicKeyInfo(nullptr, curve.data(), 10, nullptr, 0).empty());
    EXPECT_TRUE(BuildEcPublicKeyInfo(nullptr, nullptr, 0, point.data(), 65).empty());
}

// The key-directory card, its application selected and the PIN verified.
class KeyDirectoryCardTest : public cardtest::SimReaderTest {
protected:
    // The fixture opens a channel, sets CLA 01 and an 8-byte PIN field, verifies 6 PIN bytes
    // against reference 01, and then selects the application. A failing ASSERT here skips the test
    // body.
    void SetUp() override {
        cardtest::SimReaderTest::SetUp();
        Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard("keydir")));
        card = std::make_unique<ZEMA_Card>(kReader);
        ASSERT_EQ(card->OpenLogicalChannel(), SCARD_S_SUCCESS);
        card->SetCla(0x01);
        card->SetPinFieldLength(8);
        const std::string pin = sim::images::kUserPin;
        ASSERT_EQ(card->Verify(0x01, reinterpret_cast<const std::uint8_t*>(pin.data()), 6), SCARD_S_SUCCESS);
        ASSERT_EQ(card->SelectByName(kKeyDirAid.data(), 12), SCARD_S_SUCCESS);
    }
    // Uses EXPECT, so a failed step still returns the response, and the byte comparisons report
    // that failure as well.
    Bytes Signed(LONG rv) {
        EXPECT_EQ(rv, SCARD_S_SUCCESS);
        EXPECT_EQ(card->GetStatusWord(), 0x9000);
        return card->Response();
    }
    std::unique_ptr<ZEMA_Card> card;
};

// 15 prefix bytes plus 20 bytes make the 35 bytes signed. On this card, Sign with mode 0 still
// pads on the host, and SignRaw lets the card pad. Both 128-byte signatures must match, as must
// the one made through DECIPHER with template B8 and the same key reference 82.
TEST_F(KeyDirectoryCardTest, host_padding_matches_the_cards_own_and_decipher_signs_the_same_block) {
    const Bytes digestInfo = FromHex("3021300906052B0E03021A05000414");
    const Bytes data = Cat(digestInfo, Pattern(20));
    const Bytes select = FromHex("840182");
    ASSERT_EQ(card->ManageSecurityEnvironment(0x41, 0xB6, select.data(), 3), SCARD_S_SUCCESS);
    const Bytes byHost = Signed(card->Sign(data.data(), 35, 128, false, 0, false));
    ASSERT_EQ(card->ManageSecurityEnvironment(0x41, 0xB6, select.data(), 3), SCARD_S_SUCCESS);
    const Bytes byCard = Signed(card->SignRaw(data.data(), 35));
    ASSERT_EQ(byHost.size(), 128u);
    EXPECT_EQ(ToHex(byHost), ToHex(byCard));

    ASSERT_EQ(card->ManageSecurityEnvironment(0x41, 0xB8, select.data(), 3), SCARD_S_SUCCESS);
    const Bytes viaDecipher = Signed(card->Sign(data.data(), 35, 128, true, 0, false));
    EXPECT_EQ(ToHex(viaDecipher), ToHex(byHost));
}

// The card signs a 32-byte hash with key 81. Its own verification accepts that signature, rejects
// it once one bit of byte 10 is flipped, and fails for another application identifier.
TEST_F(KeyDirectoryCardTest, an_ecdsa_signature_is_verified_by_the_card) {
    const Bytes hash = Pattern(32, 0x42);
    const Bytes select = FromHex("840181");
    ASSERT_EQ(card->ManageSecurityEnvironment(0x41, 0xB6, select.data(), 3), SCARD_S_SUCCESS);
    Bytes signature = Signed(card->SignRaw(hash.data(), 32));
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(card->VerifySignature(hash.data(), 32, signature.data(), 64, kKeyDirAid.data(), 12, 0x11));
    signature[10] ^= 0x01;
    EXPECT_FALSE(card->VerifySignature(hash.data(), 32, signature.data(), 64, kKeyDirAid.data(), 12, 0x11));
    EXPECT_FALSE(card->VerifySignature(hash.data(), 32, signature.data(), 64, FromHex("D2760000FF").data(), 5, 0x11));
}

}  // namespace
