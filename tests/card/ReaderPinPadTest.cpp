// The reader's PIN pad and PACE channel through the simulated PC/SC service:
// the feature and property lists, the verification structure, one-step and
// start/finish verification with key polling, PIN-pad use and the card
// access number as handed in, and the PACE probe of the card object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/ReaderFeatures.h"
#include "card/Terminal_PCSC.h"
#include "card/ZEMA_Card.h"
#include "sim/images/Images.h"
#include "tests/card/CardFixtures.h"
#include "tests/support/PinPadReader.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::FromHex;
using cardtest::Sw;
using cardtest::ToHex;
using cardtest::kZema3Atr;

// The one reader every test here uses; the pad member scripts how it answers.
const char kReader[] = "Sim PIN Pad 0";

constexpr std::uint8_t kStart = readerfeature::kVerifyPinStart;
constexpr std::uint8_t kFinish = readerfeature::kVerifyPinFinish;
constexpr std::uint8_t kKeys = readerfeature::kGetKeyPressed;
constexpr std::uint8_t kDirect = readerfeature::kVerifyPinDirect;
constexpr std::uint8_t kProperties = readerfeature::kGetTlvProperties;
constexpr std::uint8_t kPace = readerfeature::kExecutePace;

// Turns a feature tag into the control code PinPadReader uses for it, so the expectations and the
// simulated reader agree.
DWORD Code(std::uint8_t tag) { return PinPadReader::CodeOf(tag); }

// One feature-list entry as a reader writes it.
Bytes Entry(std::uint8_t tag, std::uint32_t code) {
    // Six bytes: the tag, length 4, then the code with its most significant byte first; 0x01020304
    // gives tag, 04, 01, 02, 03, 04.
    return {tag, 4, static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
            static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
}

class ReaderPinPadTest : public cardtest::SimReaderTest {
protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        Readers().AddReader(kReader);
        pad.Install(kReader);
    }

    // A card that answers 9000 to everything.
    void InsertScripted() {
        // Every command gets 9000, so each result depends only on what the scripted reader
        // answers.
        Readers().InsertCard(kReader, std::make_shared<cardtest::ScriptedCard>(kZema3Atr, [](const Bytes&) {
                                 return Sw(0x9000);
                             }));
    }
    // A simulated card whose VERIFY the reader performs.
    void InsertSimulated(const char* kind) {
        // The same peer goes into the reader and into pad.card, so the VERIFY that the pad
        // performs reaches the card the host is connected to.
        std::shared_ptr<sim::CardPeer> peer(sim::MakeCard(kind));
        Readers().InsertCard(kReader, peer);
        pad.card = peer;
    }
    // Control calls made to the reader so far; the tests compare it before and after to prove that
    // a path asked the reader nothing.
    int Controls() { return Readers().Counters(kReader).controls; }

    PinPadReader pad;
};

// ---- Feature and property lists --------------------------------------------

