// Keys imported into the Ext. application of the ZEMA 4.0 card (porvid-z4),
// as pkcs11-tool writes them: the private and the public half in processes
// of their own end as one pair that signs and verifies; a public key
// imported alone shows no private key; an import refused, cut or unanswered
// at any command leaves its place as it found it, and the next import takes
// that place, never the one after it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/KeyUseFixture.h"

namespace keyuse {
namespace {

const Bytes kId = sim::FromHex("01");

// The first free places of porvid-z4's Ext. application, and the next.
struct KeyKind {
    const char* what;
    const char* key;
    const char* privateLabel;
    const char* publicLabel;
    const char* nextPrivateLabel;
    const char* nextPublicLabel;
};
const KeyKind kKinds[] = {
    {"RSA", "rsa2048-d", "PrK.ICC.EX4.RSA", "PuK.ICC.EX4.RSA", "PrK.ICC.EX5.RSA", "PuK.ICC.EX5.RSA"},
    {"EC", "p256-c", "PrK.ICC.EX18.ECC", "PuK.ICC.EX18.ECC", "PrK.ICC.EX19.ECC", "PuK.ICC.EX19.ECC"},
};

class Zema4KeyImportTest : public KeyUseFixture {
protected:
    std::string LabelOf(const KeyKind& kind, bool privateKey) {
        return privateKey ? kind.privateLabel : kind.publicLabel;
    }
    // The records of the Ext. application's public-key, private-key and
    // key-information files.
    std::vector<std::vector<Bytes>> ExtRecords() {
        std::vector<std::vector<Bytes>> out;
        for (std::uint16_t fid : {0x4531, 0x5344, 0x5349}) out.push_back(CardFile(kExtAid, fid)->records);
        return out;
    }
    // What an import shows in its place: a private key comes with its
    // public key (written along, so that a new process shows the pair
    // whole), a public key alone.
    std::set<std::string> Place(const KeyKind& kind, bool privateKey) {
        if (privateKey) return {kind.privateLabel, kind.publicLabel};
        return {kind.publicLabel};
    }
};

TEST_F(Zema4KeyImportTest, Both_halves_imported_in_processes_of_their_own_end_as_one_pair) {
    for (const KeyKind& kind : kKinds) {
        const sim::CardKey key = sim::TestKey(kind.key);
        for (bool privateFirst : {true, false}) {
            SCOPED_TRACE(std::string(kind.what) + (privateFirst ? ", private key first" : ", public key first"));
            StartKind();
            const std::set<std::string> stock = Labels();
            ASSERT_EQ(Create(KeyTemplate(key, privateFirst, kId)), CKR_OK);
            NewProcess();
            ASSERT_EQ(Create(KeyTemplate(key, !privateFirst, kId)), CKR_OK);
            NewProcess();
            std::set<std::string> expected = stock;
            expected.insert({kind.privateLabel, kind.publicLabel});
            EXPECT_EQ(Labels(), expected);
            const CK_OBJECT_HANDLE privateKey = FindLabelled(CKO_PRIVATE_KEY, kind.privateLabel);
            const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, kind.publicLabel);
            ASSERT_NE(privateKey, 0u);
            ASSERT_NE(publicKey, 0u);
            EXPECT_EQ(Attribute(privateKey, CKA_ID), Attribute(publicKey, CKA_ID));
            EXPECT_EQ(PublicKeyInfoOf(publicKey), key.SubjectPublicKeyInfo());
            ExpectEveryListedKeyWorks(0xDF08);
        }
    }
}

TEST_F(Zema4KeyImportTest, A_public_key_imported_alone_shows_no_private_key) {
    for (const KeyKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        StartKind();
        const std::set<std::string> stock = Labels();
        ASSERT_EQ(Create(KeyTemplate(sim::TestKey(kind.key), false, kId)), CKR_OK);
        std::set<std::string> expected = stock;
        expected.insert(kind.publicLabel);
        EXPECT_EQ(Labels(), expected);
        NewProcess();
        EXPECT_EQ(Labels(), expected);
    }
}

// Until the token is detected anew a key shows the CKA_ID it was imported
// with; afterwards the card's ID of its place (the application, its
// public-key file and record), as every key without a certificate does.
TEST_F(Zema4KeyImportTest, An_imported_key_shows_its_templates_ID_until_a_new_detection) {
    StartKind();
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(Create(KeyTemplate(sim::TestKey("rsa2048-d"), true, kId), &key), CKR_OK);
    EXPECT_EQ(Attribute(key, CKA_ID), kId);
    NewProcess();
    EXPECT_EQ(Attribute(FindLabelled(CKO_PRIVATE_KEY, "PrK.ICC.EX4.RSA"), CKA_ID), sim::FromHex("DF08453104"));
}

// The import's last command (the key's description) carried out while its
// answer is lost, comes back empty, says the card refused it (a memory
// fault reported after the write), or never comes because another
// application reset the card right after it (the PIN gone, the command
// sent again is refused): the card is read back, and the key whole there
// is the import's (CKR_OK). The same key imported again, in this process
// (logged in again after a reset) or the next, finds it whole: CKR_OK with
// that key, nothing written, never a second copy in the next place.
// Refused without being carried out, the command leaves nothing: the call
// fails, the place as it was.
TEST_F(Zema4KeyImportTest, The_last_answer_lost_is_read_back_and_a_retry_finds_the_key_whole) {
    const struct {
        const char* what;
        std::uint16_t sw;
        plat::LONG error;
        bool noAnswer;
        bool carriedOut;
    } kLastFaults[] = {
        {"answer lost", 0, plat::SCARD_E_COMM_DATA_LOST, false, true},
        {"no answer at all", 0, 0, true, true},
        {"carried out, answered 6581", 0x6581, 0, false, true},
        {"carried out, answered 6982", 0x6982, 0, false, true},
        {"carried out, then the card reset", 0, plat::SCARD_W_RESET_CARD, false, true},
        {"refused 6982", 0x6982, 0, false, false},
        {"refused 6581", 0x6581, 0, false, false},
    };
    for (const KeyKind& kind : kKinds) {
        const sim::CardKey key = sim::TestKey(kind.key);
        for (bool privateKey : {true, false}) {
            StartKind();
            const std::set<std::string> stock = Labels();
            ASSERT_EQ(Create(KeyTemplate(key, privateKey, kId)), CKR_OK);
            const std::vector<std::string> commands = Sent();
            for (const auto& fault : kLastFaults) {
                SCOPED_TRACE(std::string(kind.what) + (privateKey ? ", private key, " : ", public key, ") + fault.what);
                StartKind();
                const std::vector<std::vector<Bytes>> files = ExtRecords();
                sim::InjectedFault last = FaultAt(commands, commands.size() - 1, fault.sw, fault.error);
                last.carriedOut = fault.carriedOut;
                last.noAnswer = fault.noAnswer;
                Readers().InjectFault(kReader, last);
                CK_OBJECT_HANDLE made = 0;
                const CK_RV rv = Create(KeyTemplate(key, privateKey, kId), &made);
                // The reset took the PIN: the application logs in again.
                if (fault.error == plat::SCARD_W_RESET_CARD) LogIn();
                std::set<std::string> expected = stock;
                if (fault.carriedOut) {
                    EXPECT_EQ(rv, CKR_OK);
                    EXPECT_EQ(Label(made), LabelOf(kind, privateKey));
                    expected.merge(Place(kind, privateKey));
                } else {
                    EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
                    EXPECT_EQ(ExtRecords(), files);
                }
                EXPECT_EQ(Labels(), expected);
                for (bool newProcess : {false, true}) {
                    if (newProcess) NewProcess();
                    EXPECT_EQ(Labels(), expected);
                    if (!fault.carriedOut) continue;
                    Readers().ClearTrace(kReader);
                    ASSERT_EQ(Create(KeyTemplate(key, privateKey, kId), &made), CKR_OK);
                    EXPECT_EQ(Label(made), LabelOf(kind, privateKey));
                    EXPECT_TRUE(Writes().empty());
                }
                NewProcess();
                EXPECT_EQ(Labels(), expected);
                ExpectEveryListedKeyWorks(0xDF08);
            }
        }
    }
}

// Faults at every command of an import: the card pulled for good, a
// reader's error for one command, refusals, an answer no map names, 9000
// without data, and answers lost after the card carried the command out.
struct ImportFault {
    const char* what;
    std::uint16_t sw;
    plat::LONG error;
    bool carriedOut;
    bool pull;
};
const ImportFault kImportFaults[] = {
    {"pulled", 0, 0, false, true},
    {"reader_error", 0, plat::SCARD_E_COMM_DATA_LOST, false, false},
    {"6581", 0x6581, 0, false, false},
    {"6A84", 0x6A84, 0, false, false},
    {"6982", 0x6982, 0, false, false},
    {"6F00", 0x6F00, 0, false, false},
    {"9000_alone", 0x9000, 0, false, false},
    {"carried_out_answer_lost", 0, plat::SCARD_E_COMM_DATA_LOST, true, false},
};

// One case per key kind, half and fault, each struck at every command of
// the import in turn.
using ImportFaultCase = std::tuple<KeyKind, bool, ImportFault>;

class Zema4KeyImportFaultTest : public Zema4KeyImportTest,
                                public ::testing::WithParamInterface<ImportFaultCase> {};

TEST_P(Zema4KeyImportFaultTest, A_failed_import_leaves_its_place_and_the_next_import_takes_it) {
    const auto& [kind, privateKey, fault] = GetParam();
    const sim::CardKey key = sim::TestKey(kind.key);
    StartKind();
    const std::set<std::string> stock = Labels();
    ASSERT_EQ(Create(KeyTemplate(key, privateKey, kId)), CKR_OK);
    const std::vector<std::string> commands = Sent();
    for (std::size_t at = 0; at < commands.size(); ++at) {
        if ((fault.pull && at == 0) || (fault.sw == 0x9000 && !AsksForData(commands[at]))) continue;
        SCOPED_TRACE("command " + std::to_string(at + 1) + " " + commands[at].substr(0, 8));
        StartKind();
        const std::vector<std::vector<Bytes>> files = ExtRecords();
        if (fault.pull) {
            PullAfter(static_cast<int>(at));
        } else {
            sim::InjectedFault injected = FaultAt(commands, at, fault.sw, fault.error);
            injected.carriedOut = fault.carriedOut;
            Readers().InjectFault(kReader, injected);
        }
        CK_OBJECT_HANDLE made = 0;
        const CK_RV rv = Create(KeyTemplate(key, privateKey, kId), &made);
        if (rv == CKR_OK) {
            EXPECT_EQ(Label(made), LabelOf(kind, privateKey));
        } else if (fault.sw != 0 && fault.sw != 0x9000) {
            // Refused: the card's files as they were, what the import
            // wrote before cleared again.
            EXPECT_EQ(ExtRecords(), files);
        }
        NewProcess();
        // The key whole in its place, or nothing new.
        std::set<std::string> labels = Labels();
        const bool there = labels.count(LabelOf(kind, privateKey)) != 0;
        if (rv == CKR_OK) {
            EXPECT_TRUE(there);
        }
        std::set<std::string> expected = stock;
        if (there) expected.merge(Place(kind, privateKey));
        EXPECT_EQ(labels, expected);
        ExpectEveryListedKeyWorks(0xDF08);
        if (there) continue;
        ASSERT_EQ(Create(KeyTemplate(key, privateKey, kId), &made), CKR_OK);
        EXPECT_EQ(Label(made), LabelOf(kind, privateKey));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Zema4KeyImportFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool(),
                                            ::testing::ValuesIn(kImportFaults)),
                         [](const ::testing::TestParamInfo<ImportFaultCase>& info) {
                             return std::string(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) ? "_private_" : "_public_") +
                                    std::get<2>(info.param).what;
                         });

}  // namespace
}  // namespace keyuse
