// Secrets in the card layer's memory: card answers (plain, unwrapped from
// secure messaging, gathered over pieces) and PINs leave no copy in memory
// that goes back to the heap, whichever way the card object drops them.
//
// The watch is armed before the test copies the secrets about, so that the
// test's own copies are cleared as they are freed; the card answers from a
// list prepared before each case starts counting, and the simulated PC/SC
// service wipes its own copies. So every block found holding a secret was
// left by the card layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "card/SecureMessagingChannel.h"
#include "card/ZEMA_Card.h"
#include "sim/engine/SecureChannel.h"
#include "tests/card/CardFixtures.h"
#include "tests/card/FreedMemoryWatch.h"

namespace {

using namespace plat;
using cardtest::Bytes;
using cardtest::Cat;
using cardtest::FromHex;
using cardtest::Sw;
using cardtest::kReader;
using cardtest::kZema3Atr;

const Bytes kEncKey = cardtest::Pattern(16, 3);
const Bytes kMacKey = cardtest::Pattern(16, 77);
const Bytes kCounter(8, 0x00);

Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

Bytes Part(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// A data object with a BER length field.
Bytes Object(std::uint8_t tag, const Bytes& value) {
    Bytes object = {tag};
    if (value.size() >= 0x80) object.push_back(value.size() >= 0x100 ? 0x82 : 0x81);
    if (value.size() >= 0x100) object.push_back(static_cast<std::uint8_t>(value.size() >> 8));
    object.push_back(static_cast<std::uint8_t>(value.size()));
    return Cat(object, value);
}

// A DO 53 answer to the odd READ RECORD with its status word.
Bytes RecordPiece(const Bytes& value) { return Cat(Object(0x53, value), Sw(0x9000)); }

Bytes CounterPlus(Bytes counter, unsigned n) {
    while (n-- > 0)
        for (int i = 7; i >= 0; --i)
            if (++counter[i] != 0) break;
    return counter;
}

// How a protected answer carries its data.
enum class Carried {
    Enciphered,       // DO 87
    InPlain,          // DO 81
    // Two data objects, of which the later one counts: the first half of the
    // data in one form, then all of it in the other.
    InPlainThenEnciphered,
    EncipheredThenInPlain
};

// The protected form of the card's k-th answer (data and SW1 SW2). Every
// exchange moves the counter on twice: once for the command, once for the
// answer.
Bytes Protected(const Bytes& plainAnswer, unsigned k, Carried carried) {
    const Bytes data = Part(plainAnswer, 0, plainAnswer.size() - 2);
    auto enciphered = [](const Bytes& plain) {
        return Object(0x87, Cat({0x01}, sim::TripleDesCbc(true, kEncKey, sim::PadMethod2(plain))));
    };
    const Bytes half = Part(data, 0, data.size() / 2);
    Bytes objects;
    if (!data.empty()) {
        if (carried == Carried::Enciphered) objects = enciphered(data);
        if (carried == Carried::InPlain) objects = Object(0x81, data);
        if (carried == Carried::InPlainThenEnciphered) objects = Cat(Object(0x81, half), enciphered(data));
        if (carried == Carried::EncipheredThenInPlain) objects = Cat(enciphered(half), Object(0x81, data));
    }
    objects = Cat(objects, Object(0x99, Part(plainAnswer, data.size(), plainAnswer.size())));
    const Bytes mac = sim::RetailMac(kMacKey, sim::PadMethod2(Cat(CounterPlus(kCounter, 2 * k + 2), objects)));
    return Cat(Cat(Cat(objects, FromHex("8E08")), mac), Sw(0x9000));
}

bool ResponseIs(const ZEMA_Card& card, const Bytes& expected) {
    return card.GetResponseLength() == expected.size() &&
           std::equal(expected.begin(), expected.end(), card.GetResponse());
}

const Bytes kAnswer = RandomBytes(600, 20240607);  // what the card sends
const Bytes kPin = RandomBytes(12, 7);             // what the card is sent
const Bytes kOtherPin = RandomBytes(12, 8);

class ZemaCardSecretWipeTest : public cardtest::SimReaderTest {};

TEST_F(ZemaCardSecretWipeTest, card_layer_leaves_no_copy_of_answers_or_PINs_in_freed_memory) {
    // Armed before the test copies the secrets about.
    cardtest::FreedMemoryWatch watch({kAnswer, kPin});
    const Bytes head = Part(kAnswer, 0, 100);
    struct Case {
        const char* what;
        bool secure;
        std::vector<Bytes> answers;  // the card's plain answers, in order
        std::function<void(ZEMA_Card&)> use;  // then the card object goes
        Carried carried = Carried::Enciphered;  // by protected answers
    };
    auto readsHead = [&](ZEMA_Card& card) {
        EXPECT_EQ(card.ReadBinary(0), SCARD_S_SUCCESS);
        EXPECT_TRUE(ResponseIs(card, head));
    };
    auto readsHeadThenSelects = [&](ZEMA_Card& card) {
        readsHead(card);
        EXPECT_EQ(card.SelectEF(0x2F02), SCARD_S_SUCCESS);
        EXPECT_EQ(card.GetResponseLength(), 0u);
    };
    auto readsFile = [&](ZEMA_Card& card) {
        EXPECT_EQ(card.ReadBinary(0), SCARD_S_SUCCESS);
        EXPECT_TRUE(ResponseIs(card, kAnswer));
    };
    auto readsRecord = [&](ZEMA_Card& card) {
        EXPECT_EQ(card.ReadRecord(1), SCARD_S_SUCCESS);
        EXPECT_TRUE(ResponseIs(card, kAnswer));
    };
    auto verifiesPaddedPin = [&](ZEMA_Card& card) {
        card.SetPinFieldLength(16);
        EXPECT_EQ(card.Verify(0x81, kPin.data(), 12), SCARD_S_SUCCESS);
    };
    const Case cases[] = {
        {"the next command drops the answer", false, {Cat(head, Sw(0x9000)), Sw(0x9000)}, readsHeadThenSelects},
        {"a new response replaces the answer", false, {Cat(head, Sw(0x9000))},
         [&](ZEMA_Card& card) {
             EXPECT_EQ(card.ReadBinary(0), SCARD_S_SUCCESS);
             const std::uint8_t other[] = {0x01, 0x02, 0x90, 0x00};
             card.StoreResponse(other, sizeof other, 0x9000);
             EXPECT_EQ(card.GetResponseLength(), 2u);
         }},
        {"the status-word map drops the data that came with 6A86", false, {Cat(head, Sw(0x6A86))},
         [&](ZEMA_Card& card) {
             EXPECT_EQ(card.ReadBinary(0), SCARD_F_INTERNAL_ERROR);
             EXPECT_EQ(card.GetResponseLength(), 0u);
         }},
        {"the card object goes with the answer", false, {Cat(head, Sw(0x9000))}, readsHead},
        {"a file gathered over pieces", false,
         {Cat(Part(kAnswer, 0, 256), Sw(0x9000)), Cat(Part(kAnswer, 256, 512), Sw(0x9000)),
          Cat(Part(kAnswer, 512, 600), Sw(0x9000))},
         readsFile},
        {"a record gathered over pieces", false,
         {RecordPiece(Part(kAnswer, 0, 253)), RecordPiece(Part(kAnswer, 253, 506)), RecordPiece(Part(kAnswer, 506, 600))},
         readsRecord},
        {"a protected answer, then the next command", true, {Cat(head, Sw(0x9000)), Sw(0x9000)},
         readsHeadThenSelects},
        {"a protected answer in plain, then the next command", true, {Cat(head, Sw(0x9000)), Sw(0x9000)},
         readsHeadThenSelects, Carried::InPlain},
        {"a protected answer in plain, then enciphered", true, {Cat(head, Sw(0x9000))}, readsHead,
         Carried::InPlainThenEnciphered},
        {"a protected answer enciphered, then in plain", true, {Cat(head, Sw(0x9000))}, readsHead,
         Carried::EncipheredThenInPlain},
        {"a protected answer that fails its card status", true, {Cat(head, Sw(0x6282))},
         [&](ZEMA_Card& card) { EXPECT_EQ(card.ReadBinary(0), SCARD_F_UNKNOWN_ERROR); }},
        {"a protected file gathered over pieces", true,
         {Cat(Part(kAnswer, 0, 224), Sw(0x9000)), Cat(Part(kAnswer, 223, 447), Sw(0x9000)),
          Cat(Part(kAnswer, 446, 600), Sw(0x9000))},
         readsFile},
        {"a protected record gathered over pieces", true,
         {RecordPiece(Part(kAnswer, 0, 221)), RecordPiece(Part(kAnswer, 220, 441)), RecordPiece(Part(kAnswer, 440, 600))},
         readsRecord},
        {"VERIFY of a PIN padded to its field", false, {Sw(0x9000)}, verifiesPaddedPin},
        {"CHANGE REFERENCE DATA", false, {Sw(0x9000)},
         [&](ZEMA_Card& card) {
             EXPECT_EQ(card.ChangeReferenceData(0x81, kPin.data(), 12, kOtherPin.data(), 12), SCARD_S_SUCCESS);
         }},
        {"RESET RETRY COUNTER with the PUK", false, {Sw(0x9000)},
         [&](ZEMA_Card& card) {
             EXPECT_EQ(card.ResetRetryCounter(0x81, kPin.data(), 12, kOtherPin.data(), 12), SCARD_S_SUCCESS);
         }},
        {"a protected VERIFY of a PIN padded to its field", true, {Sw(0x9000)}, verifiesPaddedPin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> answers = c.answers;
        if (c.secure) {
            for (unsigned k = 0; k < answers.size(); ++k) answers[k] = Protected(c.answers[k], k, c.carried);
        }
        std::size_t next = 0;
        auto peer = std::make_shared<cardtest::ScriptedCard>(kZema3Atr, [&](const Bytes&) {
            return next < answers.size() ? answers[next++] : Sw(0x6F00);
        });
        Readers().InsertCard(kReader, peer);
        auto card = std::make_unique<ZEMA_Card>(kReader);
        if (c.secure) {
            card->SetSecureMessaging(
                std::make_unique<SecureMessagingChannel>(kEncKey.data(), kMacKey.data(), kCounter.data()));
            card->SetSecureMessagingActive(true);
        }

        watch.Restart();
        c.use(*card);
        card.reset();
        const std::size_t leftBehind = watch.BlocksLeftBehind();
        const std::vector<std::size_t> sizes = watch.SizesLeftBehind();

        EXPECT_EQ(next, answers.size());
        EXPECT_EQ(leftBehind, 0u) << "sizes of the blocks: " << ::testing::PrintToString(sizes);
        Readers().Clear();
    }
}

}  // namespace
