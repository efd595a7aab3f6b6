// Key-pair generation on the ZEMA 4.0 card of the second key generation
// when the card is pulled, refuses a command, answers oddly or carries a
// command out and loses its answer, at every command of the generation in
// turn. Whatever the call answers, a new process then lists the pair's
// private key, and it signs with the key the card holds; a public key that
// is listed is that key's (never the old public key beside the new private
// key). A fault while the card's generation file is read is a device fault,
// not a card without key generation, and nothing of it is remembered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

// The pairs that wait for enrolment on porvid-z4: RSA 2048 in place 3,
// P-256 in place 8 of the MSCP application.
struct PairKind {
    const char* what;
    bool rsa;
    const char* privateLabel;
    const char* publicLabel;
};
const PairKind kKinds[] = {
    {"RSA", true, "PrK.ICC.WQ3.RSA", "PuK.ICC.WQ3.RSA"},
    {"EC", false, "PrK.ICC.WQ8.ECC", "PuK.ICC.WQ8.ECC"},
};

class Zema4KeyGenerationCutTest : public KeyUseFixture {
protected:
    // What pkcs11-tool asks for with --keypairgen --key-type rsa:2048, or
    // EC:prime256v1.
    CK_RV Generate(bool rsa) {
        Template publicTemplate, privateTemplate;
        publicTemplate.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Bool(CKA_VERIFY, true);
        privateTemplate.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Bool(
            CKA_SIGN, true);
        if (rsa)
            publicTemplate.Ulong(CKA_MODULUS_BITS, 2048).Add(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
        else
            publicTemplate.Add(CKA_EC_PARAMS, sim::FromHex("06082A8648CE3D030107"));
        CK_MECHANISM mechanism = {rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        return C_GenerateKeyPair(session_, &mechanism, publicTemplate.Entries(), publicTemplate.Count(),
                                 privateTemplate.Entries(), privateTemplate.Count(), &publicKey, &privateKey);
    }
    // The commands of a clean generation in a new process (the card's
    // generation file read first).
    std::vector<std::string> CleanRun(const PairKind& kind) {
        StartKind();
        EXPECT_EQ(Generate(kind.rsa), CKR_OK);
        return Sent();
    }
    // The public key the token lists for the pair (its subjectPublicKeyInfo
    // in hex); empty when none is listed.
    std::string ListedPublicKey(const PairKind& kind) {
        const CK_OBJECT_HANDLE key = FindLabelled(CKO_PUBLIC_KEY, kind.publicLabel);
        return key == 0 ? std::string() : sim::ToHex(PublicKeyInfoOf(key));
    }
    // What a new process shows after a failed or cut generation: the pair's
    // private key, signing with what the card holds, every key working.
    // While the pair shows its public key it is handed out again by a
    // generation that succeeds, and works in the process after; a pair that
    // shows its private key alone (the card may have generated it anew) is
    // no free pair.
    void ExpectAWorkingPairAfterwards(const PairKind& kind) {
        NewProcess();
        EXPECT_TRUE(Lists(CKO_PRIVATE_KEY, kind.privateLabel));
        ExpectEveryListedKeyWorks(0xDF07);
        if (!Lists(CKO_PUBLIC_KEY, kind.publicLabel)) {
            EXPECT_EQ(Generate(kind.rsa), CKR_ATTRIBUTE_VALUE_INVALID);
            return;
        }
        EXPECT_EQ(Generate(kind.rsa), CKR_OK);
        NewProcess();
        EXPECT_TRUE(Lists(CKO_PUBLIC_KEY, kind.publicLabel));
        ExpectEveryListedKeyWorks(0xDF07);
    }
};

TEST_F(Zema4KeyGenerationCutTest, A_card_pulled_at_any_command_leaves_a_pair_that_works) {
    for (const PairKind& kind : kKinds) {
        const std::vector<std::string> commands = CleanRun(kind);
        ASSERT_GE(commands.size(), 8u);
        // From the second command on: the card answers those before it and
        // is gone for good.
        for (std::size_t at = 1; at < commands.size(); ++at) {
            SCOPED_TRACE(std::string(kind.what) + ", pulled at command " + std::to_string(at + 1) + " " +
                         commands[at].substr(0, 8));
            StartKind();
            PullAfter(static_cast<int>(at));
            const CK_RV rv = Generate(kind.rsa);
            EXPECT_NE(rv, CKR_OK);
            EXPECT_NE(rv, CKR_FUNCTION_NOT_SUPPORTED);
            ExpectAWorkingPairAfterwards(kind);
        }
    }
}

// The answers: refusals, an answer no map names, and 9000 without the data
// a read or the generation asks for. Where the card answers that it left its
// memory unchanged (status words 67xx to 6Fxx) up to the generation, the
// call leaves the pair as it was; 65xx and 9000 to the generation may mean a
// new key. One case per pair and answer, given at every command in turn.
using OddAnswerCase = std::tuple<PairKind, std::uint16_t>;

class Zema4KeyGenerationAnswerTest : public Zema4KeyGenerationCutTest,
                                     public ::testing::WithParamInterface<OddAnswerCase> {};

TEST_P(Zema4KeyGenerationAnswerTest, A_refused_or_odd_answer_at_any_command_leaves_a_pair_that_works) {
    const auto& [kind, sw] = GetParam();
    const bool unchangedMemory = sw >= 0x6700 && sw < 0x7000;
    const std::vector<std::string> commands = CleanRun(kind);
    const auto generate = std::find_if(commands.begin(), commands.end(),
                                       [](const std::string& c) { return c.substr(2, 2) == "47"; });
    ASSERT_NE(generate, commands.end());
    const auto generation = static_cast<std::size_t>(generate - commands.begin());
    for (std::size_t at = 0; at < commands.size(); ++at) {
        if (sw == 0x9000 && !AsksForData(commands[at])) continue;
        SCOPED_TRACE("command " + std::to_string(at + 1) + " " + commands[at].substr(0, 8));
        StartKind();
        const std::string before = ListedPublicKey(kind);
        Readers().InjectFault(kReader, FaultAt(commands, at, sw));
        const CK_RV rv = Generate(kind.rsa);
        if (rv == CKR_OK) {
            EXPECT_NE(ListedPublicKey(kind), before);
        } else if (at < generation || (at == generation && unchangedMemory)) {
            EXPECT_EQ(ListedPublicKey(kind), before) << "a refused call changed the pair";
        } else {
            EXPECT_NE(ListedPublicKey(kind), before) << "the old public key beside a new private key";
        }
        ExpectAWorkingPairAfterwards(kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Zema4KeyGenerationAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::Values<std::uint16_t>(0x6581, 0x6A84, 0x6982, 0x6F00, 0x9000)),
                         [](const ::testing::TestParamInfo<OddAnswerCase>& info) {
                             const std::uint16_t sw = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).what) + "_" +
                                    sim::ToHex({std::uint8_t(sw >> 8), std::uint8_t(sw)});
                         });

// The card generates the new pair and its answer is lost: refused with a
// status word, with a reader's error, or too long for the buffer. The old
// public key is gone from the card's key and never shown again.
TEST_F(Zema4KeyGenerationCutTest, A_generation_the_card_carried_out_without_an_answer_never_shows_the_old_public_key) {
    const plat::LONG kLost[] = {0, plat::SCARD_E_COMM_DATA_LOST, plat::SCARD_E_INSUFFICIENT_BUFFER};
    for (const PairKind& kind : kKinds) {
        for (plat::LONG error : kLost) {
            SCOPED_TRACE(std::string(kind.what) + ", error " + std::to_string(error));
            StartKind();
            const std::string old = ListedPublicKey(kind);
            ASSERT_FALSE(old.empty());
            sim::InjectedFault fault = {0x47, -1, -1, 1, static_cast<std::uint16_t>(error == 0 ? 0x6581 : 0), error};
            fault.carriedOut = true;
            Readers().InjectFault(kReader, fault);
            EXPECT_NE(Generate(kind.rsa), CKR_OK);
            EXPECT_NE(ListedPublicKey(kind), old);
            NewProcess();
            EXPECT_NE(ListedPublicKey(kind), old);
            ExpectAWorkingPairAfterwards(kind);
        }
    }
}

// The pair's certificate place, read before the card generates (another
// application may have written a certificate for the pair): an answer that
// tells neither a free place nor a certificate stops the generation before
// it writes, and the pair stays as it was.
TEST_F(Zema4KeyGenerationCutTest, A_certificate_place_the_card_does_not_tell_about_stops_the_generation) {
    for (const PairKind& kind : kKinds) {
        const std::vector<std::string> commands = CleanRun(kind);
        const auto place = std::find(commands.begin(), commands.end(), "00A4020C02C000");
        ASSERT_NE(place, commands.end());
        const std::size_t read = static_cast<std::size_t>(place - commands.begin()) + 1;
        ASSERT_EQ(commands[read].substr(0, 4), "00B3");
        const struct {
            const char* what;
            sim::InjectedFault fault;
        } faults[] = {
            {"answer lost", FaultAt(commands, read, 0, plat::SCARD_E_COMM_DATA_LOST)},
            {"6982", FaultAt(commands, read, 0x6982)},
            {"6A82", FaultAt(commands, read, 0x6A82)},
            {"junk with 9000", FaultAt(commands, read, 0x9000)},
        };
        for (auto f : faults) {
            SCOPED_TRACE(std::string(kind.what) + ", " + f.what);
            if (f.fault.sw == 0x9000) f.fault.data = {0xDE, 0xAD, 0xBE, 0xEF};
            StartKind();
            const std::string before = ListedPublicKey(kind);
            Readers().InjectFault(kReader, f.fault);
            Readers().ClearTrace(kReader);
            EXPECT_NE(Generate(kind.rsa), CKR_OK);
            EXPECT_EQ(Writes(), std::vector<std::string>{});
            NewProcess();
            EXPECT_EQ(ListedPublicKey(kind), before);
            ExpectEveryListedKeyWorks(0xDF07);
        }
    }
}

// The first four commands read the generation file: a card that does not
// answer for it (an answer lost, a refusal, one byte, data a selection
// cannot have) is a device fault, not a card without key generation, and
// the next call reads the file again. Bytes the read cannot have given are
// read once more, and the card's second answer decides.
TEST_F(Zema4KeyGenerationCutTest, A_fault_reading_the_generation_file_is_a_device_fault_remembered_nowhere) {
    const std::vector<std::string> commands = CleanRun(kKinds[0]);
    const struct {
        const char* what;
        std::uint16_t sw;
        plat::LONG error;
        Bytes data;
        bool noAnswer;
    } kFaults[] = {
        {"answer lost", 0, plat::SCARD_E_COMM_DATA_LOST, {}, false},
        {"6982", 0x6982, 0, {}, false},
        {"6581", 0x6581, 0, {}, false},
        {"one byte", 0, 0, {0x90}, true},
        {"DEADBEEF 9000", 0x9000, 0, {0xDE, 0xAD, 0xBE, 0xEF}, false},
        {"9000 alone", 0x9000, 0, {}, false},
    };
    const std::size_t read = 3;  // READ BINARY of the file, after three selections
    for (const auto& fault : kFaults) {
        for (std::size_t at = 0; at <= read; ++at) {
            // 9000 alone is a selection's own answer.
            if (fault.sw == 0x9000 && fault.data.empty() && at != read) continue;
            SCOPED_TRACE(std::string(fault.what) + " at command " + std::to_string(at + 1) + " " +
                         commands[at].substr(0, 8));
            StartKind();
            sim::InjectedFault injected = FaultAt(commands, at, fault.sw, fault.error);
            injected.data = fault.data;
            injected.noAnswer = fault.noAnswer;
            Readers().InjectFault(kReader, injected);
            if (fault.sw == 0x9000 && at == read) {
                EXPECT_EQ(Generate(true), CKR_OK);
                continue;
            }
            EXPECT_EQ(Generate(true), CKR_DEVICE_ERROR);
            EXPECT_EQ(Generate(true), CKR_OK);
        }
    }
}

}  // namespace
}  // namespace keyuse