TEST(ReaderFeatureLists, pin_pad_codes_follow_the_listed_features) {
    // usable is ReadPinPadCodes' result; start, finish and keys are the codes it must write, zero
    // for any it does not choose.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> tags;
        bool usable;
        std::uint32_t start, finish, keys;
    };
    // The one-step code goes in the start slot with finish zero. Start without finish, or finish
    // without start, is unusable, yet the codes found are still written. Between one-step and
    // start/finish, the one listed later wins.
    const Case cases[] = {
        {"nothing", {}, false, 0, 0, 0},
        {"one-step only", {kDirect}, true, Code(kDirect), 0, 0},
        {"start and finish", {kStart, kFinish}, true, Code(kStart), Code(kFinish), 0},
        {"start, finish and keys", {kStart, kFinish, kKeys}, true, Code(kStart), Code(kFinish), Code(kKeys)},
        {"start without finish", {kStart, kKeys}, false, Code(kStart), 0, Code(kKeys)},
        {"finish without start", {kFinish}, false, 0, Code(kFinish), 0},
        {"one-step listed last wins", {kStart, kFinish, kDirect}, true, Code(kDirect), 0, 0},
        {"start and finish listed last win", {kDirect, kStart, kFinish}, true, Code(kStart), Code(kFinish), 0},
        {"PACE and properties only", {kPace, kProperties}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes list;
        for (auto tag : c.tags) list = cardtest::Cat(list, Entry(tag, Code(tag)));
        // Seeded with 9, so each zero that is expected proves the function clears the outputs it
        // does not set.
        std::uint32_t start = 9, finish = 9, keys = 9;
        EXPECT_EQ(readerfeature::ReadPinPadCodes(list.data(), static_cast<std::uint32_t>(list.size()), start, finish,
                                                 keys),
                  c.usable);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(finish, c.finish);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(ReaderFeatureLists, codes_are_big_endian_and_only_whole_entries_count) {
    const Bytes list = cardtest::Cat(Entry(kDirect, 0x01020304), Entry(kPace, 0xA1B2C3D4));
    // The list is 12 bytes. Length 11 cuts the PACE entry short so it is not read, and length 6
    // covers only the first entry.
    EXPECT_EQ(readerfeature::LastFeatureCode(list.data(), 12, kPace), 0xA1B2C3D4u);
    EXPECT_EQ(readerfeature::LastFeatureCode(list.data(), 11, kPace), 0u);  // cut short: not whole
    EXPECT_EQ(readerfeature::LastFeatureCode(list.data(), 6, kDirect), 0x01020304u);
    EXPECT_EQ(readerfeature::LastFeatureCode(nullptr, 12, kDirect), 0u);
    // With a tag listed twice, the later entry's code comes back.
    const Bytes twice = cardtest::Cat(Entry(kPace, 1), Entry(kPace, 2));
    EXPECT_EQ(readerfeature::LastFeatureCode(twice.data(), 12, kPace), 2u);

    // A list whose length is no multiple of six offers no PIN pad.
    Bytes odd = cardtest::Cat(Entry(kDirect, 7), Bytes{0x12});
    std::uint32_t s = 0, f = 0, k = 0;
    // Seven bytes, a whole entry and one byte more, so the length is no multiple of six.
    EXPECT_FALSE(readerfeature::ReadPinPadCodes(odd.data(), static_cast<std::uint32_t>(odd.size()), s, f, k));
}

TEST(ReaderFeatureLists, tlv_properties_are_found_inside_the_list_only) {
    struct Case {
        const char* what;
        const char* list;
        std::uint8_t tag;
        int rv;
        std::int64_t value;
    };
    // rv is 0 when found, -2 for a value of length 3 or 0, and -1 when the tag is not there whole.
    // Values are little-endian, so "0702 0C01" gives 0x010C. The first match wins, unlike
    // LastFeatureCode, where the last one does.
    const Case cases[] = {
        {"one byte", "0601040701 0C", 0x06, 0, 4},
        {"after another entry", "0102 3412 0601 04", 0x06, 0, 4},
        {"two bytes little-endian", "0702 0C01", 0x07, 0, 0x010C},
        {"four bytes little-endian", "0704 78563412", 0x07, 0, 0x12345678},
        {"four bytes all set", "0704 FFFFFFFF", 0x07, 0, 0xFFFFFFFF},
        {"first of two wins", "0601 04 0601 05", 0x06, 0, 4},
        {"length 3", "0603 010203", 0x06, -2, -1},
        {"length 0", "0600 0701 0C", 0x06, -2, -1},
        {"absent", "0102 3412 0701 0C", 0x06, -1, -1},
        {"value runs past the end", "0104 0102 0601 04", 0x06, -1, -1},
        {"tag alone at the end", "0701 0C 06", 0x06, -1, -1},
        {"empty", "", 0x06, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes list = FromHex(c.list);
        // Seeded with 99, so each case proves value is written, -1 on every failure included.
        std::int64_t value = 99;
        EXPECT_EQ(FindTlvProperty(list.data(), static_cast<std::uint32_t>(list.size()), c.tag, value), c.rv);
        EXPECT_EQ(value, c.value);
    }
    // The length given is the end, whatever follows in memory.
    const Bytes longer = FromHex("0701 0C 0601 04");
    std::int64_t value = 0;
    // Length 3 covers only "0701 0C", so the 06 entry after it is never reached.
    EXPECT_EQ(FindTlvProperty(longer.data(), 3, 0x06, value), -1);
}

// QueryTlvProperty returns -3 when the property feature is not listed, and 0 with the value when
// found. It returns -1 for an absent tag, a failed property call, a failed feature-list request or
// a zero handle.
TEST_F(ReaderPinPadTest, property_queries_report_why_they_failed) {
    InsertScripted();
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    std::int64_t value = 0;

    pad.features = {kDirect};
    EXPECT_EQ(QueryTlvProperty(terminal.GetCardHandle(), 0x06, value), -3);

    pad.features = {kDirect, kProperties};
    pad.properties = FromHex("0601 04 0701 0C");
    EXPECT_EQ(QueryTlvProperty(terminal.GetCardHandle(), 0x07, value), 0);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(QueryTlvProperty(terminal.GetCardHandle(), 0x08, value), -1);

    // Failing the property call gives -1. The next step also fails the feature-list request,
    // ScardCtlCode(3400), and it stays -1.
    pad.failures[Code(kProperties)] = SCARD_E_COMM_DATA_LOST;
    EXPECT_EQ(QueryTlvProperty(terminal.GetCardHandle(), 0x06, value), -1);
    pad.failures[plat::ScardCtlCode(3400)] = SCARD_E_NOT_READY;
    EXPECT_EQ(QueryTlvProperty(terminal.GetCardHandle(), 0x06, value), -1);
    EXPECT_EQ(QueryTlvProperty(0, 0x06, value), -1);  // no connection
}

// ---- The PIN pad's features --------------------------------------------------

TEST_F(ReaderPinPadTest, pin_lengths_come_from_the_readers_properties) {
    InsertScripted();
    // The presets are 6 and 8. A case keeps a preset wherever the reader gives no usable value for
    // it.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> features;
        const char* properties;
        bool propertiesFail;
        std::uint32_t minPin, maxPin;
    };
    // "two-byte values" reads 0x0005 and 0x0010, giving 5 and 16. With a bad-length minimum the
    // preset 6 stays, yet the maximum 12 still applies. With no property feature, or a failing
    // property call, both presets stay.
    const Case cases[] = {
        {"both reported", {kDirect, kProperties}, "0601 04 0701 0C", false, 4, 12},
        {"two-byte values", {kDirect, kProperties}, "0602 0500 0702 1000", false, 5, 16},
        {"only the maximum", {kDirect, kProperties}, "0701 0A", false, 6, 10},
        {"bad length keeps the preset", {kDirect, kProperties}, "0603 040000 0701 0C", false, 6, 12},
        {"no properties feature", {kDirect}, "0601 04 0701 0C", false, 6, 8},
        {"property request fails", {kDirect, kProperties}, "0601 04", true, 6, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pad.features = c.features;
        pad.properties = FromHex(c.properties);
        pad.failures.clear();
        if (c.propertiesFail) pad.failures[Code(kProperties)] = SCARD_E_COMM_DATA_LOST;
        // A fresh terminal for each case, so no feature list or property read by an earlier case
        // carries over.
        Terminal_PCSC terminal;
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        std::uint32_t start = 0, finish = 0, keys = 0, minPin = 6, maxPin = 8, validation = 7;
        // True in every case, since one-step verification is listed; only the lengths differ.
        EXPECT_TRUE(terminal.GetPinPadFeatures(start, finish, keys, minPin, maxPin, validation));
        EXPECT_EQ(start, Code(kDirect));
        EXPECT_EQ(minPin, c.minPin);
        EXPECT_EQ(maxPin, c.maxPin);
        // The existing note holds whatever the presets: the caller's 7 always comes back as 2.
        EXPECT_EQ(validation, 2u);  // validation key, whatever the reader says
    }
}

// The structure is compared byte for byte, so the reported lengths 4 and 12 and the 0x81 handed in
// must all appear in what is sent.
TEST_F(ReaderPinPadTest, the_structure_carries_the_readers_pin_lengths_byte_for_byte) {
    InsertScripted();
    pad.features = {kDirect, kProperties};
    pad.properties = FromHex("0601 04 0701 0C");
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.PinPadVerifyDefault(0x81), SCARD_S_SUCCESS);
    const auto sent = pad.CallsTo(Code(kDirect));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0]), "1E058200040C0402000709000000000400000000200081");
}

