// RSA import on ZEMA 3.0 cards: where the key goes on each kind of card
// (the Ext. application, else the key-recovery application, made when the
// card lacks it), where it cannot go and why, and that a place keeps whole
// key pairs: the pair the import made is the pair every later process
// shows, which signs and verifies, and a refused or interrupted import
// leaves its place free for the next.
#include <algorithm>
#include <set>

#include "sim/images/Builder.h"
#include "tests/token/writing/KeyImportFixture.h"

namespace keyimport {
namespace {

using sim::CommandFault;
using sim::CommandFaultKind;

const Bytes kId = sim::FromHex("3A01");
const Bytes kMessage = {'i', 'm', 'p', 'o', 'r', 't', 'e', 'd'};
const char* const kRecoveryAid = "D27600010500 02";
const char* const kExtAid = "D276000003 0D01";

class KeyImportZema3Test : public KeyImportFixture {
protected:
    // The private key signs, and the public key verifies what it signed.
    void ExpectSignsAndVerifies(CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey) {
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        Bytes message = kMessage, signature(512);
        CK_ULONG length = static_cast<CK_ULONG>(signature.size());
        ASSERT_EQ(C_SignInit(session_, &mechanism, privateKey), CKR_OK);
        ASSERT_EQ(C_Sign(session_, message.data(), static_cast<CK_ULONG>(message.size()), signature.data(), &length),
                  CKR_OK);
        ASSERT_EQ(C_VerifyInit(session_, &mechanism, publicKey), CKR_OK);
        EXPECT_EQ(C_Verify(session_, message.data(), static_cast<CK_ULONG>(message.size()), signature.data(), length),
                  CKR_OK);
    }
    // The one object with the label, or 0.
    CK_OBJECT_HANDLE Labelled(const std::string& label) {
        const std::vector<CK_OBJECT_HANDLE> found = FindByLabel(label);
        return found.size() == 1 ? found.front() : 0;
    }
    // The place's pair is listed: both keys, the public key the imported one.
    void ExpectPair(const std::string& privateLabel, const std::string& publicLabel, const sim::CardKey& key) {
        const CK_OBJECT_HANDLE privateKey = Labelled(privateLabel);
        const CK_OBJECT_HANDLE publicKey = Labelled(publicLabel);
        ASSERT_NE(privateKey, 0u);
        ASSERT_NE(publicKey, 0u);
        EXPECT_EQ(Attribute(publicKey, CKA_MODULUS), key.Modulus());
        EXPECT_EQ(Attribute(privateKey, CKA_MODULUS), key.Modulus());
        ExpectSignsAndVerifies(privateKey, publicKey);
    }
    // The number of commands of the private key's import on a fresh card of
    // the kind, which must take it into the place of the label.
    std::size_t CommandsOfCleanImport(const char* kind, const sim::CardKey& key, const char* label) {
        StartKind(kind);
        LoadAll();
        ClearSent();
        Template clean = RsaTemplate(key, true, kId);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(clean, &made), CKR_OK);
        EXPECT_EQ(Label(made), label);
        return Sent().size();
    }
    // The applications' files on the card, as (AID, file) pairs.
    std::set<std::pair<std::string, std::uint16_t>> CardFiles() {
        std::set<std::pair<std::string, std::uint16_t>> files;
        for (const char* aid : {kRecoveryAid, kExtAid}) {
            sim::File* application = Card().Mf().FindByName(sim::FromHex(aid));
            if (application == nullptr) continue;
            for (const auto& file : application->children) files.emplace(aid, file->fid);
        }
        return files;
    }
};

// Cards whose ZEMA 3.0 application is the Porvid application (its keys are
// the card issuer's, and no place is free) take RSA keys into the
// key-recovery application: the one the card has, at its first free place,
// or one the import makes. A private key goes in with its public key, so
// that every later process shows the pair; the public key imported next (as
// pkcs11-tool does, in a process of its own, with the same CKA_ID) is that
// pair's and writes nothing.
TEST_F(KeyImportZema3Test, RSA_keys_on_Porvid_cards_go_to_the_key_recovery_application) {
    const sim::CardKey key = sim::TestKey("rsa2048-d");
    const struct {
        const char* kind;
        int place;
    } kCases[] = {{"porvid-z3", 1}, {"porvid-z3-full", 3}, {"mavik-z3", 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        const std::string privateLabel = "Porvid Private Recovery Key " + std::to_string(c.place);
        const std::string publicLabel = "Porvid Public Recovery Key " + std::to_string(c.place);
        StartKind(c.kind);
        LoadAll();
        Template privateHalf = RsaTemplate(key, true, kId);
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(privateHalf, &made), CKR_OK);
        EXPECT_EQ(Label(made), privateLabel);
        EXPECT_EQ(FindKeys(CKO_PUBLIC_KEY, kId).size(), 1u);
        ExpectPair(privateLabel, publicLabel, key);

        Redetect();
        const std::multiset<ObjectView> detected = Objects();
        ExpectPair(privateLabel, publicLabel, key);
        ClearSent();
        Template publicHalf = RsaTemplate(key, false, kId);
        ASSERT_EQ(Create(publicHalf, &made), CKR_OK);
        EXPECT_EQ(made, Labelled(publicLabel));
        EXPECT_FALSE(SentAnyWrite());
        Redetect();
        EXPECT_EQ(Objects(), detected);
    }
}

// The Ext. application takes the pair into its first free place in the same
// way; the new process shows the private key with its modulus.
TEST_F(KeyImportZema3Test, Ext_application_takes_a_private_key_with_its_public_key) {
    const sim::CardKey key = sim::TestKey("rsa1024-b");
    StartKind("porvid-z3-ext");
    LoadAll();
    Template privateHalf = RsaTemplate(key, true, kId);
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(privateHalf, &made), CKR_OK);
    EXPECT_EQ(Label(made), "Ext. Private Encryption Key 6");
    ExpectPair("Ext. Private Encryption Key 6", "Ext. Public Encryption Key 6", key);
    Redetect();
    ExpectPair("Ext. Private Encryption Key 6", "Ext. Public Encryption Key 6", key);
    ClearSent();
    Template publicHalf = RsaTemplate(key, false, kId);
    ASSERT_EQ(Create(publicHalf, &made), CKR_OK);
    EXPECT_EQ(made, Labelled("Ext. Public Encryption Key 6"));
    EXPECT_FALSE(SentAnyWrite());
}

