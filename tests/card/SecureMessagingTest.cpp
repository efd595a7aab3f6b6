// Secure messaging: known answers of the DES primitives, the padding, the
// retail MAC and the counter; protected commands and answers byte for byte
// (the worked example of ICAO 9303 uses the same construction); the faults
// of a protected answer; and the exchange with the simulated card, whose
// card-side secure messaging is an independent implementation.
#include <gtest/gtest.h>

#include <cstring>

#include "card/DesCipher.h"
#include "card/SecureMessagingChannel.h"
#include "card/ZEMA_Card.h"
#include "sim/engine/SecureChannel.h"
#include "sim/engine/Tlv.h"
#include "sim/images/Builder.h"
#include "sim/images/Images.h"
#include "tests/card/CardFixtures.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::Cat;
using cardtest::FromHex;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kReader;
using cardtest::kZema3Atr;

// ---- Primitives ----

TEST(DesCipherTest, ecb_and_cbc_give_the_known_answers) {
    struct Case {
        const char* what;
        char mode;
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"DES ECB", kDesEcb, "0123456789ABCDEF", nullptr, "4E6F772069732074", "3FA40E8A984D4815"},
        {"DES CBC", kDesCbc, "0123456789ABCDEF", "1234567890ABCDEF",
         "4E6F77206973207468652074696D6520666F7220616C6C20", "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"},
        {"three-key triple DES ECB", kDesEcb, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", nullptr,
         "5468652071756663 6B2062726F776E20 666F78206A756D70", "A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900"},
        {"two-key triple DES is K1 K2 K1", kDesEcb, "0123456789ABCDEF23456789ABCDEF01", nullptr,
         "5468652071756663", nullptr},
        {"two-key triple DES CBC, zero IV", kDesCbc, "979EC13B1CBFE9DCD01AB0FED307EAE5", nullptr, "011E800000000000",
         "6375432908C044F6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes key = FromHex(c.key), plain = FromHex(c.plain);
        const Bytes iv = c.iv ? FromHex(c.iv) : Bytes();
        Bytes expected = c.cipher ? FromHex(c.cipher) : Bytes();
        if (!c.cipher) {  // the same as the three-key form with K3 = K1
            // The expected answer comes from the three-key form with K3 = K1: the 16-byte key plus
            // its first 8 bytes makes 24 bytes, and only the 8 plaintext bytes of that row are
            // enciphered.
            const Bytes k3 = Cat(key, Bytes(key.begin(), key.begin() + 8));
            expected.resize(plain.size());
            ASSERT_TRUE(DesCipher(true, c.mode, k3.data(), 24, plain.data(), expected.data(), 8));
        }
        // Each row runs both ways with the same key and IV: enciphering must give the expected
        // bytes, and deciphering that output must give the plaintext back.
        Bytes out(plain.size()), back(plain.size());
        ASSERT_TRUE(DesCipher(true, c.mode, key.data(), static_cast<std::uint32_t>(key.size()), plain.data(), out.data(),
                              static_cast<std::uint32_t>(plain.size()), iv.empty() ? nullptr : iv.data()));
        EXPECT_EQ(ToHex(out), ToHex(expected));
        ASSERT_TRUE(DesCipher(false, c.mode, key.data(), static_cast<std::uint32_t>(key.size()), out.data(), back.data(),
                              static_cast<std::uint32_t>(out.size()), iv.empty() ? nullptr : iv.data()));
        EXPECT_EQ(ToHex(back), ToHex(plain));
    }
    // The three rejections are an unknown mode, a 12-byte key (not 8, 16 or 24) and a 15-byte
    // length (not whole 8-byte blocks). The output is prefilled with 0xEE so the last check proves
    // a refused call writes nothing.
    const Bytes key(16, 0x01), in(16, 0x02);
    Bytes out(16, 0xEE);
    EXPECT_FALSE(DesCipher(true, 'X', key.data(), 16, in.data(), out.data(), 16));
    EXPECT_FALSE(DesCipher(true, kDesEcb, key.data(), 12, in.data(), out.data(), 16));
    EXPECT_FALSE(DesCipher(true, kDesEcb, key.data(), 16, in.data(), out.data(), 15));
    EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST(DesCipherTest, padding_retail_mac_and_send_sequence_counter_give_the_listed_bytes) {
    // Method 2 always adds 0x80, then zeros up to the next whole block. So 0 bytes become 8, 7
    // become 8, 8 become 16 (a full block gains a whole block), and 13 become 16.
    for (std::size_t n : {0u, 1u, 7u, 8u, 13u, 16u}) {
        Bytes b(n, 0x11);
        PadIso9797Method2(b);
        EXPECT_EQ(b.size(), (n / 8 + 1) * 8) << n;
        EXPECT_EQ(b[n], 0x80);
        for (std::size_t i = n + 1; i < b.size(); ++i) EXPECT_EQ(b[i], 0x00);
    }

    // ICAO 9303 worked example: MAC over SSC and the protected SELECT.
    const Bytes macKey = FromHex("F1CB1F1FB5ADF208806B89DC579DC1F8");
    // The MAC input is the 8-byte SSC, the padded protected header (0CA4020C plus 80000000) and
    // the 11-byte DO 87. That is 27 bytes, which padding brings to 32.
    Bytes n = FromHex("887022120C06C2270CA4020C800000008709016375432908C044F6");
    PadIso9797Method2(n);
    std::uint8_t mac[8];
    // ComputeRetailMac returns 0 on success and -1 on failure. It writes 8 bytes to mac.
    ASSERT_EQ(ComputeRetailMac(macKey.data(), n.data(), static_cast<std::uint32_t>(n.size()), mac), 0);
    EXPECT_EQ(ToHex(Bytes(mac, mac + 8)), "BF8B92D635FF24F8");
    // Starting from DES(K1, SSC) is the same as the MAC over SSC and the input.
    const Bytes ssc = FromHex("887022120C06C227");
    std::uint8_t iv[8];
    // Only the first 8 bytes of the MAC key (K1) are used here. The enciphered SSC becomes the
    // starting chaining value, so the SSC block is skipped from the input below.
    ASSERT_TRUE(DesCipher(true, kDesEcb, macKey.data(), 8, ssc.data(), iv, 8));
    ASSERT_EQ(ComputeRetailMac(macKey.data(), n.data() + 8, static_cast<std::uint32_t>(n.size() - 8), mac, iv), 0);
    EXPECT_EQ(ToHex(Bytes(mac, mac + 8)), "BF8B92D635FF24F8");
    // 12 bytes is not a whole number of blocks, so the MAC is refused.
    EXPECT_EQ(ComputeRetailMac(macKey.data(), n.data(), 12, mac), -1);

    struct Count {
        const char* before;
        const char* after;
    };
    // The counter is a big-endian 8-byte number. A carry runs across byte boundaries, and all FF
    // wraps to zero.
    for (const auto& c : {Count{"0000000000000000", "0000000000000001"}, Count{"00000000FFFFFFFF", "0000000100000000"},
                          Count{"887022120C06C226", "887022120C06C227"}, Count{"FFFFFFFFFFFFFFFF", "0000000000000000"}}) {
        Bytes counter = FromHex(c.before);
        IncrementCounter8(counter.data());
        EXPECT_EQ(ToHex(counter), c.after);
    }
}

TEST(DesCipherTest, der_length_fields_round_trip_and_stay_inside_their_bytes) {
    struct Case {
        std::uint32_t length;
        const char* field;
    };
    // Lengths below 128 take one byte. Larger ones take 0x80 plus the count of big-endian length
    // bytes that follow. For example, 256 is 82 followed by 0100, and 0x1000000 needs four bytes
    // after 84.
    for (const auto& c : {Case{0, "00"}, Case{127, "7F"}, Case{128, "8180"}, Case{255, "81FF"}, Case{256, "820100"},
                          Case{65535, "82FFFF"}, Case{65536, "83010000"}, Case{0x1000000, "8401000000"}}) {
        SCOPED_TRACE(c.field);
        const Bytes field = EncodeDerLength(c.length);
        EXPECT_EQ(ToHex(field), c.field);
        // One value byte is appended so the decoder sees bytes past the field. It must return only
        // the size of the length field it consumed, not the whole buffer.
        const Bytes withValue = Cat(field, Bytes{0xAA});
        std::uint32_t decoded = 0;
        EXPECT_EQ(DecodeDerLength(withValue.data(), static_cast<std::uint32_t>(withValue.size()), decoded),
                  static_cast<int>(field.size()));
        EXPECT_EQ(decoded, c.length);
    }
    struct Bad {
        const char* bytes;
        std::uint32_t available;
    };
    // Refused inputs: no bytes at all; the 80 form; a five-byte length (85); a field cut short
    // (8201, 81); and fields that are complete but announce more value bytes than are available
    // (820100 with 3 bytes, 8401020304 with 5).
    for (const auto& b : {Bad{"", 0}, Bad{"80AA", 2}, Bad{"85010203040506", 7}, Bad{"8201", 2}, Bad{"820100", 3},
                          Bad{"8401020304", 5}, Bad{"81", 1}}) {
        SCOPED_TRACE(b.bytes);
        const Bytes bytes = FromHex(b.bytes);
        // The sentinel 77 shows that a failed decode leaves the output untouched.
        std::uint32_t decoded = 77;
        EXPECT_EQ(DecodeDerLength(bytes.empty() ? nullptr : bytes.data(), b.available, decoded), -1);
        EXPECT_EQ(decoded, 77u);
    }
}

// ---- Protected commands and answers ----

const Bytes kEncKey = FromHex("979EC13B1CBFE9DCD01AB0FED307EAE5");
const Bytes kMacKey = FromHex("F1CB1F1FB5ADF208806B89DC579DC1F8");

// Each call to CardWithChannel replaces peer, so within a loop peer always refers to the card made
// in that iteration.
class SecureMessagingTest : public cardtest::SimReaderTest {
protected:
    // A card that answers every protected command through handler, after the
    // card-side channel of the simulator has checked it.
    std::unique_ptr<ZEMA_Card> CardWithChannel(const Bytes& ssc, std::function<Bytes(const Bytes&)> handler) {
        // The scripted card records every raw command in peer->commands and answers it with
        // whatever handler returns.
        peer = std::make_shared<cardtest::ScriptedCard>(kZema3Atr, std::move(handler));
        Readers().InsertCard(kReader, peer);
        auto card = std::make_unique<ZEMA_Card>(kReader);
        // The channel gets the ENC key, the MAC key and the starting SSC. Activating it makes
        // SendApdu wrap each command and unwrap each answer.
        card->SetSecureMessaging(std::make_unique<SecureMessagingChannel>(kEncKey.data(), kMacKey.data(), ssc.data()));
        card->SetSecureMessagingActive(true);
        return card;
    }
    std::shared_ptr<cardtest::ScriptedCard> peer;
};

TEST_F(SecureMessagingTest, select_and_read_binary_match_the_worked_example_byte_for_byte) {
    int step = 0;
    // The SSC starts one below the worked example's C227. The MAC of the first command below
    // matches the one computed with C227, so the channel advances the counter before it MACs a
    // command. The first answer holds only DO 99 and DO 8E; the second also carries DO 87.
    auto card = CardWithChannel(FromHex("887022120C06C226"), [&](const Bytes&) {
        return FromHex(step++ == 0 ? "990290008E08FA855A5D4C50A8ED9000"
                                   : "8709019FF0EC34F9922651990290008E08AD55CC17140B2DED9000");
    });
    const Bytes select = FromHex("00A4020C02011E");
    // SELECT with no Le is sent protected and yields a 9000 status and no data.
    ASSERT_EQ(card->SendApdu(select.data(), 7), SCARD_S_SUCCESS);
    EXPECT_EQ(card->GetStatusWord(), 0x9000);
    EXPECT_EQ(card->GetResponseLength(), 0u);
    const Bytes read = FromHex("00B0000004");
    ASSERT_EQ(card->SendApdu(read.data(), 5), SCARD_S_SUCCESS);
    // The 4 bytes come from deciphering the DO 87 of the second answer.
    EXPECT_EQ(ToHex(card->Response()), "60145F01");
    ASSERT_EQ(peer->commands.size(), 2u);
    // The protected SELECT has CLA 0C and Lc 0x15 = 21: the 11-byte DO 87 plus the 10-byte DO 8E.
    // It ends with a Le of 00.
    EXPECT_EQ(ToHex(peer->commands[0]), "0CA4020C158709016375432908C044F68E08BF8B92D635FF24F800");
    // The plain Le 04 travels in DO 97 (3 bytes). With DO 8E that gives Lc 0x0D = 13.
    EXPECT_EQ(ToHex(peer->commands[1]), "0CB000000D9701048E08ED6705417E96BA5500");
}

TEST_F(SecureMessagingTest, protected_commands_take_the_shape_of_their_case) {
    struct Case {
        const char* what;
        Bytes plain;
        std::size_t lc;           // of the protected command
        const char* objects;      // the start of its data objects (before DO 87's cryptogram or DO 8E)
        bool extended;
    };
    // How each Lc is derived. With no data, only DO 8E is sent: Lc 10. A 7-byte AID pads to 8, and
    // the padding-indicator byte makes DO 87's value 9 bytes: 11 + 10 = 0x15. With 200 or 201 data
    // bytes, each pads to 208, so DO 87 holds 209 bytes behind the three-byte header 87 81 D1. An
    // extended Le of 0120 goes into a two-byte DO 97.
    const Case cases[] = {
        {"no data and no Le", FromHex("00440000"), 0x0A, "8E08", false},
        {"SELECT by a 7-byte AID", FromHex("00A4040C07D2760000030102"), 0x15, "870901", false},
        {"READ BINARY with Le 00", FromHex("00B0000000"), 0x0D, "97010 08E08", false},
        {"200 data bytes and Le", Cat(Cat(FromHex("002A8086C8"), Bytes(200, 0x5A)), FromHex("00")), 3 + 209 + 3 + 10,
         "8781D101", false},
        {"201 data bytes", Cat(FromHex("00D60000C9"), Bytes(201, 0x5A)), 3 + 209 + 10, "8781D101", true},
        {"extended Le without data", FromHex("00B00000000120"), 0x0E, "970201208E08", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler answers with a bare status and no protected objects, so SendApdu fails. Only
        // the recorded command is examined.
        auto card = CardWithChannel(FromHex("0000000000000000"), [](const Bytes&) { return Sw(0x6988); });
        EXPECT_EQ(card->SendApdu(c.plain.data(), static_cast<DWORD>(c.plain.size())), SCARD_F_UNKNOWN_ERROR);
        ASSERT_EQ(peer->commands.size(), 1u);
        const Bytes& sent = peer->commands[0];
        // Setting bits 0x0C of CLA marks the command as protected. INS, P1 and P2 are copied
        // unchanged.
        EXPECT_EQ(sent[0], c.plain[0] | 0x0C);
        EXPECT_EQ(ToHex(Bytes(sent.begin() + 1, sent.begin() + 4)), ToHex(Bytes(c.plain.begin() + 1, c.plain.begin() + 4)));
        const std::size_t header = c.extended ? 7 : 5;
        // The extended form has a zero byte at offset 4 and then a big-endian Lc in bytes 5 and 6,
        // making the header 7 bytes.
        const std::size_t lc = c.extended ? (std::size_t(sent[5]) << 8 | sent[6]) : sent[4];
        EXPECT_EQ(lc, c.lc);
        EXPECT_EQ(sent.size(), header + lc + (c.extended ? 2 : 1));
        // Every protected command ends with a zero Le: one byte in the short form, two in the
        // extended form.
        EXPECT_EQ(ToHex(Bytes(sent.end() - (c.extended ? 2 : 1), sent.end())), c.extended ? "0000" : "00");
        const Bytes objects = FromHex(c.objects);
        EXPECT_EQ(ToHex(Bytes(sent.begin() + static_cast<long>(header), sent.begin() + static_cast<long>(header + objects.size()))),
                  ToHex(objects));
    }
}

TEST_F(SecureMessagingTest, malformed_plain_commands_are_refused_without_an_exchange) {
    // Each hex string disagrees with its own length bytes or is too short for a header. The empty
    // command list shows the refusal happens before anything reaches the card.
    for (const char* hex : {"00A4", "00A4040C09D276", "00D600000001", "00D6000000010203"}) {
        SCOPED_TRACE(hex);
        auto card = CardWithChannel(FromHex("0000000000000000"), [](const Bytes&) { return Sw(0x9000); });
        const Bytes plain = FromHex(hex);
        EXPECT_EQ(card->SendApdu(plain.data(), static_cast<DWORD>(plain.size())), SCARD_E_INVALID_PARAMETER);
        EXPECT_TRUE(peer->commands.empty());
    }
}

// Answers built by the simulator's card-side channel, then altered.
TEST_F(SecureMessagingTest, faults_of_a_protected_answer_fail_and_leave_no_earlier_status) {
    struct Case {
        const char* what;
        std::function<Bytes(sim::CwaSecureMessaging&, const Bytes&)> answer;
    };
    // Builds data objects followed by a DO 8E whose MAC covers the card-side counter plus one.
    // That is the counter value that applies to the answer being forged. Only a copy is advanced,
    // so cardSide's own counter stays as it is.
    auto objectsWithMac = [](sim::CwaSecureMessaging& sm, const Bytes& objects) {
        Bytes ssc = sm.Counter();
        for (int i = 7; i >= 0; --i)
            if (++ssc[i] != 0) break;
        return Cat(Cat(objects, FromHex("8E08")), sim::RetailMac(kMacKey, sim::PadMethod2(Cat(ssc, objects))));
    };
    const Case cases[] = {
        {"wrong MAC",
         [](sim::CwaSecureMessaging& sm, const Bytes&) {
             // The serialized answer ends with 8 MAC bytes and a 2-byte status, so size minus 3 is
             // the last MAC byte.
             Bytes a = sm.Wrap(sim::Response(Bytes{1, 2, 3}, 0x9000)).Serialize();
             a[a.size() - 3] ^= 0x01;
             return a;
         }},
        {"no DO 99", [&](sim::CwaSecureMessaging& sm, const Bytes&) { return Cat(objectsWithMac(sm, {}), Sw(0x9000)); }},
        {"DO 99 of 6A82",
         [](sim::CwaSecureMessaging& sm, const Bytes&) { return sm.Wrap(sim::Response(0x6A82)).Serialize(); }},
        {"DO 99 of three bytes",
         [&](sim::CwaSecureMessaging& sm, const Bytes&) { return Cat(objectsWithMac(sm, FromHex("9903900000")), Sw(0x9000)); }},
        {"DO 87 longer than the answer",
         [&](sim::CwaSecureMessaging& sm, const Bytes&) { return Cat(objectsWithMac(sm, FromHex("8740010203")), Sw(0x9000)); }},
        {"DO 87 not in whole blocks",
         [&](sim::CwaSecureMessaging& sm, const Bytes&) {
             // DO 87 here has a 4-byte value, which cannot be whole cipher blocks.
             return Cat(objectsWithMac(sm, FromHex("870401020304 99029000")), Sw(0x9000));
         }},
        {"unknown data object",
         [&](sim::CwaSecureMessaging& sm, const Bytes&) { return Cat(objectsWithMac(sm, FromHex("850100 99029000")), Sw(0x9000)); }},
        {"outer status other than 9000", [](sim::CwaSecureMessaging&, const Bytes&) { return Sw(0x6988); }},
        {"only a MAC object", [](sim::CwaSecureMessaging&, const Bytes&) { return FromHex("8E0800112233445566779000"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides start from the same all-zero counter, so the first exchange verifies on both
        // ends.
        sim::CwaSecureMessaging cardSide(kEncKey, kMacKey, Bytes(8, 0x00));
        int n = 0;
        // Every command is first checked by the card-side Unwrap. The first command gets a normal
        // protected 9000; the second gets the case's faulty answer.
        auto card = CardWithChannel(Bytes(8, 0x00), [&](const Bytes& command) {
            auto parsed = sim::ParseCommand(command.data(), command.size());
            std::uint16_t sw = 0;
            // After a crafted answer the two counters differ: there is no
            // resynchronisation, and the card refuses what follows.
            if (!cardSide.Unwrap(*parsed, sw)) return Sw(sw);
            if (n++ == 0) return cardSide.Wrap(sim::Response(Bytes{}, 0x9000)).Serialize();
            return c.answer(cardSide, command);
        });
        const Bytes select = FromHex("00A4020C023F00");
        ASSERT_EQ(card->SendApdu(select.data(), 7), SCARD_S_SUCCESS);
        ASSERT_EQ(card->GetStatusWord(), 0x9000);
        // The second SELECT must fail even though its inner status, where one exists, is 9000 or
        // 6A82.
        EXPECT_EQ(card->SendApdu(select.data(), 7), SCARD_F_UNKNOWN_ERROR);
        // The failure must not leave the earlier 9000, or an inner status from the faulty answer,
        // readable.
        EXPECT_NE(card->GetStatusWord(), 0x9000);  // nothing stale
        EXPECT_NE(card->GetStatusWord(), 0x6A82);
        EXPECT_EQ(card->GetResponseLength(), 0u);
        // A mapped command reports the failure as it is.
        EXPECT_EQ(card->SelectEF(0x2F02), SCARD_F_UNKNOWN_ERROR);
    }
}

// Under secure messaging every piece after the first starts at the last
// byte already read; a piece is judged by the record data inside it: a
// DO 53 that does not fill its answer is the last piece, and a whole piece's
// answer that brings no new byte ends the read with an error. The card
// answers so for 40 commands at most, so that a read that keeps asking the
// same offset ends all the same.
TEST_F(SecureMessagingTest, record_pieces_are_judged_by_their_record_data) {
    const std::size_t piece = SecureMessagingChannel::kSecureReadPiece;
    // A DO 53 with the long-form length field 82 00DC, followed by piece-4 pattern bytes, fills
    // exactly one piece.
    const Bytes first = Cat(FromHex("5382" "00DC"), cardtest::Pattern(piece - 4));  // fills a whole piece
    // A one-byte DO 53, padded with FF to a whole piece. The record data is shorter than its
    // answer, so this piece is the last.
    const Bytes shortWithFiller = Cat(FromHex("5301AA"), Bytes(piece - 3, 0xFF));
    // A whole piece whose DO 53 holds only the byte already read at the overlapping offset. It
    // brings nothing new, so the read must end with an error.
    const Bytes overlapWithFiller = Cat(Cat(FromHex("5301"), Bytes{first.back()}), Bytes(piece - 3, 0xFF));
    // answers gives the plain data for each command. Its last entry repeats, and commands counts
    // how many protected reads were sent.
    const struct {
        const char* what;
        std::vector<Bytes> answers;  // plain data, the last one repeats
        LONG result;
        std::string data;
        std::size_t commands;
    } cases[] = {
        {"a short DO 53 and filler to a whole piece", {shortWithFiller}, SCARD_S_SUCCESS, "AA", 1},
        {"a whole piece, then its last byte and filler", {first, overlapWithFiller}, SCARD_F_UNKNOWN_ERROR, "", 2},
        {"a whole piece, then its last byte alone", {first, Cat(FromHex("5301"), Bytes{first.back()})},
         SCARD_S_SUCCESS, ToHex(cardtest::Pattern(piece - 4)), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::CwaSecureMessaging cardSide(kEncKey, kMacKey, Bytes(8, 0x00));
        std::size_t n = 0;
        auto card = CardWithChannel(Bytes(8, 0x00), [&](const Bytes& command) {
            auto parsed = sim::ParseCommand(command.data(), command.size());
            std::uint16_t sw = 0;
            if (!cardSide.Unwrap(*parsed, sw)) return Sw(sw);
            const std::size_t at = n++;
            // From the 41st command onward the card answers 6A82, so a read that never advances
            // still stops.
            if (at >= 40) return cardSide.Wrap(sim::Response(0x6A82)).Serialize();
            // std::min clamps the index, so the last listed answer repeats for every later
            // command.
            return cardSide.Wrap(sim::Response(c.answers[std::min(at, c.answers.size() - 1)], 0x9000)).Serialize();
        });
        // In the third case the overlapping byte is not appended twice: the data is exactly the
        // piece-4 bytes of the first piece.
        EXPECT_EQ(card->ReadRecord(1), c.result);
        EXPECT_EQ(ToHex(card->Response()), c.data);
        EXPECT_EQ(n, c.commands);
    }
}

// ---- With the simulated card ----

class SimulatedSecureMessagingTest : public cardtest::SimReaderTest {
protected:
    void Start(const char* kind) { Start(std::shared_ptr<sim::Card>(sim::MakeCard(kind))); }
    // The simulated card is inserted into the reader and a fresh host card object is opened on it.
    // Protect must come after this.
    void Start(std::shared_ptr<sim::Card> inserted) {
        simCard = std::move(inserted);
        Readers().InsertCard(kReader, simCard);
        card = std::make_unique<ZEMA_Card>(kReader);
    }
    void Protect() {
        // Both sides get the same keys and the counter 00000000FFFFFFFE. After two commands the
        // low four bytes wrap to 0000000100000000, so the carry across bytes is exercised on the
        // wire.
        const Bytes enc = cardtest::Pattern(16, 3), mac = cardtest::Pattern(16, 77), ssc = FromHex("00000000FFFFFFFE");
        simCard->SetSecureMessaging(std::make_unique<sim::CwaSecureMessaging>(enc, mac, ssc));
        card->SetSecureMessaging(std::make_unique<SecureMessagingChannel>(enc.data(), mac.data(), ssc.data()));
        card->SetSecureMessagingActive(true);
        // Clearing the trace keeps Trace and Sent limited to traffic sent after protection starts.
        Readers().ClearTrace(kReader);
    }
    std::vector<std::uint8_t> ReadWhole(std::uint16_t fid) {
        std::vector<std::uint8_t> content;
        EXPECT_EQ(card->ReadFileUnderMF(content, fid), SCARD_S_SUCCESS);
        return content;
    }
    // Every protected answer fitted a short answer: at most 256 bytes and the
    // status word.
    void ExpectOnlyShortAnswers() {
        // Answer lines start with "< " and hold hex. Dropping those 2 characters and halving gives
        // the byte count, and 258 is 256 data bytes plus the status word.
        for (const auto& line : Readers().Trace(kReader)) {
            if (line.rfind("< ", 0) == 0) {
                EXPECT_LE((line.size() - 2) / 2, 258u) << line;
            }
        }
    }
    std::shared_ptr<sim::Card> simCard;
    std::unique_ptr<ZEMA_Card> card;
};

TEST_F(SimulatedSecureMessagingTest, files_and_records_read_whole_under_secure_messaging) {
    Start("porvid-z3");
    // The file and the record are read unprotected first, to serve as the reference for the
    // protected reads.
    const Bytes serial = ReadWhole(0x2F02);
    ASSERT_EQ(card->SelectMasterFile(), SCARD_S_SUCCESS);
    ASSERT_EQ(card->SelectEF(0x2F00), SCARD_S_SUCCESS);
    ASSERT_EQ(card->ReadRecord(1), SCARD_S_SUCCESS);
    const Bytes dirRecord = card->Response();

    Protect();
    EXPECT_EQ(ToHex(ReadWhole(0x2F02)), ToHex(serial));
    ASSERT_EQ(card->SelectMasterFile(), SCARD_S_SUCCESS);
    ASSERT_EQ(card->SelectEF(0x2F00), SCARD_S_SUCCESS);
    ASSERT_EQ(card->ReadRecord(1), SCARD_S_SUCCESS);
    EXPECT_EQ(ToHex(card->Response()), ToHex(dirRecord));
    // Each command sent after Protect has bits 0x0C set in its CLA, taken from the first two hex
    // characters of the line.
    for (const auto& line : Sent(kReader)) EXPECT_EQ(std::stoi(line.substr(0, 2), nullptr, 16) & 0x0C, 0x0C) << line;

    // A wrong PIN: the card's 63C2 stays inside the protected answer.
    const std::string wrong = "000000";
    EXPECT_EQ(card->Verify(0x00, reinterpret_cast<const std::uint8_t*>(wrong.data()), 6), SCARD_F_UNKNOWN_ERROR);
    // The failed VERIFY leaves the status word at 0 rather than exposing the card's inner status.
    EXPECT_EQ(card->GetStatusWord(), 0);
    const std::string pin = sim::images::kUserPin;
    EXPECT_EQ(card->Verify(0x00, reinterpret_cast<const std::uint8_t*>(pin.data()), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card->GetStatusWord(), 0x9000);
}

TEST_F(SimulatedSecureMessagingTest, a_certificate_longer_than_several_pieces_comes_whole) {
    Start("keydir");
    const Bytes aid = FromHex("D2760001324445424F533033");
    auto readCertificate = [&] {
        EXPECT_EQ(card->SelectByName(aid.data(), 12), SCARD_S_SUCCESS);
        EXPECT_EQ(card->SelectEF(0xCE12), SCARD_S_SUCCESS);
        EXPECT_EQ(card->ReadBinary(0), SCARD_S_SUCCESS);
        EXPECT_EQ(card->GetStatusWord(), 0x9000);
        return card->Response();
    };
    const Bytes plain = readCertificate();
    // The certificate is longer than two pieces, so the protected read needs at least three
    // commands.
    ASSERT_GT(plain.size(), 2 * SecureMessagingChannel::kSecureReadPiece);
    Protect();
    EXPECT_EQ(ToHex(readCertificate()), ToHex(plain));
    ExpectOnlyShortAnswers();
}

TEST_F(SimulatedSecureMessagingTest, long_records_come_whole_in_pieces_that_fit_a_short_protected_answer) {
    // Records shorter than one protected piece, around its size, and longer
    // than two pieces, up to the longest record the file takes.
    const std::size_t lengths[] = {100, 219, 220, 221, 222, 223, 224, 225, 440, 441, 500, 512};
    std::vector<Bytes> records;
    // Each record's pattern is seeded by its length, so records of different lengths have
    // different contents.
    for (std::size_t n : lengths) records.push_back(cardtest::Pattern(n, static_cast<std::uint8_t>(n)));
    auto image = sim::MakeImage("porvid-z3");
    // The records are added as EF 5F10 under the master file, which the reads below select.
    sim::images::AddRecords(*image->mf, 0x5F10, records, sim::images::PublicRead(sim::Condition::Never()));
    Start(std::make_shared<sim::Card>(std::move(*image)));
    Protect();
    ASSERT_EQ(card->SelectMasterFile(), SCARD_S_SUCCESS);
    ASSERT_EQ(card->SelectEF(0x5F10), SCARD_S_SUCCESS);

    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].size());
        Readers().ClearTrace(kReader);
        // Record numbers start at 1, so the record at index i is read as i + 1.
        ASSERT_EQ(card->ReadRecord(static_cast<std::uint8_t>(i + 1)), SCARD_S_SUCCESS);
        EXPECT_EQ(card->GetStatusWord(), 0x9000);
        EXPECT_EQ(ToHex(card->Response()), ToHex(records[i]));

        const auto sent = Sent(kReader);
        // A record longer than one piece cannot come in a single protected read.
        if (records[i].size() > SecureMessagingChannel::kSecureReadPiece) {
            EXPECT_GE(sent.size(), 2u);
        }
        for (const auto& line : sent) {
            SCOPED_TRACE(line);
            const Bytes bytes = FromHex(line);
            const auto command = sim::ParseCommand(bytes.data(), bytes.size());
            ASSERT_TRUE(command);
            // No protected read uses the extended form, whatever the record's length.
            EXPECT_FALSE(command->extended);
            // The plain command's Le travels in DO 97: one byte, never 00
            // (256), and no more than a short protected answer carries.
            const auto le = sim::FindTlv(command->data, 0x97);
            ASSERT_TRUE(le);
            ASSERT_EQ(le->length, 1u);
            EXPECT_NE(le->value[0], 0x00);
            EXPECT_LE(le->value[0], SecureMessagingChannel::kSecureReadPiece);
        }
        ExpectOnlyShortAnswers();
    }
}

}  // namespace