// Each case leaves no usable verification: nothing listed, only other features, start without
// finish, a malformed list, or a failed feature-list request.
TEST_F(ReaderPinPadTest, readers_without_pin_verification_get_nothing_sent) {
    InsertScripted();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> features;
        bool raw;
        const char* rawList;
        bool requestFails;
    };
    const Case cases[] = {
        {"empty list", {}, false, "", false},
        {"PACE and keys only", {kPace, kKeys, kProperties}, false, "", false},
        {"start without finish", {kStart, kKeys}, false, "", false},
        {"length not a multiple of six", {}, true, "06 04 42330006 12", false},
        {"feature request fails", {kDirect}, false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pad.features = c.features;
        // With rawFeatureList set, the pad answers with featureList exactly as given instead of
        // building it from features. "06 04 42330006 12" is seven bytes.
        pad.rawFeatureList = c.raw;
        pad.featureList = FromHex(c.rawList);
        pad.failures.clear();
        if (c.requestFails) pad.failures[plat::ScardCtlCode(3400)] = SCARD_E_NOT_READY;
        // Cleared for each case, so the loop below sees only this case's control calls.
        pad.calls.clear();
        Terminal_PCSC terminal;
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        std::uint32_t start = 0, finish = 0, keys = 0, minPin = 6, maxPin = 8, validation = 7;
        EXPECT_FALSE(terminal.GetPinPadFeatures(start, finish, keys, minPin, maxPin, validation));
        EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), SCARD_E_UNSUPPORTED_FEATURE);
        for (const auto& call : pad.calls) {
            EXPECT_NE(call.code, Code(kDirect));
            EXPECT_NE(call.code, Code(kStart));
        }
        // No command went from the host to the card either.
        EXPECT_TRUE(Sent(kReader).empty());
    }
}

