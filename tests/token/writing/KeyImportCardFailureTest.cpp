// Key import when the card refuses one of its commands: at every step of an
// import, one command answered with "memory full" (6A84). A call that fails
// adds nothing to the module's objects, and a new detection then shows the
// objects it showed before the call, or what a complete import leaves on the
// card (a step refused after the key was whole); a call that succeeds in the
// same position shows what a clean import shows.
#include <functional>

#include "tests/token/writing/KeyImportFixture.h"

namespace keyimport {
namespace {

const Bytes kId = sim::FromHex("FA17");

// The fault that refuses command `at` of the commands: the nth of those
// with its INS, P1 and P2.
sim::InjectedFault RefusalOf(const std::vector<std::string>& commands, std::size_t at) {
    const auto header = [](const std::string& command) { return command.substr(2, 6); };
    int nth = 0;
    for (std::size_t i = 0; i <= at; ++i)
        if (header(commands[i]) == header(commands[at])) ++nth;
    const Bytes bytes = sim::FromHex(commands[at].substr(0, 8));
    return {bytes[1], bytes[2], bytes[3], nth, 0x6A84, 0};
}

// The objects without their values.
using ObjectName = std::tuple<CK_OBJECT_HANDLE, CK_OBJECT_CLASS, std::string>;
std::multiset<ObjectName> Names(const std::multiset<ObjectView>& objects) {
    std::multiset<ObjectName> names;
    for (const ObjectView& o : objects) names.emplace(std::get<0>(o), std::get<1>(o), std::get<2>(o));
    return names;
}

class KeyImportCardFailureTest : public KeyImportFixture {};

TEST_F(KeyImportCardFailureTest, A_refused_command_at_any_step_leaves_module_and_card_in_agreement) {
    const sim::CardKey rsa = sim::TestKey("rsa2048-d");
    const sim::CardKey p256 = sim::TestKey("p256-c");
    const auto kind = [](const char* name) {
        return [name] { return std::shared_ptr<sim::Card>(sim::MakeCard(name)); };
    };
    const auto eccCard = [] { return std::make_shared<sim::Card>(std::move(*EccCardWithFreeFourthKey())); };
    const auto nothing = [] { return std::vector<Template>{}; };
    // The imports that go first are seen through a new detection, so that
    // the module starts from what the card shows; the import that follows
    // names the position where it must find its other half.
    const struct {
        const char* what;
        std::function<std::shared_ptr<sim::Card>()> card;
        std::function<std::vector<Template>()> first;
        std::function<Template()> import;
    } kScenarios[] = {
        {"ZEMA 4.0, RSA private", kind("porvid-z4"), nothing, [&] { return RsaTemplate(rsa, true, kId); }},
        {"ZEMA 4.0, RSA public after its private", kind("porvid-z4"),
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kId)}; },
         [&] { return RsaTemplate(rsa, false, kId, "PuK.ICC.EX4.RSA"); }},
        {"ZEMA 4.0, RSA public alone", kind("porvid-z4"), nothing, [&] { return RsaTemplate(rsa, false, kId); }},
        {"ZEMA 4.0, EC private", kind("porvid-z4"), nothing, [&] { return EcTemplate(p256, true, kId); }},
        {"ZEMA 4.0, EC public alone", kind("porvid-z4"), nothing, [&] { return EcTemplate(p256, false, kId); }},
        {"ZEMA 4.0, EC public after its private", kind("porvid-z4"),
         [&] { return std::vector<Template>{EcTemplate(p256, true, kId)}; },
         [&] { return EcTemplate(p256, false, kId, "PuK.ICC.EX18.ECC"); }},
        {"ZEMA 3.0, RSA private", kind("porvid-z3-ext"), nothing, [&] { return RsaTemplate(rsa, true, kId); }},
        {"ZEMA 3.0, RSA public after its private", kind("porvid-z3-ext"),
         [&] { return std::vector<Template>{RsaTemplate(rsa, true, kId)}; },
         [&] { return RsaTemplate(rsa, false, kId, "Ext. Public Encryption Key 6"); }},
        {"ECC card, EC private", eccCard, nothing, [&] { return EcTemplate(p256, true, kId); }},
        {"ECC card, EC public after its private", eccCard,
         [&] { return std::vector<Template>{EcTemplate(p256, true, kId)}; },
         [&] { return EcTemplate(p256, false, kId); }},
    };
    for (const auto& s : kScenarios) {
        SCOPED_TRACE(s.what);
        const auto prepare = [&] {
            StartWith(s.card(), Edition::Porvid);
            for (Template& t : s.first()) ASSERT_EQ(Create(t), CKR_OK);
            Redetect();
        };
        // The import's commands, and what it leaves, when the card takes every one.
        prepare();
        ClearSent();
        Template clean = s.import();
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(clean, &made), CKR_OK);
        const std::string cleanLabel = Label(made);
        const std::vector<std::string> commands = Sent();
        ASSERT_FALSE(commands.empty());
        Redetect();
        const std::multiset<ObjectView> complete = Objects();

        for (std::size_t at = 0; at < commands.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "command " << at << ": " << commands[at].substr(0, 40));
            prepare();
            const std::multiset<ObjectView> before = Objects();
            Readers().InjectFault(kReader, RefusalOf(commands, at));
            Template t = s.import();
            const CK_RV rv = Create(t, &made);
            const std::multiset<ObjectView> after = Objects();
            if (rv == CKR_OK) {
                const std::string label = Label(made);
                Redetect();
                // A refusal that sent the key elsewhere (the key-recovery
                // application) is another import's case.
                if (label == cleanLabel) {
                    EXPECT_EQ(Objects(), complete);
                }
                continue;
            }
            EXPECT_TRUE(rv == CKR_FUNCTION_FAILED || rv == CKR_DEVICE_MEMORY || rv == CKR_TOKEN_WRITE_PROTECTED)
                << std::hex << rv;
            EXPECT_EQ(after, before);
            // The card shows no object that was not there, or the whole key;
            // a key it held already may show more of its value (the modulus
            // of a public-key file that lacks its exponent).
            Redetect();
            const std::multiset<ObjectView> detected = Objects();
            EXPECT_TRUE(Names(detected) == Names(before) || detected == complete);
        }
    }
}

}  // namespace
}  // namespace keyimport
