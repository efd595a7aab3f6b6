// PIN and authentication commands: the bytes that go to the card, the PIN
// state as token flags, and the commands against the simulated cards (wrong
// and right PINs down to a blocked PIN, the transport state, the padded PIN
// field of the key-directory card, the triple-DES challenge-response).
#include <gtest/gtest.h>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>

#include <string>

#include "card/ZEMA_Card.h"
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

// Hands a C string to the card calls as bytes. Lengths are always passed separately, so the
// terminating NUL never reaches the card.
const std::uint8_t* P(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }
// Counts the bytes before the first NUL, using the same measure as std::string.
std::uint32_t L(const char* s) { return static_cast<std::uint32_t>(std::string(s).size()); }

// Both helpers put a peer into kReader before a ZEMA_Card is built on that reader. Scripted
// answers each command through a handler and records what it received. Simulated builds a modelled
// card by its kind name.
class ZemaCardPinTest : public cardtest::SimReaderTest {
protected:
    // Returns the peer so the test can read back the commands it got.
    std::shared_ptr<cardtest::ScriptedCard> Scripted(cardtest::ScriptedCard::Handler handler) {
        auto peer = std::make_shared<cardtest::ScriptedCard>(kZema3Atr, std::move(handler));
        Readers().InsertCard(kReader, peer);
        return peer;
    }
    std::shared_ptr<sim::Card> Simulated(const char* kind, sim::CardOptions options = {}) {
        // The card built by sim::MakeCard is owned by a shared_ptr, which is shared with the
        // reader.
        std::shared_ptr<sim::Card> peer(sim::MakeCard(kind, options));
        Readers().InsertCard(kReader, peer);
        return peer;
    }
};

// ---- Bytes on the wire ----

TEST_F(ZemaCardPinTest, commands_carry_their_class_bytes_and_pin_fields) {
    // Each case sets the class byte and the PIN field length, runs one command, and compares the
    // single APDU sent with the expected hex.
    struct Case {
        const char* what;
        std::uint8_t cla;
        std::int32_t field;
        std::function<LONG(ZEMA_Card&)> run;
        const char* sent;
    };
    // Worked cases show the rules. Padding only fills "123456" out to the 8-byte field with two FF
    // bytes, giving Lc 08. VERIFY with data keeps class 00 even though SetCla(0x01) was called,
    // while VERIFY without data uses 01. CHANGE pads both PINs to the field, giving Lc 0x10. The
    // new-first variant puts the second pair ("11") first. RESET with a PUK stays unpadded, with
    // P1 00 and Lc 2+3=5. Without a PUK, P1 is 02. INTERNAL AUTHENTICATE sends 8+8 bytes plus Le
    // 00.
    const Case cases[] = {
        {"plain VERIFY", 0x00, 0, [](ZEMA_Card& c) { return c.Verify(0x81, P("1234"), 4); }, "002000810431323334"},
        {"padded VERIFY keeps class 00", 0x01, 8, [](ZEMA_Card& c) { return c.Verify(0x01, P("123456"), 6); },
         "0020000108313233343536FFFF"},
        {"VERIFY without data", 0x01, 8, [](ZEMA_Card& c) { return c.VerifyStatus(0x01); }, "01200001"},
        {"padded CHANGE REFERENCE DATA", 0x01, 8,
         [](ZEMA_Card& c) { return c.ChangeReferenceData(0x01, P("123456"), 6, P("9876"), 4); },
         "0124000110313233343536FFFF39383736FFFFFFFF"},
        {"CHANGE REFERENCE DATA new first", 0x00, 0,
         [](ZEMA_Card& c) { return c.ChangeReferenceDataNewFirst(0x00, P("99"), 2, P("11"), 2); }, "00240000043131 3939"},
        {"RESET RETRY COUNTER with PUK, unpadded", 0x01, 8,
         [](ZEMA_Card& c) { return c.ResetRetryCounter(0x01, P("87"), 2, P("123"), 3); }, "012C0001053837313233"},
        {"RESET RETRY COUNTER without PUK", 0x00, 0,
         [](ZEMA_Card& c) { return c.ResetRetryCounter(0x00, nullptr, 0, P("123456"), 6); }, "002C0200 06313233343536"},
        {"GET CHALLENGE 8", 0x01, 0, [](ZEMA_Card& c) { return c.GetChallenge8(); }, "0184000008"},
        {"GET CHALLENGE", 0x00, 0, [](ZEMA_Card& c) { return c.GetChallenge(0x20); }, "0084000020"},
        {"INTERNAL AUTHENTICATE", 0x00, 0,
         [](ZEMA_Card& c) {
             const Bytes rnd = FromHex("0102030405060708"), sn = FromHex("1112131415161718");
             return c.InternalAuthenticate(rnd.data(), sn.data());
         },
         "00880000 10 0102030405060708 1112131415161718 00"},
        {"EXTERNAL AUTHENTICATE with 16 bytes", 0x00, 0,
         [](ZEMA_Card& c) {
             const Bytes d(16, 0xAB);
             return c.ExternalAuthenticate(d.data(), 16, 0x01);
         },
         "0082000110ABABABABABABABABABABABABABABABAB"},
    };
    // A fresh peer and card object for each case keep exactly one recorded command per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = Scripted([](const Bytes&) { return Sw(0x9000); });
        ZEMA_Card card(kReader);
        card.SetCla(c.cla);
        card.SetPinFieldLength(c.field);
        EXPECT_EQ(c.run(card), SCARD_S_SUCCESS);
        ASSERT_EQ(peer->commands.size(), 1u);
        EXPECT_EQ(ToHex(peer->commands[0]), ToHex(FromHex(c.sent)));
    }
}