// With the PIN pad turned off on the terminal, not even the feature list is requested.
TEST_F(ReaderPinPadTest, pin_pad_setting_off_makes_no_control_call_at_all) {
    InsertSimulated("porvid-z3");
    pad.features = {kDirect, kStart, kFinish, kKeys, kProperties};
    {
        Terminal_PCSC terminal;
        terminal.SetPinPadEnabled(false);
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        // Distinct seeds show that a refused query writes none of its six outputs.
        std::uint32_t start = 1, finish = 2, keys = 3, minPin = 4, maxPin = 5, validation = 6;
        EXPECT_FALSE(terminal.GetPinPadFeatures(start, finish, keys, minPin, maxPin, validation));
        EXPECT_EQ(std::vector<std::uint32_t>({start, finish, keys, minPin, maxPin, validation}),
                  std::vector<std::uint32_t>({1, 2, 3, 4, 5, 6}));  // untouched
        EXPECT_EQ(terminal.PinPadVerify(0x00, false), SCARD_E_UNSUPPORTED_FEATURE);
        EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), SCARD_E_UNSUPPORTED_FEATURE);
        EXPECT_EQ(Controls(), 0);
    }
    // The card object's PIN-pad questions stay off the reader too; only the
    // PACE probe at construction asks it.
    ReaderSettings off;
    off.pinPad = false;
    ZEMA_Card card(kReader, off);
    // ZEMA_Card's constructor runs the PACE probe, which may call the reader. The count is taken
    // after it, so only the PIN-pad questions are measured.
    const int afterProbe = Controls();
    EXPECT_FALSE(card.HasPinPad());
    EXPECT_EQ(card.VerifyOnPinPad(0x00), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(Controls(), afterProbe);
}

// A card object needs a complete method, one-step or start with finish; start alone gives no pad.
TEST_F(ReaderPinPadTest, the_card_object_has_a_pin_pad_when_the_reader_verifies_and_the_setting_is_on) {
    InsertScripted();
    const struct {
        std::vector<std::uint8_t> features;
        bool hasPad;
    } cases[] = {{{kDirect}, true}, {{kStart, kFinish}, true}, {{kStart}, false}, {{}, false}};
    for (const auto& c : cases) {
        pad.features = c.features;
        ZEMA_Card card(kReader);
        EXPECT_EQ(card.HasPinPad(), c.hasPad);
    }
}

// ---- Verification ----------------------------------------------------------

TEST_F(ReaderPinPadTest, one_step_verification_sends_the_structure_to_the_direct_code_only) {
    // The simulated porvid-z3 card checks the PIN the pad types, by default the right one.
    InsertSimulated("porvid-z3");
    pad.features = {kDirect};
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), SCARD_S_SUCCESS);
    const auto direct = pad.CallsTo(Code(kDirect));
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(ToHex(direct[0]), "1E05820004080602000709000000000400000000200000");
    EXPECT_TRUE(pad.CallsTo(Code(kFinish)).empty());
    EXPECT_TRUE(Sent(kReader).empty());  // the PIN went from the reader, not the host

    // A wrong typed PIN; the existing comment names the card's status word.
    pad.typedPin = "654321";
    EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), SCARD_E_NO_ACCESS);  // 63C2 from the card
}

