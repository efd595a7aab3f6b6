// The vendor record of C_GetCardInfo and the card's random numbers of
// C_GenerateRandom, through the exports against the simulated cards.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "card/ZEMA_Card.h"
#include "module/ModuleState.h"
#include "objects/CKO_Vendor.h"
#include "tests/support/LoginFixture.h"
#include "tests/support/ScriptedCard.h"

namespace {

// The record must be 160 bytes with no padding, so any change to its layout stops the build here
// rather than skewing the byte-for-byte field reads below.
static_assert(sizeof(CK_CARD_INFO) == 160, "the record is packed");
// The answer to reset takes the 24 bytes from 128 to 152, which is why the test below asserts an
// answer of at most 24 bytes; minidriverApplication is the record's last byte.
static_assert(offsetof(CK_CARD_INFO, atr) == 128 && offsetof(CK_CARD_INFO, vendorFlags) == 152 &&
                  offsetof(CK_CARD_INFO, minidriverApplication) == 159,
              "the fields stand where the record has them");

// Both fixtures differ only by name; each test uses LoginFixture's Start, Open and Readers
// helpers.
class CardInfoTest : public LoginFixture {};
class RandomTest : public LoginFixture {};

// Takes exactly size bytes with no terminator, so trailing blanks and any unwritten byte count in
// the comparison.
std::string Field(const CK_CHAR* text, std::size_t size) { return std::string(reinterpret_cast<const char*>(text), size); }
std::string Padded(const std::string& text, std::size_t size) { return text + std::string(size - text.size(), ' '); }

TEST_F(CardInfoTest, Record_names_the_module_and_holds_the_card_answer_to_reset_right_aligned) {
    const struct {
        const char* kind;
        Edition edition;
        const char* module;
        const char* description;
    } cases[] = {
        {"porvid-z3", Edition::Porvid, "p11zema3porvid64.dll", "ZEMA PKCS#11 Porvid 1.19.0.0"},
        {"porvid-ecc13", Edition::Porvid, "p11zema3porvid64.dll", "ZEMA PKCS#11 Porvid 1.19.0.0"},
        {"rvx-z4", Edition::RVX, "p11zema4rvx64.dll", "ZEMA 4.0 PKCS#11 RVX 1.19.0.0"},
        {"vemo-rsa", Edition::Vemo, "p11zema3vemo64.dll", "ZEMA 3.0 PKCS#11 Vemo 1.19.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Start(c.kind, c.edition);
        const CK_SESSION_HANDLE h = Open(kRo);
        CK_CARD_INFO info;
        // Fills the record with 0xEE so any byte the call leaves unwritten differs from the
        // expected blanks or zeros.
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_EQ(C_GetCardInfo(h, &info), CKR_OK);
        EXPECT_EQ(Field(info.moduleName, 32), Padded(c.module, 32));
        EXPECT_EQ(Field(info.description, 64), Padded(c.description, 64));
        EXPECT_EQ(Field(info.version, 32), Padded("1.19.0.0", 32));
        const sim::Bytes atr = Card().Atr();
        ASSERT_LE(atr.size(), 24u);
        // Right alignment: a 5-byte answer to reset gives 19 zero bytes followed by its 5 bytes.
        EXPECT_EQ(sim::ToHex(info.atr, sizeof info.atr),
                  sim::ToHex(sim::Bytes(24 - atr.size(), 0x00)) + sim::ToHex(atr));
        const TokenSlot& slot = *State().module.load()->FindSlotById(kSlot);
        // The list must not be empty, so front() below has an object to give its flags.
        ASSERT_FALSE(slot.State().VendorObjects().empty());
        EXPECT_EQ(info.vendorFlags, slot.State().VendorObjects().front()->GetFlags());
        // A freshly started card has its user PIN set and both counters full, state 3.
        EXPECT_EQ(info.userPinInitialized, 1);
        EXPECT_EQ(info.userPinState, 3);
        EXPECT_EQ(info.soPinState, 3);
        EXPECT_EQ(info.minidriverApplication, 0);
    }
}

// The PIN states follow the token's PIN flags: 3 normal, 2 count low, 1
// final try, 0 locked or waiting to be changed.
TEST_F(CardInfoTest, Pin_states_follow_the_card_counters) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRw);
    const auto info = [&] {
        CK_CARD_INFO out;
        EXPECT_EQ(C_GetCardInfo(h, &out), CKR_OK);
        return out;
    };
    const struct {
        CK_USER_TYPE who;
        CK_BYTE user, so;
    } steps[] = {{CKU_USER, 2, 3}, {CKU_USER, 1, 3}, {CKU_SO, 1, 2}, {CKU_USER, 0, 2}, {CKU_SO, 0, 1}};
    for (const auto& s : steps) {
        // Any failure will do; only the counters read afterwards are checked.
        EXPECT_NE(C_Login(h, s.who, Pin("99999999"), 8), CKR_OK);
        const CK_CARD_INFO now = info();
        EXPECT_EQ(now.userPinState, s.user);
        EXPECT_EQ(now.soPinState, s.so);
        EXPECT_EQ(now.userPinInitialized, 1);
    }