// The key-recovery application's places show a key pair from its public key
// alone: a public key without its private key never goes there, and no
// later process shows a private key the card does not hold.
TEST_F(KeyImportZema3Test, A_public_key_alone_never_shows_a_private_key_in_the_key_recovery_application) {
    const sim::CardKey key = sim::TestKey("rsa2048-d");
    const struct {
        const char* what;
        const char* kind;
        // The Ext. application the token shows refused its selection: that
        // contradicts the token, and the import ends before anything else.
        bool extRefused;
        CK_RV rv;
    } kCases[] = {{"Porvid card", "porvid-z3", false, CKR_TEMPLATE_INCONSISTENT},
                  {"Porvid card with a key-recovery application", "porvid-z3-full", false, CKR_TEMPLATE_INCONSISTENT},
                  {"Ext. application not selectable", "porvid-z3-ext", true, CKR_FUNCTION_FAILED}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StartKind(c.kind);
        LoadAll();
        const std::multiset<ObjectView> before = Objects();
        ClearSent();
        // The import's first command selects the Ext. application.
        if (c.extRefused) Readers().InjectFault(kReader, CommandFault::RefusedWith(1, 0x6A82));
        Template publicHalf = RsaTemplate(key, false, kId);
        EXPECT_EQ(Create(publicHalf), c.rv);
        EXPECT_FALSE(SentAnyWrite());
        Redetect();
        EXPECT_EQ(Objects(), before);
    }
}