TEST_F(ReaderPinPadTest, start_and_finish_without_key_polling_finish_at_once) {
    InsertSimulated("porvid-z3");
    // Without the key-pressed feature there is no polling at all.
    pad.features = {kStart, kFinish};
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), SCARD_S_SUCCESS);
    std::vector<DWORD> codes;
    for (const auto& call : pad.calls) codes.push_back(call.code);
    // The feature-list request, then start, then finish, with nothing in between.
    EXPECT_EQ(codes, std::vector<DWORD>({plat::ScardCtlCode(3400), Code(kStart), Code(kFinish)}));
}

TEST_F(ReaderPinPadTest, start_and_finish_follow_the_keys_until_the_entry_ends) {
    InsertSimulated("porvid-z3");
    // Each key list ends the entry on its last key, so the polls equal the keys given. In
    // "corrections count down" the count goes 1, 2, 1, 2, 1, and seven more digits reach the
    // maximum of 8 on the twelfth key.
    pad.features = {kStart, kFinish, kKeys};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> keys;
        std::size_t polls;
    };
    const Case cases[] = {
        {"OK after six digits", {0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x0D}, 7},
        {"digits up to the maximum", {0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B}, 8},
        {"corrections count down", {0x2B, 0x2B, 0x08, 0x2B, 0x0A, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B}, 12},
        {"no key for a while, then Cancel", {0x00, 0x00, 0x00, 0x1B}, 4},
        {"reader time-out key", {0x40}, 1},
        {"end key", {0x0E}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // pad.keys is read one key per poll. It is reset with calls for each case, so the counts
        // start at zero.
        pad.keys.assign(c.keys.begin(), c.keys.end());
        pad.calls.clear();
        Terminal_PCSC terminal;
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), SCARD_S_SUCCESS);
        EXPECT_EQ(pad.CallsTo(Code(kKeys)).size(), c.polls);
        ASSERT_FALSE(pad.calls.empty());
        // Whatever ended the entry, finish is the last control call.
        EXPECT_EQ(pad.calls.back().code, Code(kFinish));
    }
}

// The result is the failing call's code, and a failed one-step or start never reaches finish.
// After start, a failed key poll still leads to finish, and finish's success becomes the result.
// After one-step, the failed poll's code is returned and there is no finish.
TEST_F(ReaderPinPadTest, failed_control_calls_give_their_codes) {
    InsertScripted();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> features;
        std::uint8_t failing;
        LONG rv;
        bool finishCalled;
    };
    const Case cases[] = {
        {"one-step call fails", {kDirect}, kDirect, SCARD_E_TIMEOUT, false},
        {"start fails", {kStart, kFinish}, kStart, SCARD_E_TIMEOUT, false},
        {"finish fails", {kStart, kFinish}, kFinish, SCARD_W_REMOVED_CARD, true},
        {"key poll fails, finish answers", {kStart, kFinish, kKeys}, kKeys, SCARD_S_SUCCESS, true},
        {"key poll fails after one-step", {kDirect, kKeys}, kKeys, SCARD_E_COMM_DATA_LOST, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pad.features = c.features;
        // A case that expects success still needs a failure to inject, so it gets
        // SCARD_E_COMM_DATA_LOST on the key poll.
        pad.failures = {{Code(c.failing), c.rv == SCARD_S_SUCCESS ? SCARD_E_COMM_DATA_LOST : c.rv}};
        pad.calls.clear();
        Terminal_PCSC terminal;
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), c.rv);
        EXPECT_EQ(pad.CallsTo(Code(kFinish)).size(), c.finishCalled ? 1u : 0u);
    }
}