    // A transport card's PIN waits to be changed, so it reads as not initialized with state 0.
    sim::CardOptions transport;
    transport.transport = true;
    Start("porvid-z3", Edition::Porvid, transport);
    CK_CARD_INFO waiting;
    ASSERT_EQ(C_GetCardInfo(Open(kRo), &waiting), CKR_OK);
    EXPECT_EQ(waiting.userPinInitialized, 0);
    EXPECT_EQ(waiting.userPinState, 0);
}

// Pieces of at most 128 bytes, each asked of the card with GET CHALLENGE
// and Le 128; the bytes returned are the card's, and the card object keeps
// none of them.
TEST_F(RandomTest, Random_bytes_are_the_card_answers_in_pieces_of_128) {
    Start("porvid-z3", Edition::Porvid);
    const CK_SESSION_HANDLE h = Open(kRo);
    // These lengths need (length + 127) / 128 commands: 1, 1, 3 and 32.
    for (const std::size_t length : {1u, 128u, 300u, 4096u}) {
        SCOPED_TRACE(length);
        Readers().ClearTrace(kReader);
        // Four guard bytes of 0xEE past the requested length catch any write beyond it.
        std::vector<CK_BYTE> out(length + 4, 0xEE);
        ASSERT_EQ(C_GenerateRandom(h, out.data(), length), CKR_OK);
        std::string answers;
        std::size_t commands = 0;
        for (const std::string& line : Readers().Trace(kReader)) {
            // Lines starting with "> " are commands; any other line is an answer whose
            // two-character prefix and four-digit status are cut off, leaving only its data.
            if (line.rfind("> ", 0) == 0) {
                EXPECT_EQ(line, "> 0084000080");
                ++commands;
            } else {
                ASSERT_EQ(line.substr(line.size() - 4), "9000");
                answers += line.substr(2, line.size() - 6);
            }
        }
        EXPECT_EQ(commands, (length + 127) / 128);
        // Only the first bytes of the joined answers are used: for 300 bytes the three answers
        // give 384, and the last 84 are dropped.
        EXPECT_EQ(sim::ToHex(out.data(), length), answers.substr(0, 2 * length));
        EXPECT_EQ(sim::ToHex(out.data() + length, 4), "EEEEEEEE");  // nothing beyond the buffer
        // The card object holds no answer bytes once the call returns.
        EXPECT_EQ(State().module.load()->FindSlotById(kSlot)->CardObject()->GetResponseLength(), 0u);
    }
}