// Where no later process could show an imported RSA key, the import is
// refused before any write: the ECC card holds EC keys only, the
// key-directory card's token shows only the card's own key records, and a
// ZEMA 3.0 card in an RVX slot shows no objects at all.
TEST_F(KeyImportZema3Test, Cards_that_could_not_show_an_imported_RSA_key_refuse_it_before_any_write) {
    const struct {
        const char* kind;
        Edition edition;
    } kCases[] = {{"porvid-ecc", Edition::Porvid}, {"keydir", Edition::Porvid}, {"rvx-z3", Edition::RVX}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        StartKind(c.kind, c.edition);
        LoadAll();
        ClearSent();
        Template privateHalf = RsaTemplate(sim::TestKey("rsa2048-d"), true, kId);
        EXPECT_EQ(Create(privateHalf), CKR_FUNCTION_FAILED);
        EXPECT_FALSE(SentAnyWrite());
        EXPECT_EQ(Card().Mf().FindByName(sim::FromHex(kRecoveryAid)), nullptr);
    }
}

// At each command of an import in turn, the card refuses it, or answers
// 9000 without doing it: the call fails, the card's files are as they were
// (what the import made is gone again), a new process shows what it showed,
// and the same import then takes the place the clean import takes.
TEST_F(KeyImportZema3Test, A_refused_step_leaves_the_place_as_it_was_and_the_retry_takes_it) {
    const sim::CardKey key = sim::TestKey("rsa1024-b");
    const struct {
        const char* kind;
        const char* label;
    } kScenarios[] = {
        {"porvid-z3-ext", "Ext. Private Encryption Key 6"},
        {"porvid-z3-full", "Porvid Private Recovery Key 3"},
        {"porvid-z3", "Porvid Private Recovery Key 1"},
    };
    const CommandFault kFaults[] = {CommandFault::RefusedWith(0, 0x6A84), CommandFault::AnsweredWith(0)};
    for (const auto& s : kScenarios) {
        SCOPED_TRACE(s.kind);
        const std::size_t commands = CommandsOfCleanImport(s.kind, key, s.label);
        CK_OBJECT_HANDLE made = 0;
        for (std::size_t at = 1; at <= commands; ++at) {
            for (CommandFault fault : kFaults) {
                SCOPED_TRACE(testing::Message() << "command " << at << (fault.kind == CommandFaultKind::Refused
                                                                            ? " refused"
                                                                            : " answered 9000 after data"));
                StartKind(s.kind);
                LoadAll();
                const std::multiset<ObjectView> before = Objects();
                const auto filesBefore = CardFiles();
                fault.at = static_cast<int>(at);
                Readers().InjectFault(kReader, fault);
                Template t = RsaTemplate(key, true, kId);
                const CK_RV rv = Create(t, &made);
                Readers().ClearFaults(kReader);
                if (rv == CKR_OK) {
                    // A step whose answer the import need not trust.
                    EXPECT_EQ(Label(made), s.label);
                    continue;
                }
                EXPECT_EQ(Objects(), before);
                EXPECT_EQ(CardFiles(), filesBefore);
                Redetect();
                EXPECT_EQ(Objects(), before);
                Template retry = RsaTemplate(key, true, kId);
                ASSERT_EQ(Create(retry, &made), CKR_OK);
                EXPECT_EQ(Label(made), s.label);
            }
        }
    }
}