// pad.scriptedAnswer is what the reader returns for the verification, and only its last two bytes
// decide the result.
TEST_F(ReaderPinPadTest, the_cards_answer_becomes_the_result) {
    InsertScripted();
    struct Case {
        const char* answer;
        LONG rv;
    };
    // (reader's answer ending in the card's status word, result)
    const Case cases[] = {
        {"9000", SCARD_S_SUCCESS},
        {"63C0", SCARD_E_NO_ACCESS},
        {"63C1", SCARD_E_NO_ACCESS},
        {"63C2", SCARD_E_NO_ACCESS},
        {"63C3", SCARD_E_NO_ACCESS},  // a wrong PIN with tries to spare is no cancellation
        {"63C9", SCARD_E_NO_ACCESS},
        {"63CF", SCARD_E_NO_ACCESS},
        {"6985", SCARD_E_NO_ACCESS},
        {"6983", SCARD_W_CHV_BLOCKED},  // a blocked PIN is no cancellation either
        {"6400", SCARD_E_CANCELLED},    // the reader's time-out
        {"6401", SCARD_E_CANCELLED},    // Cancel pressed
        {"6A80", SCARD_E_CANCELLED},
        {"6300", SCARD_E_CANCELLED},
        {"6984", SCARD_E_CANCELLED},
        {"AA9000", SCARD_S_SUCCESS},  // the last two bytes count
        {"90", SCARD_E_CANCELLED},
        {"", SCARD_E_CANCELLED},
    };
    // The same table runs through both the one-step and the start/finish path, which must map
    // answers alike.
    for (const auto& features : {std::vector<std::uint8_t>{kDirect}, std::vector<std::uint8_t>{kStart, kFinish}}) {
        pad.features = features;
        for (const auto& c : cases) {
            // The label tells the paths apart by the feature count, one for one-step and two for
            // start/finish.
            SCOPED_TRACE(std::string(c.answer) + (features.size() == 1 ? " one-step" : " start/finish"));
            pad.scriptedAnswer = FromHex(c.answer);
            Terminal_PCSC terminal;
            ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
            EXPECT_EQ(terminal.PinPadVerifyDefault(0x00), c.rv);
        }
    }
}

// Each wrong attempt gives SCARD_E_NO_ACCESS; the fourth call then reports the PIN blocked.
TEST_F(ReaderPinPadTest, wrong_pins_on_the_pin_pad_end_in_a_blocked_pin) {
    InsertSimulated("porvid-z3");
    pad.features = {kDirect};
    pad.typedPin = "000000";
    ZEMA_Card card(kReader);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(card.VerifyOnPinPad(0x00), SCARD_E_NO_ACCESS);
    }
    EXPECT_EQ(card.VerifyOnPinPad(0x00), SCARD_W_CHV_BLOCKED);
    // Even the right PIN afterwards gets SCARD_W_CHV_BLOCKED.
    pad.typedPin = sim::images::kUserPin;
    EXPECT_EQ(card.VerifyOnPinPad(0x00), SCARD_W_CHV_BLOCKED);
}