// The 128-byte block goes with the one-byte Lc 0x80 and P2 taken from the key argument (0x73). The
// answer 6300 still returns success and leaves the status word for the caller to read.
TEST_F(ZemaCardPinTest, external_authenticate_of_a_128_byte_block_goes_in_short_form) {
    auto peer = Scripted([](const Bytes&) { return Sw(0x6300); });
    ZEMA_Card card(kReader);
    const Bytes block = cardtest::Pattern(128);
    EXPECT_EQ(card.ExternalAuthenticate128(block.data(), 0x73), SCARD_S_SUCCESS);  // status word left to the caller
    EXPECT_EQ(card.GetStatusWord(), 0x6300);
    ASSERT_EQ(peer->commands.size(), 1u);
    EXPECT_EQ(ToHex(peer->commands[0]), ToHex(Cat(FromHex("0082007380"), block)));
}

// Each faulty call must return SCARD_F_INTERNAL_ERROR without sending anything. It must also clear
// the status word and response that an earlier READ BINARY left behind.
TEST_F(ZemaCardPinTest, argument_faults_are_refused_before_any_exchange) {
    struct Case {
        const char* what;
        std::int32_t field;
        std::function<LONG(ZEMA_Card&)> run;
    };
    const Case cases[] = {
        {"VERIFY without PIN", 0, [](ZEMA_Card& c) { return c.Verify(0, nullptr, 4); }},
        {"VERIFY of length 0", 0, [](ZEMA_Card& c) { return c.Verify(0, P("1"), 0); }},
        {"VERIFY longer than the field", 8, [](ZEMA_Card& c) { return c.Verify(1, P("123456789"), 9); }},
        {"CHANGE without old value", 0, [](ZEMA_Card& c) { return c.ChangeReferenceData(0, nullptr, 0, P("1"), 1); }},
        {"CHANGE with an empty new value", 0, [](ZEMA_Card& c) { return c.ChangeReferenceData(0, P("1"), 1, P("1"), 0); }},
        {"CHANGE with a new value longer than the field", 8,
         [](ZEMA_Card& c) { return c.ChangeReferenceData(1, P("1234"), 4, P("123456789"), 9); }},
        {"CHANGE with an old value longer than the field", 8,
         [](ZEMA_Card& c) { return c.ChangeReferenceDataNewFirst(1, P("1234"), 4, P("123456789"), 9); }},
        {"RESET without new PIN", 0, [](ZEMA_Card& c) { return c.ResetRetryCounter(0, P("87"), 2, nullptr, 0); }},
        {"RESET with a PUK but no length", 0, [](ZEMA_Card& c) { return c.ResetRetryCounter(0, P("87"), 0, P("1"), 1); }},
        {"RESET with a length but no PUK", 0, [](ZEMA_Card& c) { return c.ResetRetryCounter(0, nullptr, 2, P("1"), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This answer gives READ BINARY two data bytes and 9000, so a stale response exists before
        // the faulty call.
        auto peer = Scripted([](const Bytes&) { return Cat(FromHex("0102"), Sw(0x9000)); });
        ZEMA_Card card(kReader);
        card.SetPinFieldLength(c.field);
        // The answer of the command before is not taken for one to the PIN command.
        ASSERT_TRUE(card.Succeeded(card.ReadBinary(0)));
        // Clearing the log means only a command sent by the faulty call could show up.
        peer->commands.clear();
        EXPECT_EQ(c.run(card), SCARD_F_INTERNAL_ERROR);
        EXPECT_TRUE(peer->commands.empty());
        EXPECT_EQ(card.GetStatusWord(), 0);
        EXPECT_EQ(card.GetResponseLength(), 0u);
    }
}

// ---- Results ----

TEST_F(ZemaCardPinTest, pin_state_becomes_token_flags) {
    const CK_FLAGS init = CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    struct Case {
        std::uint16_t sw;
        CK_FLAGS flags;
    };
    const CK_FLAGS blocked = init | CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED;
    // The last digit of 63Cx is read as retries left. 3 gives plain initialized, 2 gives count
    // low, 1 gives final try, and 0 is treated like 6983 (locked and to be changed). 6985 yields
    // only to-be-changed and 6A88 only locked, neither with initialized.
    const Case cases[] = {
        {0x6983, blocked},
        {0x6985, CKF_USER_PIN_TO_BE_CHANGED},
        {0x63C3, init},
        {0x63C2, init | CKF_USER_PIN_COUNT_LOW},
        {0x63C1, init | CKF_USER_PIN_FINAL_TRY},
        {0x63C0, blocked},
        {0x6300, init},
        {0x9000, init},  // verified already, by another application sharing the card
        {0x6A88, CKF_USER_PIN_LOCKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(Sw(c.sw)));
        auto peer = Scripted([&](const Bytes&) { return Sw(c.sw); });
        ZEMA_Card card(kReader);
        // The 0xFFFF preset shows that GetPinStatus replaces the flags rather than OR-ing into
        // them.
        CK_FLAGS flags = 0xFFFF;
        EXPECT_EQ(card.GetPinStatus(nullptr, 0, 0x01, flags), SCARD_S_SUCCESS);
        EXPECT_EQ(flags, c.flags);
        ASSERT_EQ(peer->commands.size(), 1u);  // a global PIN needs no selection
    }
}

// A local PIN (0x81) with an AID first gets SELECT by name with P2 0C, then VERIFY without data.
// If the SELECT fails with 6A82, the result is SCARD_E_FILE_NOT_FOUND, no VERIFY follows, and the
// flags are left as they were.
TEST_F(ZemaCardPinTest, pin_status_of_a_local_pin_selects_its_application_first) {
    const Bytes aid = FromHex("D27600006601");
    {
        auto peer = Scripted([](const Bytes& c) { return Sw(c[1] == 0xA4 ? 0x9000 : 0x63C2); });
        ZEMA_Card card(kReader);
        CK_FLAGS flags = 0;
        EXPECT_EQ(card.GetPinStatus(aid.data(), 6, 0x81, flags), SCARD_S_SUCCESS);
        EXPECT_EQ(flags, CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_COUNT_LOW);
        ASSERT_EQ(peer->commands.size(), 2u);
        EXPECT_EQ(ToHex(peer->commands[0]), "00A4040C06D27600006601");
        EXPECT_EQ(ToHex(peer->commands[1]), "00200081");
    }
    {
        auto peer = Scripted([](const Bytes&) { return Sw(0x6A82); });
        ZEMA_Card card(kReader);
        CK_FLAGS flags = 0x1234;
        EXPECT_EQ(card.GetPinStatus(aid.data(), 6, 0x81, flags), SCARD_E_FILE_NOT_FOUND);
        EXPECT_EQ(flags, 0x1234u);  // untouched
        EXPECT_EQ(peer->commands.size(), 1u);
    }
}

// All three refusal words map to the same return value 0xA0 rather than a PC/SC code.
TEST_F(ZemaCardPinTest, external_authenticate_refusal_is_pin_incorrect) {
    for (std::uint16_t sw : {0x6300, 0x6982, 0x6A88}) {
        auto peer = Scripted([&](const Bytes&) { return Sw(sw); });
        ZEMA_Card card(kReader);
        const Bytes d(16, 0x01);
        EXPECT_EQ(card.ExternalAuthenticate(d.data(), 16, 0x01), 0xA0);
    }
}

// The pin-pad call returns what PinPadVerifyDefault returns and sends nothing to this card. The
// command count stays at one and the 63C1 from the earlier VERIFY remains the status word.
TEST_F(ZemaCardPinTest, pin_pad_verification_is_forwarded_and_leaves_the_last_answer) {
    auto peer = Scripted([](const Bytes&) { return Sw(0x63C1); });
    ZEMA_Card card(kReader);
    ASSERT_EQ(card.VerifyStatus(0x00), SCARD_S_SUCCESS);
    EXPECT_EQ(card.VerifyOnPinPad(0x00), card.PinPadVerifyDefault(0x00));
    EXPECT_EQ(card.GetStatusWord(), 0x63C1);
    EXPECT_EQ(peer->commands.size(), 1u);
}

// The meaning of the answer depends on its length. Empty gives 0. One byte is taken as is. Two
// bytes are low first: 34 12 gives 0x1234 = 4660. Three bytes are high first: 01 23 45 gives
// 0x012345 = 74565. Four bytes leave the caller's 777 untouched, yet the call still succeeds. The
// error words reset the value to 0.
TEST_F(ZemaCardPinTest, memory_answers_are_decoded_by_their_length) {
    struct Case {
        const char* answer;
        std::uint16_t sw;
        LONG rv;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"", 0x9000, SCARD_S_SUCCESS, 0},
        {"7F", 0x9000, SCARD_S_SUCCESS, 0x7F},
        {"3412", 0x9000, SCARD_S_SUCCESS, 4660},       // low byte first
        {"012345", 0x9000, SCARD_S_SUCCESS, 74565},    // high byte first
        {"01020304", 0x9000, SCARD_S_SUCCESS, 777},    // not a count: the value stays
        {"", 0x6A86, SCARD_F_INTERNAL_ERROR, 0},
        {"", 0x6884, SCARD_E_UNSUPPORTED_FEATURE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        for (bool free : {false, true}) {
            auto peer = Scripted([&](const Bytes&) { return Cat(FromHex(c.answer), Sw(c.sw)); });
            ZEMA_Card card(kReader);
            card.SetCla(0x01);
            std::uint32_t value = 777;
            EXPECT_EQ(free ? card.GetFreeMemory(value) : card.GetTotalMemory(value), c.rv);
            EXPECT_EQ(value, c.value);
            ASSERT_EQ(peer->commands.size(), 1u);
            // Class 01 goes out as 81, and P1 04 asks for total memory while P1 05 asks for free
            // memory.
            EXPECT_EQ(ToHex(peer->commands[0]), free ? "81AA050000" : "81AA040000");
        }
    }
}

// ---- Against the simulated cards ----

TEST_F(ZemaCardPinTest, wrong_pins_count_down_to_a_blocked_pin_and_the_puk_unblocks_it) {
    Simulated("porvid-z3");
    ZEMA_Card card(kReader);
    const CK_FLAGS init = CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    CK_FLAGS flags = 0;
    // An unused PIN on the modelled card reports only initialized flags.
    ASSERT_EQ(card.GetPinStatus(nullptr, 0, 0x00, flags), SCARD_S_SUCCESS);
    EXPECT_EQ(flags, init);

    struct Step {
        std::uint16_t sw;
        CK_FLAGS flags;
    };
    const Step steps[] = {
        {0x63C2, init | CKF_USER_PIN_COUNT_LOW},
        {0x63C1, init | CKF_USER_PIN_FINAL_TRY},
        {0x63C0, init | CKF_USER_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED},
    };
    // Each wrong PIN returns SCARD_W_WRONG_CHV and counts down from 63C2 to 63C0. The flags follow
    // the same map as the scripted cases.
    for (const auto& s : steps) {
        SCOPED_TRACE(ToHex(Sw(s.sw)));
        EXPECT_EQ(card.Verify(0x00, P("654321"), 6), SCARD_W_WRONG_CHV);
        EXPECT_EQ(card.GetStatusWord(), s.sw);
        ASSERT_EQ(card.GetPinStatus(nullptr, 0, 0x00, flags), SCARD_S_SUCCESS);
        EXPECT_EQ(flags, s.flags);
    }
    // Blocked: even the right PIN is refused.
    EXPECT_EQ(card.Verify(0x00, P("123456"), 6), SCARD_E_NO_ACCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x6983);

    // The PUK is 8 bytes. After the reset the new PIN 112233 verifies, and the status query
    // answers 9000, which maps to initialized only.
    EXPECT_EQ(card.ResetRetryCounter(0x00, P(sim::images::kPuk), 8, P("112233"), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);
    EXPECT_EQ(card.Verify(0x00, P("112233"), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);
    ASSERT_EQ(card.GetPinStatus(nullptr, 0, 0x00, flags), SCARD_S_SUCCESS);
    EXPECT_EQ(flags, static_cast<CK_FLAGS>(CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED));  // verified: 9000

    // Changing back to kUserPin leaves the card as the other tests expect to find it.
    EXPECT_EQ(card.ChangeReferenceData(0x00, P("112233"), 6, P(sim::images::kUserPin), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);
    EXPECT_EQ(card.Verify(0x00, P(sim::images::kUserPin), 6), SCARD_S_SUCCESS);
}

// In the transport state the status query returns 6985, giving only to-be-changed. VERIFY of the
// user PIN fails the same way until the transport PIN is changed.
TEST_F(ZemaCardPinTest, a_pin_in_its_transport_state_asks_to_be_changed) {
    sim::CardOptions options;
    options.transport = true;
    Simulated("porvid-z3", options);
    ZEMA_Card card(kReader);
    CK_FLAGS flags = 0;
    ASSERT_EQ(card.GetPinStatus(nullptr, 0, 0x00, flags), SCARD_S_SUCCESS);
    EXPECT_EQ(flags, CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(card.Verify(0x00, P(sim::images::kUserPin), 6), SCARD_F_INTERNAL_ERROR);  // 6985 in the PIN map
    EXPECT_EQ(card.GetStatusWord(), 0x6985);
    EXPECT_EQ(card.ChangeReferenceData(0x00, P(sim::images::kTransportPin), 6, P("246810"), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card.Verify(0x00, P("246810"), 6), SCARD_S_SUCCESS);
}

// The logical channel is opened first. Clearing the trace afterwards keeps only the five PIN
// commands in Sent.
TEST_F(ZemaCardPinTest, key_directory_card_takes_padded_pins_on_its_logical_channel) {
    Simulated("keydir");
    ZEMA_Card card(kReader);
    ASSERT_EQ(card.OpenLogicalChannel(), SCARD_S_SUCCESS);
    ASSERT_EQ(card.GetStatusWord(), 0x9000);
    card.SetCla(0x01);
    card.SetPinFieldLength(8);
    Readers().ClearTrace(kReader);

    // A wrong PIN here answers 63C2, so the first miss already leaves two tries.
    EXPECT_EQ(card.Verify(0x01, P("000000"), 6), SCARD_W_WRONG_CHV);
    EXPECT_EQ(card.GetStatusWord(), 0x63C2);
    EXPECT_EQ(card.Verify(0x01, P(sim::images::kUserPin), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card.VerifyStatus(0x01), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);
    // The 7-byte "7777777" is padded with a single FF. Both 8-byte fields make Lc 0x10, as seen in
    // sent[3].
    EXPECT_EQ(card.ChangeReferenceData(0x01, P(sim::images::kUserPin), 6, P("7777777"), 7), SCARD_S_SUCCESS);
    EXPECT_EQ(card.GetStatusWord(), 0x9000);
    EXPECT_EQ(card.Verify(0x01, P("7777777"), 7), SCARD_S_SUCCESS);

    const auto sent = Sent(kReader);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "0020000108303030303030FFFF");
    EXPECT_EQ(sent[1], "0020000108313233343536FFFF");
    EXPECT_EQ(sent[2], "01200001");
    EXPECT_EQ(sent[3], "0124000110313233343536FFFF37373737373737FF");
    EXPECT_EQ(sent[4], "002000010837373737373737FF");
}

// EXTERNAL AUTHENTICATE data: triple-DES CBC of the challenge under the
// challenge-response key with a zero IV, then the challenge.
Bytes ChallengeResponse(const Bytes& key, const Bytes& challenge) {
    // Only the first 8 bytes of the challenge are enciphered, which is one triple-DES block.
    Bytes out(8);
    const Bytes iv(8, 0x00);
    CryptoPP::CBC_Mode<CryptoPP::DES_EDE3>::Encryption e(key.data(), key.size(), iv.data());
    e.ProcessData(out.data(), challenge.data(), 8);
    // The result is 16 bytes, cipher block then challenge, matching the length passed to
    // ExternalAuthenticate.
    return Cat(out, challenge);
}

// Three wrong PINs block the PIN. A reset with no PUK is refused until EXTERNAL AUTHENTICATE
// succeeds. A response made under a wrong key (all 0x11) gives 0xA0, and a fresh challenge is
// fetched before the correct response is sent.
TEST_F(ZemaCardPinTest, challenge_response_unblocks_the_pin_without_a_puk) {
    Simulated("porvid-z3");
    ZEMA_Card card(kReader);
    for (int i = 0; i < 3; ++i) card.Verify(0x00, P("000000"), 6);
    ASSERT_EQ(card.Verify(0x00, P(sim::images::kUserPin), 6), SCARD_E_NO_ACCESS);

    // Without the authentication the reset is refused (6982 in the PIN map).
    EXPECT_EQ(card.ResetRetryCounter(0x00, nullptr, 0, P("135790"), 6), SCARD_F_INTERNAL_ERROR);

    // A wrong response is refused as an incorrect PIN.
    ASSERT_EQ(card.GetChallenge8(), SCARD_S_SUCCESS);
    ASSERT_EQ(card.GetResponseLength(), 8u);
    // Response() holds the 8-byte challenge from the last GET CHALLENGE.
    Bytes wrong = ChallengeResponse(Bytes(24, 0x11), card.Response());
    EXPECT_EQ(card.ExternalAuthenticate(wrong.data(), 16, 0x01), 0xA0);

    ASSERT_EQ(card.GetChallenge8(), SCARD_S_SUCCESS);
    ASSERT_EQ(card.GetStatusWord(), 0x9000);
    Bytes data = ChallengeResponse(sim::images::ChallengeResponseKey(), card.Response());
    EXPECT_EQ(card.ExternalAuthenticate(data.data(), 16, 0x01), SCARD_S_SUCCESS);
    EXPECT_EQ(card.ResetRetryCounter(0x00, nullptr, 0, P("135790"), 6), SCARD_S_SUCCESS);
    EXPECT_EQ(card.Verify(0x00, P("135790"), 6), SCARD_S_SUCCESS);
}

// The modelled card must report some free memory, less than its total.
TEST_F(ZemaCardPinTest, simulated_card_reports_its_memory) {
    Simulated("porvid-z3");
    ZEMA_Card card(kReader);
    std::uint32_t total = 0, free = 0;
    ASSERT_EQ(card.GetTotalMemory(total), SCARD_S_SUCCESS);
    ASSERT_EQ(card.GetFreeMemory(free), SCARD_S_SUCCESS);
    EXPECT_GT(free, 0u);
    EXPECT_LT(free, total);
}

}  // namespace