// The key file of the place the import takes, answered with something that
// says neither "there" nor "not found": the import fails before any write,
// whether the place is free (its public-key file missing: the key file is
// looked at when the place is chosen, and that answer serves the import
// that makes it, with no second selection) or shows the key's public key
// alone (the private key joins it).
// (what, the public key imported first, alone, which of the key file's
// selections is answered so)
TEST_F(KeyImportZema3Test, A_key_file_the_card_will_not_tell_about_stops_the_import_before_any_write) {
    const sim::CardKey key = sim::TestKey("rsa1024-b");
    const struct {
        const char* what;
        bool publicFirst;
        int selection;
    } cases[] = {{"a free place, chosen", false, 1},
                 // 0: no selection of the key file follows the choice's.
                 {"a free place, before the key file is made", false, 0},
                 {"the place of its public key", true, 1}};
    // The selection of the sixth place's key file with its control parameters.
    const std::string keyFileSelection = "00A4020402534500";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t at = 0;
        for (bool dryRun : {true, false}) {
            StartKind("porvid-z3-ext");
            LoadAll();
            if (c.publicFirst) {
                Template publicHalf = RsaTemplate(key, false, kId);
                ASSERT_EQ(Create(publicHalf), CKR_OK);
            }
            const std::multiset<ObjectView> before = Objects();
            ClearSent();
            if (!dryRun) Readers().InjectFault(kReader, CommandFault::AnsweredWith(static_cast<int>(at)));
            Template privateHalf = RsaTemplate(key, true, kId);
            const CK_RV rv = Create(privateHalf);
            if (dryRun) {
                ASSERT_EQ(rv, CKR_OK);
                const std::vector<std::string> sent = Sent();
                int seen = 0;
                const auto found = std::find_if(sent.begin(), sent.end(), [&](const std::string& command) {
                    return command.rfind(keyFileSelection, 0) == 0 && ++seen == c.selection;
                });
                if (c.selection == 0) {
                    EXPECT_EQ(seen, 1) << "the key file is selected again before it is made";
                    break;
                }
                ASSERT_NE(found, sent.end());
                at = static_cast<std::size_t>(found - sent.begin()) + 1;
                continue;
            }
            EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
            EXPECT_FALSE(SentAnyWrite());
            EXPECT_EQ(Objects(), before);
        }
    }
}

// A place whose file the card answers about with something that says
// neither "there" nor "not there" is not taken: the import fails before any
// write, and the file (here one the token does not show: another process
// wrote it since the token was loaded) stays as it is.
TEST_F(KeyImportZema3Test, A_place_the_card_will_not_tell_about_is_not_taken) {
    StartKind("porvid-z3-ext");
    LoadAll();
    sim::File* ext = Card().Mf().FindByName(sim::FromHex(kExtAid));
    ASSERT_NE(ext, nullptr);
    const sim::CardKey other = sim::TestKey("rsa2048-d");
    sim::images::AddRecords(*ext, 0x4E06, {other.Modulus(), other.Exponent()},
                            sim::images::PublicRead(sim::Condition::Always()));
    ClearSent();
    // The import's commands: SELECT of the Ext. application, of the sixth
    // place's certificate file, then of its public-key file with its control
    // parameters, whose answer here says nothing.
    Readers().InjectFault(kReader, CommandFault::AnsweredWith(3));
    Template privateHalf = RsaTemplate(sim::TestKey("rsa1024-b"), true, kId);
    EXPECT_EQ(Create(privateHalf), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(SentAnyWrite());
    const sim::File* file = ext->Child(0x4E06);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->records, (std::vector<Bytes>{other.Modulus(), other.Exponent()}));
}

// A key file the card holds at a place the token shows free (another
// application's private key, there since the token loaded), whose selection
// the card answers 6A82: the import goes on to make the file, which the card
// refuses, and fails. It takes away nothing it did not make: the other
// application's key file stays.
TEST_F(KeyImportZema3Test, A_key_file_the_card_refuses_to_make_is_not_taken_away) {
    StartKind("porvid-z3-ext");
    LoadAll();
    sim::File* ext = Card().Mf().FindByName(sim::FromHex(kExtAid));
    ASSERT_NE(ext, nullptr);
    const sim::CardKey other = sim::TestKey("rsa1024-a");
    const std::vector<Bytes> records = sim::images::RsaComponentRecords(other);
    sim::AccessRules rules;
    rules.Allow({0xE4}, sim::Condition::Always());
    sim::images::AddRecords(*ext, 0x5345, records, rules, 6, 0x102).internal = true;
    ClearSent();
    // The import's commands: SELECT of the Ext. application, of the sixth
    // place's certificate file, then of its public-key file and its key file
    // with their control parameters; the last answered "not there".
    Readers().InjectFault(kReader, CommandFault::RefusedWith(4, 0x6A82));
    Template privateHalf = RsaTemplate(sim::TestKey("rsa1024-b"), true, kId);
    EXPECT_NE(Create(privateHalf), CKR_OK);
    const sim::File* file = ext->Child(0x5345);
    ASSERT_NE(file, nullptr) << "the import deleted a key file it did not make";
    EXPECT_EQ(file->records, records);
}