TEST_F(ReaderPinPadTest, a_pin_block_is_refused_without_asking_the_reader) {
    InsertScripted();
    pad.features = {kDirect};
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    // With the second argument true, the call is refused before any control call reaches the
    // reader.
    EXPECT_EQ(terminal.PinPadVerify(0x00, true), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(Controls(), 0);
}

// ---- Key polling -------------------------------------------------------------

// A clock that only the pauses move, and a reader that answers from a list.
struct FakeKeypad {
    // The i-th poll returns answers[i]; once the list runs out, every poll returns idle.
    std::vector<std::uint8_t> answers;
    std::uint8_t idle = 0x00;
    std::size_t polls = 0;
    // Simulated milliseconds, moved only by the pause callback.
    std::uint64_t now = 0;
    std::vector<std::uint32_t> pauses;
    // Reset by every pause. mostPollsWithoutPause keeps the longest run, so 1 means there was a
    // pause between every two polls.
    int pollsSincePause = 0;
    int mostPollsWithoutPause = 0;

    // As the tests bear out: a 30000 ms overall wait, a 5000 ms wait after a key and a 50 ms
    // pause, then the clock and the pause function.
    readerfeature::KeyPollTiming Timing() {
        return {30000, 5000, 50, [this] { return now; },
                [this](std::uint32_t ms) {
                    pauses.push_back(ms);
                    now += ms;
                    pollsSincePause = 0;
                }};
    }
    // Each poll succeeds and counts toward the longest run between pauses.
    std::function<LONG(std::uint8_t&)> Poll() {
        return [this](std::uint8_t& key) {
            key = polls < answers.size() ? answers[polls] : idle;
            ++polls;
            mostPollsWithoutPause = std::max(mostPollsWithoutPause, ++pollsSincePause);
            return SCARD_S_SUCCESS;
        };
    }
};

// With no key ever pressed, the loop waits out 30000 ms in 50 ms pauses. That is at most
// 30000/50+2 = 602 polls, stopping less than 100 ms past the limit.
TEST(KeyPolling, an_idle_reader_is_polled_with_pauses_until_its_time_out) {
    FakeKeypad keypad;
    EXPECT_EQ(readerfeature::FollowKeyPresses(keypad.Poll(), 8, true, keypad.Timing()), SCARD_S_SUCCESS);
    EXPECT_GE(keypad.now, 30000u);
    EXPECT_LT(keypad.now, 30000u + 100);
    EXPECT_EQ(keypad.mostPollsWithoutPause, 1);  // never two polls back to back
    EXPECT_LE(keypad.polls, 30000u / 50 + 2);
    for (auto ms : keypad.pauses) EXPECT_EQ(ms, 50u);
}

TEST(KeyPolling, key_presses_restart_the_readers_next_key_time_out) {
    FakeKeypad keypad;
    // Two digits early on, then nothing: the wait ends 5 s after the last key.
    keypad.answers = {0x00, 0x2B, 0x00, 0x2B};
    EXPECT_EQ(readerfeature::FollowKeyPresses(keypad.Poll(), 8, true, keypad.Timing()), SCARD_S_SUCCESS);
    EXPECT_GE(keypad.now, 150u + 5000u);
    EXPECT_LT(keypad.now, 150u + 5000u + 100u);
}

TEST(KeyPolling, the_entry_ends_with_its_keys_or_a_failed_poll) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answers;
        std::uint32_t maxPin;
        bool inProgress;
        std::size_t polls;
    };
    // maxPin decides when digits end the entry. With backspace in "keeps the count", the count
    // goes 1, 2, 1, 2, 3 and ends on key five. At zero, backspace leaves 0, and two digits then
    // reach 2. With inProgress false, a poll that returns no key ends the loop at once.
    const Case cases[] = {
        {"OK", {0x2B, 0x0D}, 8, true, 2},
        {"Cancel", {0x1B}, 8, true, 1},
        {"end", {0x0E}, 8, true, 1},
        {"time-out key", {0x00, 0x40}, 8, true, 2},
        {"maximum reached", {0x2B, 0x2B, 0x2B, 0x2B}, 4, true, 4},
        {"backspace keeps the count from the maximum", {0x2B, 0x2B, 0x08, 0x2B, 0x2B}, 3, true, 5},
        {"backspace at zero stays at zero", {0x08, 0x2B, 0x2B}, 2, true, 3},
        {"other keys are polled again", {0x31, 0x7F, 0x0D}, 8, true, 3},
        {"after one-step, no key ends at once", {0x00}, 8, false, 1},
        {"after one-step, pending keys are read", {0x2B, 0x2B, 0x00}, 8, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKeypad keypad;
        keypad.answers = c.answers;
        EXPECT_EQ(readerfeature::FollowKeyPresses(keypad.Poll(), c.maxPin, c.inProgress, keypad.Timing()),
                  SCARD_S_SUCCESS);
        // The count includes the poll that ended the entry.
        EXPECT_EQ(keypad.polls, c.polls);
    }

    FakeKeypad failing;
    int polls = 0;
    // Every poll answers a digit, so only the third poll's failure ends the entry, and its code is
    // returned.
    auto poll = [&](std::uint8_t& key) {
        key = 0x2B;
        return ++polls == 3 ? SCARD_E_COMM_DATA_LOST : SCARD_S_SUCCESS;
    };
    EXPECT_EQ(readerfeature::FollowKeyPresses(poll, 8, true, failing.Timing()), SCARD_E_COMM_DATA_LOST);
    EXPECT_EQ(polls, 3);
}

// ---- PACE --------------------------------------------------------------------

TEST_F(ReaderPinPadTest, pace_probe_follows_the_readers_answers) {
    InsertScripted();
    // A capabilities answer of exactly this form lets the probe go on and establish the channel.
    const Bytes good = FromHex("00000000 0102 03");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> features;
        Bytes capabilities;
        LONG capabilitiesError;  // 0: the call succeeds
        LONG establishError;
        bool capable;
        std::size_t paceCalls;
    };
    // paceCalls counts the capabilities request and, where tried, the establish request. In the
    // last four cases, an answer of any other form counts as capable with no second call.
    const Case cases[] = {
        {"not offered", {kDirect, kProperties}, good, 0, 0, false, 0},
        {"offered, channel established", {kPace}, good, 0, 0, true, 2},
        {"offered, establishment refused", {kPace}, good, 0, SCARD_E_NOT_TRANSACTED, false, 2},
        {"capabilities request fails", {kPace}, good, SCARD_E_NOT_TRANSACTED, 0, false, 1},
        {"result code not zero", {kPace}, FromHex("01000000 0102 03"), 0, 0, true, 1},
        {"answer too short", {kPace}, FromHex("00000000 0102"), 0, 0, true, 1},
        {"answer too long", {kPace}, FromHex("00000000 0102 0304"), 0, 0, true, 1},
        {"empty answer", {kPace}, {}, 0, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pad.features = c.features;
        pad.paceCapabilities = c.capabilities;
        pad.paceCapabilitiesError = c.capabilitiesError;
        pad.paceEstablishError = c.establishError;
        pad.calls.clear();
        Terminal_PCSC terminal;
        ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
        EXPECT_EQ(terminal.ProbePaceChannel("000000"), c.capable);
        const auto sent = pad.CallsTo(Code(kPace));
        ASSERT_EQ(sent.size(), c.paceCalls);
        if (!sent.empty()) {
            // The first PACE call is always the capabilities request, with these bytes.
            EXPECT_EQ(ToHex(sent[0]), "010000");
        }
        if (sent.size() == 2) {
            // The establish request carries the card access number "000000" that was handed in.
            EXPECT_EQ(ToHex(sent[1]), "020900020006303030303030");
        }
    }
}

