// The container store of a ZEMA 3.0 Mavik card beside an RSA key of the Ext.
// application: the key is written before its container names it, and the
// container's names go before the key is destroyed. So a card pulled at any
// command of the import or of the private key's destruction leaves no valid
// container naming a key the card does not hold: a new process that finds
// the key's container valid lists the private key. The container files name
// only what exists, and the next container steps mend what the cut left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/images/Builder.h"
#include "tests/support/KeyUseFixture.h"
#include "tests/token/writing/ContainerModel.h"

namespace keyuse {
namespace {

const Bytes kExtAid = sim::FromHex("D2760000030D01");
const Bytes kId = sim::FromHex("0E");

class ContainerKeyCutTest : public KeyUseFixture {
protected:
    // porvid-z3-ext made a Mavik card whose store keeps a key for each of
    // the Ext. application's ten places.
    void StartMavikExt() {
        auto card = std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z3-ext"));
        std::vector<std::uint16_t> certificates;
        for (std::uint16_t n = 1; n <= 10; ++n) certificates.push_back(static_cast<std::uint16_t>(0x4330 + n));
        containermodel::MakeNativeStore(*card, certificates, kExtAid);
        StartWith(card);
    }
    const sim::CardKey& Key() { return sim::images::Key("derived-rsa1024:container cut"); }
    CK_RV Import(CK_OBJECT_HANDLE* made = nullptr) { return Create(KeyTemplate(Key(), true, kId), made); }
    // The certificate file that names the place of the private key's label
    // ("Ext. Private Encryption Key n": 4330 + n) in the store's key list.
    static std::uint16_t CertificateOfPlace(const std::string& label) {
        return static_cast<std::uint16_t>(0x4330 + std::stoi(label.substr(label.rfind(' ') + 1)));
    }
    ::testing::AssertionResult NamesOnlyWhatExists(bool ended) {
        const std::vector<std::string> problems = sim::ContainerProblems(card_->Mf(), ended);
        if (problems.empty()) return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        for (const std::string& p : problems) failure << p << "; ";
        return failure;
    }
};

TEST_F(ContainerKeyCutTest, A_card_pulled_at_any_command_leaves_no_container_naming_a_missing_key) {
    // The dry runs: the import and the destruction, their commands, and the
    // place the key takes.
    StartMavikExt();
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Import(&made), CKR_OK);
    const std::size_t importCommands = Sent().size();
    const std::string label = Label(made);
    const std::uint16_t certificate = CertificateOfPlace(label);
    NewProcess();
    ASSERT_TRUE(containermodel::NativeContainerShown(*card_, certificate));
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Destroy(FindLabelled(CKO_PRIVATE_KEY, label)), CKR_OK);
    const std::size_t destructionCommands = Sent().size();
    ASSERT_FALSE(containermodel::NativeContainerShown(*card_, certificate));

    for (const bool destroying : {false, true}) {
        const std::size_t commands = destroying ? destructionCommands : importCommands;
        for (std::size_t at = 1; at < commands; ++at) {
            SCOPED_TRACE(std::string(destroying ? "destruction" : "import") + " pulled after command " +
                         std::to_string(at) + " of " + std::to_string(commands));
            StartMavikExt();
            if (destroying) {
                ASSERT_EQ(Import(), CKR_OK);
                NewProcess();
            }
            const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, label);
            PullAfter(static_cast<int>(at));
            const CK_RV rv = destroying ? Destroy(key) : Import();
            NewProcess();

            EXPECT_TRUE(NamesOnlyWhatExists(false));
            const bool listed = Lists(CKO_PRIVATE_KEY, label);
            if (rv == CKR_OK) {
                EXPECT_EQ(listed, !destroying);
            }
            if (containermodel::NativeContainerShown(*card_, certificate)) {
                EXPECT_TRUE(listed) << "a valid container names a key the card does not hold";
            }
            // The next container steps on the card mend what the cut left:
            // the key destroyed where it stays, and imported again.
            if (listed) {
                EXPECT_EQ(Destroy(FindLabelled(CKO_PRIVATE_KEY, label)), CKR_OK);
            }
            EXPECT_EQ(Import(), CKR_OK);
            NewProcess();
            EXPECT_TRUE(Lists(CKO_PRIVATE_KEY, label));
            EXPECT_TRUE(containermodel::NativeContainerShown(*card_, certificate));
            EXPECT_TRUE(NamesOnlyWhatExists(true));
        }
    }
}

}  // namespace
}  // namespace keyuse
