// Keys destroyed on the ZEMA 4.0 card (porvid-z4). CKR_OK is final: no later
// process lists the destroyed object, whichever order a pair's objects go
// in, each in a process of its own. A destroy cut or refused at any of its
// commands leaves the whole key (listed, signing) or no listed key, never a
// listed key that cannot sign, and the pair's other objects as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

const Bytes kId = sim::FromHex("0A1B");

// A card state built in a process of its own, and the object destroyed.
struct Scenario {
    const char* what;
    std::function<std::vector<Template>()> imports;  // first, each in turn
    CK_OBJECT_CLASS objectClass;
    const char* label;
    // A public key destroyed after the imports, in the same process: a
    // private key then stays alone in its place.
    const char* publicKeyDestroyed = nullptr;
};

std::vector<Scenario> Scenarios() {
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const sim::CardKey ec = sim::TestKey("p256-c");
    const auto pair = [](const sim::CardKey& key) {
        return [key] { return std::vector<Template>{KeyTemplate(key, true, kId), KeyTemplate(key, false, kId)}; };
    };
    return {
        {"imported RSA private key alone", [rsa] { return std::vector<Template>{KeyTemplate(rsa, true, kId)}; },
         CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA", "PuK.ICC.EX4.RSA"},
        {"imported EC private key alone", [ec] { return std::vector<Template>{KeyTemplate(ec, true, kId)}; },
         CKO_PRIVATE_KEY, "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC"},
        {"imported RSA public key alone", [rsa] {
             return std::vector<Template>{KeyTemplate(rsa, false, kId)}; },
         CKO_PUBLIC_KEY, "PuK.ICC.EX4.RSA"},
        {"private key of an imported RSA pair", pair(rsa), CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA"},
        {"public key of an imported RSA pair", pair(rsa), CKO_PUBLIC_KEY, "PuK.ICC.EX4.RSA"},
        {"private key of an imported EC pair", pair(ec), CKO_PRIVATE_KEY, "PrK.ICC.EX18.ECC"},
        {"private key of the card's pair with a certificate", [] { return std::vector<Template>{}; },
         CKO_PRIVATE_KEY, "PrK.ICC.EX1.RSA"},
    };
}

class Zema4KeyDestructionTest : public KeyUseFixture {
protected:
    // A new card with the scenario's imports, each taken, then a new process.
    void Prepare(const Scenario& s) {
        StartKind();
        for (Template& t : s.imports()) ASSERT_EQ(Create(t), CKR_OK);
        if (s.publicKeyDestroyed != nullptr) {
            ASSERT_EQ(Destroy(FindLabelled(CKO_PUBLIC_KEY, s.publicKeyDestroyed)), CKR_OK);
        }
        NewProcess();
    }
    // The commands of a clean destroy.
    std::vector<std::string> CleanRun(const Scenario& s) {
        Prepare(s);
        const CK_OBJECT_HANDLE object = FindLabelled(s.objectClass, s.label);
        EXPECT_NE(object, 0u);
        EXPECT_EQ(Destroy(object), CKR_OK);
        return Sent();
    }
    // After a destroy that may have been cut: in a new process the object is
    // gone (always after CKR_OK), or there and working; every other object
    // of the card as it was; every listed key of the application working.
    // Where the card answered every command, the token showed the same
    // before the new process.
    void ExpectWholeOrGone(const Scenario& s, CK_RV rv, const std::set<std::string>& before,
                           std::optional<bool> listedBefore = std::nullopt) {
        NewProcess();
        const bool listed = Lists(s.objectClass, s.label);
        if (rv == CKR_OK) {
            EXPECT_FALSE(listed) << "destroyed with CKR_OK, listed again";
        }
        if (listedBefore) {
            EXPECT_EQ(listed, *listedBefore) << "the token did not show what the card holds";
        }
        std::set<std::string> expected = before;
        if (!listed) expected.erase(s.label);
        EXPECT_EQ(Labels(), expected);
        ExpectEveryListedKeyWorks(0xDF08);
    }
};

TEST_F(Zema4KeyDestructionTest, A_destroy_cut_at_any_command_leaves_the_whole_key_or_none) {
    for (const Scenario& s : Scenarios()) {
        const std::vector<std::string> commands = CleanRun(s);
        for (std::size_t at = 1; at < commands.size(); ++at) {
            SCOPED_TRACE(std::string(s.what) + ", pulled at command " + std::to_string(at + 1) + " " +
                         commands[at].substr(0, 8));
            Prepare(s);
            const std::set<std::string> before = Labels();
            PullAfter(static_cast<int>(at));
            const CK_RV rv = Destroy(FindLabelled(s.objectClass, s.label));
            ExpectWholeOrGone(s, rv, before);
        }
    }
}

// The answers a command of a destroy may get: refusals, an answer no map
// names, and an answer lost after the card carried the command out. One
// case per scenario and answer, given at every command in turn.
struct DestroyAnswer {
    const char* what;
    std::uint16_t sw;
    plat::LONG error;
    bool carriedOut;
};
const DestroyAnswer kDestroyAnswers[] = {{"6581", 0x6581, 0, false},
                                         {"6A84", 0x6A84, 0, false},
                                         {"6982", 0x6982, 0, false},
                                         {"6F00", 0x6F00, 0, false},
                                         {"carried_out_answer_lost", 0, plat::SCARD_E_COMM_DATA_LOST, true}};

using DestroyAnswerCase = std::tuple<std::size_t, DestroyAnswer>;

class Zema4KeyDestructionAnswerTest : public Zema4KeyDestructionTest,
                                      public ::testing::WithParamInterface<DestroyAnswerCase> {};

TEST_P(Zema4KeyDestructionAnswerTest, A_destroy_refused_or_unanswered_at_any_command_leaves_the_whole_key_or_none) {
    const auto& [scenario, answer] = GetParam();
    const Scenario s = Scenarios()[scenario];
    const std::vector<std::string> commands = CleanRun(s);
    for (std::size_t at = 0; at < commands.size(); ++at) {
        SCOPED_TRACE(std::string(s.what) + ", command " + std::to_string(at + 1) + " " + commands[at].substr(0, 8));
        Prepare(s);
        const std::set<std::string> before = Labels();
        sim::InjectedFault fault = FaultAt(commands, at, answer.sw, answer.error);
        fault.carriedOut = answer.carriedOut;
        Readers().InjectFault(kReader, fault);
        const CK_OBJECT_HANDLE object = FindLabelled(s.objectClass, s.label);
        const CK_RV rv = Destroy(object);
        // A refused command (the card did nothing) fails the call.
        std::optional<bool> listedNow;
        if (!answer.carriedOut) {
            EXPECT_NE(rv, CKR_OK);
            listedNow = Lists(s.objectClass, s.label);
        }
        ExpectWholeOrGone(s, rv, before, listedNow);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, Zema4KeyDestructionAnswerTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, Scenarios().size()),
                                            ::testing::ValuesIn(kDestroyAnswers)),
                         [](const ::testing::TestParamInfo<DestroyAnswerCase>& info) {
                             std::string name = Scenarios()[std::get<0>(info.param)].what;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "__" + std::get<1>(info.param).what;
                         });

// As a user deletes by label: each object of a pair in a process of its
// own, in either order. Once destroyed, never listed again.
TEST_F(Zema4KeyDestructionTest, Destroyed_keys_stay_gone_in_every_later_process) {
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const sim::CardKey ec = sim::TestKey("p256-c");
    const struct {
        const char* what;
        std::vector<Template> imports;
        // (class, label) in the order destroyed
        std::vector<std::pair<CK_OBJECT_CLASS, std::string>> order;
    } kCases[] = {
        {"RSA pair, private key first", {KeyTemplate(rsa, true, kId), KeyTemplate(rsa, false, kId)},
         {{CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA"}, {CKO_PUBLIC_KEY, "PuK.ICC.EX4.RSA"}}},
        {"RSA pair, public key first", {KeyTemplate(rsa, true, kId), KeyTemplate(rsa, false, kId)},
         {{CKO_PUBLIC_KEY, "PuK.ICC.EX4.RSA"}, {CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA"}}},
        {"EC pair, private key first", {KeyTemplate(ec, true, kId), KeyTemplate(ec, false, kId)},
         {{CKO_PRIVATE_KEY, "PrK.ICC.EX18.ECC"}, {CKO_PUBLIC_KEY, "PuK.ICC.EX18.ECC"}}},
        {"the card's pair with a certificate", {},
         {{CKO_PRIVATE_KEY, "PrK.ICC.EX1.RSA"}, {CKO_CERTIFICATE, "EF.C.ICC.EX1.RSA"},
          {CKO_PUBLIC_KEY, "PuK.ICC.EX1.RSA"}}},
    };
    for (auto c : kCases) {
        SCOPED_TRACE(c.what);
        StartKind();
        for (Template& t : c.imports) ASSERT_EQ(Create(t), CKR_OK);
        std::set<std::string> expected;
        NewProcess();
        expected = Labels();
        for (const auto& [objectClass, label] : c.order) {
            SCOPED_TRACE(label);
            const CK_OBJECT_HANDLE object = FindLabelled(objectClass, label);
            ASSERT_NE(object, 0u);
            ASSERT_EQ(Destroy(object), CKR_OK);
            expected.erase(label);
            EXPECT_EQ(Labels(), expected);
            NewProcess();
            EXPECT_EQ(Labels(), expected);
            ExpectEveryListedKeyWorks(0xDF08);
        }
    }
}

}  // namespace
}  // namespace keyuse