// If the feature-list request fails, the probe makes no PACE call. A terminal that was never
// connected gives false too.
TEST_F(ReaderPinPadTest, pace_probe_needs_the_feature_list) {
    InsertScripted();
    pad.features = {kPace};
    pad.paceCapabilities = FromHex("00000000 0102 03");
    pad.failures[plat::ScardCtlCode(3400)] = SCARD_E_NOT_READY;
    Terminal_PCSC terminal;
    ASSERT_EQ(terminal.Connect(kReader), SCARD_S_SUCCESS);
    EXPECT_FALSE(terminal.ProbePaceChannel("000000"));
    EXPECT_TRUE(pad.CallsTo(Code(kPace)).empty());

    pad.failures.clear();
    Terminal_PCSC unconnected;
    EXPECT_FALSE(unconnected.ProbePaceChannel("000000"));
}

// ZEMA_Card runs the probe at construction with settings.paceCan, and the establish request
// changes with the number, as each case pins.
TEST_F(ReaderPinPadTest, the_channel_is_opened_with_the_card_access_number_handed_in) {
    InsertScripted();
    pad.features = {kPace};
    pad.paceCapabilities = FromHex("00000000 0102 03");
    // (card access number, EstablishPACEChannel request): six characters go out.
    const struct {
        const char* can;
        const char* sent;
    } cases[] = {
        {"000000", "020900020006303030303030"},
        {"314159", "020900020006333134313539"},
        {"000042", "020900020006303030303432"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.can);
        pad.calls.clear();
        ReaderSettings settings;
        settings.paceCan = c.can;
        ZEMA_Card card(kReader, settings);
        EXPECT_TRUE(card.IsPaceCapable());
        const auto sent = pad.CallsTo(Code(kPace));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(ToHex(sent[1]), c.sent);
    }
}

// The PACE flag follows the probe alone, whatever settings.pinPad says. The five-byte capabilities
// answer counts as capable, like the short answer in the probe test.
TEST_F(ReaderPinPadTest, the_card_objects_pace_flag_is_the_probes_result_whatever_the_pin_pad_setting) {
    InsertScripted();
    const Bytes good = FromHex("00000000 0102 03");
    struct Case {
        const char* what;
        bool pinPad;
        std::vector<std::uint8_t> features;
        Bytes capabilities;
        LONG establishError;
        bool capable;
    };
    const Case cases[] = {
        {"channel established", true, {kDirect, kPace}, good, 0, true},
        {"channel established, PIN pad off", false, {kPace}, good, 0, true},
        {"no PACE feature", true, {kDirect}, good, 0, false},
        {"establishment refused", true, {kPace}, good, SCARD_E_NOT_TRANSACTED, false},
        {"no channel offered", true, {kPace}, FromHex("0000000101"), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderSettings settings;
        settings.pinPad = c.pinPad;
        pad.features = c.features;
        pad.paceCapabilities = c.capabilities;
        pad.paceEstablishError = c.establishError;
        ZEMA_Card card(kReader, settings);
        EXPECT_EQ(card.IsPaceCapable(), c.capable);
    }
    // No card in the reader: no connection, no channel.
    Readers().RemoveCard(kReader);
    pad.features = {kPace};
    pad.paceEstablishError = 0;
    ZEMA_Card empty(kReader);
    EXPECT_FALSE(empty.IsPaceCapable());
}

}  // namespace