TEST_F(RandomTest, Arguments_and_sessions_are_checked_first_and_no_bytes_is_no_work) {
    Start("porvid-z3", Edition::Porvid);
    // The second handle is closed at once, so it names a session that no longer exists.
    const CK_SESSION_HANDLE h = Open(kRo), closed = Open(kRo);
    ASSERT_EQ(C_CloseSession(closed), CKR_OK);
    CK_BYTE out[8];
    // Clearing the trace lets Sent() below show only commands from these calls.
    Readers().ClearTrace(kReader);
    EXPECT_EQ(C_GenerateRandom(h, nullptr, 8), CKR_ARGUMENTS_BAD);
    // No bytes asked for: nothing to do, and no card command for it.
    EXPECT_EQ(C_GenerateRandom(h, out, 0), CKR_OK);
    // A null buffer is accepted when no bytes are asked for.
    EXPECT_EQ(C_GenerateRandom(h, nullptr, 0), CKR_OK);
    EXPECT_EQ(C_GenerateRandom(closed, out, 8), CKR_SESSION_CLOSED);
    EXPECT_EQ(C_GenerateRandom(h + 100, out, 8), CKR_SESSION_HANDLE_INVALID);
    // None of the rejected or empty calls reached the card.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(C_SeedRandom(h, out, 8), CKR_RANDOM_SEED_NOT_SUPPORTED);
}

// Only a whole answer with 9000 counts as random bytes: a short answer, an
// empty one or a refusal in any piece is a device error.
TEST_F(RandomTest, Card_answers_other_than_128_bytes_with_9000_are_device_errors) {
    // Each case makes one GET CHALLENGE (instruction 0x84) fail; 300 bytes take three pieces, so
    // the second and third pieces exist to fail.
    const struct {
        const char* what;
        sim::InjectedFault fault;
        std::size_t length;
    } cases[] = {
        {"9000 without data", {0x84, 0x00, 0x00, 1, 0x9000, 0}, 16},
        {"refused", {0x84, 0x00, 0x00, 1, 0x6A86, 0}, 16},
        {"the third piece refused", {0x84, 0x00, 0x00, 3, 0x6985, 0}, 300},
        {"the exchange failing", {0x84, 0x00, 0x00, 2, 0, plat::SCARD_E_COMM_DATA_LOST}, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts and stops its own module so an injected fault does not carry into the
        // next case.
        Start("porvid-z3", Edition::Porvid);
        const CK_SESSION_HANDLE h = Open(kRo);
        Readers().InjectFault(kReader, c.fault);
        std::vector<CK_BYTE> out(c.length);
        EXPECT_EQ(C_GenerateRandom(h, out.data(), c.length), CKR_DEVICE_ERROR);
        Stop();
    }
}

// The answer must have the 128 bytes asked: fewer or more are no random bytes.
TEST_F(RandomTest, Answer_of_another_length_is_a_device_error) {
    const struct {
        std::size_t answered;
        CK_RV expected;
    } cases[] = {{100, CKR_DEVICE_ERROR}, {129, CKR_DEVICE_ERROR}, {0, CKR_DEVICE_ERROR}, {128, CKR_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answered);
        sim::Bytes answer(c.answered);
        // Answer bytes run 01, 02, 03 and so on, so copied bytes stand out from the zeroed output.
        for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i + 1);
        auto card = std::make_shared<ScriptedCard>("3B 80 80 01 01");
        card->Answer("0084000080", sim::ToHex(answer) + "9000");
        Readers().InsertCard(kReader, card);
        // The slot is built and called directly, without the exported functions.
        TokenSlot slot(ProfileOf(Edition::Porvid), 4096, kReader);
        slot.SetCardObject(std::make_unique<ZEMA_Card>(kReader));
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(slot.OpenSession(kRo, nullptr, nullptr, &h), CKR_OK);
        // Sixteen bytes need a single piece; they are the answer's bytes 01 to 10.
        CK_BYTE out[16] = {};
        EXPECT_EQ(slot.GenerateRandom(h, out, sizeof out), c.expected);
        // No answer bytes remain in the card object, whether the call succeeded or failed.
        EXPECT_EQ(slot.CardObject()->GetResponseLength(), 0u);
        if (c.expected == CKR_OK) {
            EXPECT_EQ(sim::ToHex(out, sizeof out), sim::ToHex(answer.data(), sizeof out));
        }
    }
}

}  // namespace