// The token shows the Ext. application (the card's EF.DIR names it): an
// answer to its selection that says it is not there, or says nothing,
// contradicts the token, and the import fails before any write. It never
// sends the key into a key-recovery application made for it.
TEST_F(KeyImportZema3Test, An_answer_that_contradicts_the_token_fails_the_import_before_any_write) {
    const struct {
        const char* what;
        CommandFault fault;
    } cases[] = {
        {"6A82", CommandFault::RefusedWith(1, 0x6A82)},
        {"DEADBEEF 9000", CommandFault::AnsweredWith(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartKind("porvid-z3-ext");
        LoadAll();
        const std::multiset<ObjectView> before = Objects();
        const std::set<std::pair<std::string, std::uint16_t>> files = CardFiles();
        ClearSent();
        Readers().InjectFault(kReader, c.fault);
        Template privateHalf = RsaTemplate(sim::TestKey("rsa1024-b"), true, kId);
        EXPECT_EQ(Create(privateHalf), CKR_FUNCTION_FAILED);
        ASSERT_FALSE(Sent().empty());
        EXPECT_EQ(Sent().front(), "00A4040C07D2760000030D01");
        EXPECT_FALSE(SentAnyWrite());
        EXPECT_EQ(Card().Mf().FindByName(sim::FromHex(kRecoveryAid)), nullptr);
        EXPECT_EQ(CardFiles(), files);
        EXPECT_EQ(Objects(), before);
    }
}

// The card pulled right after each command of an import in turn, and put
// back: the next process shows what was there, or the whole pair; in the
// Ext. application also the public key alone, when the card went between
// the finishing of the public-key file and of the key file. The same import
// then ends with the whole pair at the place the clean import takes.
TEST_F(KeyImportZema3Test, A_card_pulled_at_any_command_leaves_the_place_free_or_the_whole_pair) {
    const sim::CardKey key = sim::TestKey("rsa1024-b");
    const struct {
        const char* kind;
        const char* privateLabel;
        const char* publicLabel;
        bool publicAloneBetween;
    } kScenarios[] = {
        {"porvid-z3-ext", "Ext. Private Encryption Key 6", "Ext. Public Encryption Key 6", true},
        {"porvid-z3-full", "Porvid Private Recovery Key 3", "Porvid Public Recovery Key 3", false},
        {"porvid-z3", "Porvid Private Recovery Key 1", "Porvid Public Recovery Key 1", false},
    };
    for (const auto& s : kScenarios) {
        SCOPED_TRACE(s.kind);
        const std::size_t commands = CommandsOfCleanImport(s.kind, key, s.privateLabel);
        for (std::size_t at = 1; at <= commands; ++at) {
            SCOPED_TRACE(testing::Message() << "pulled after command " << at);
            StartKind(s.kind);
            LoadAll();
            std::multiset<ObjectView> before = Objects();
            Readers().RemoveCardAfter(kReader, static_cast<int>(at));
            Template t = RsaTemplate(key, true, kId);
            Create(t);
            Readers().InsertCard(kReader, card_);
            Redetect();
            if (Labelled(s.privateLabel) != 0) {
                ExpectPair(s.privateLabel, s.publicLabel, key);
                continue;
            }
            const CK_OBJECT_HANDLE publicAlone = Labelled(s.publicLabel);
            if (s.publicAloneBetween && publicAlone != 0) {
                EXPECT_EQ(Attribute(publicAlone, CKA_MODULUS), key.Modulus());
                before.emplace(publicAlone, CKO_PUBLIC_KEY, s.publicLabel, key.Modulus());
            }
            EXPECT_EQ(Objects(), before);
            Template retry = RsaTemplate(key, true, kId);
            CK_OBJECT_HANDLE made = 0;
            ASSERT_EQ(Create(retry, &made), CKR_OK);
            EXPECT_EQ(Label(made), s.privateLabel);
            Redetect();
            ExpectPair(s.privateLabel, s.publicLabel, key);
        }
    }
}

}  // namespace
}  // namespace keyimport
