// Two applications on one card, each with the module loaded in its own
// process: here the exported module ("A", which loads the token first) and a
// module object of its own beside it ("B", AnotherProcess.h) on the same
// simulated card. What B got CKR_OK for stays whatever A does with the view
// it loaded before: A's writes and destructions confirm on the card what
// they act on, and a key that is not the one A's handle stood for signs
// nothing. A new process on the card (NewProcess) shows what it holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/engine/Certificates.h"
#include "sim/images/Builder.h"
#include "tests/support/AnotherProcess.h"
#include "tests/support/KeyUseFixture.h"
#include "tests/support/TestEdition.h"

namespace {

using namespace keyuse;
using testsupport::AnotherProcess;

const Bytes kMessage = sim::FromHex("54776F206170706C69636174696F6E73");

Template CertificateTemplate(const Bytes& der, const std::string& label = "") {
    Template t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).Add(CKA_VALUE, der);
    if (!label.empty()) t.Text(CKA_LABEL, label);
    return t;
}

Template DataObjectTemplate(const std::string& label, const Bytes& value) {
    Template t;
    t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Text(CKA_LABEL, label).Add(CKA_VALUE, value);
    return t;
}

// Answers to a command of A's that tell nothing of what the place holds, or
// (6A82 to a selection of a file another application made) contradict it,
// as a card or reader that now and then drops or garbles an answer gives
// them.
struct OddAnswer {
    const char* name;
    sim::CommandFault fault;
};

sim::CommandFault Odd(sim::CommandFaultKind kind, std::uint16_t sw = 0, sim::Bytes answer = {}) {
    sim::CommandFault fault;
    fault.kind = kind;
    fault.sw = sw;
    fault.answer = std::move(answer);
    return fault;
}

const OddAnswer kOddAnswers[] = {
    {"answer lost", Odd(sim::CommandFaultKind::AnswerLost)},
    {"card pulled for a moment", Odd(sim::CommandFaultKind::CardPulledForAMoment)},
    {"6A82", Odd(sim::CommandFaultKind::Refused, 0x6A82)},
    {"6982", Odd(sim::CommandFaultKind::Refused, 0x6982)},
    {"DEADBEEF 9000", Odd(sim::CommandFaultKind::WrongAnswer)},
    {"one byte", Odd(sim::CommandFaultKind::CutAnswer, 0, {0x90})},
    {"no bytes", Odd(sim::CommandFaultKind::CutAnswer)},
};

class AnotherApplicationTest : public KeyUseFixture {
protected:
    // The card of the kind, the exported module of the edition on it, logged
    // in with every object loaded: A's view.
    void StartIn(const std::string& kind, Edition edition) {
        edition_ = edition;
        Stop();
        file_ = std::make_unique<RegistryFile>(RegistryFile::WithValues("\"Reader A\"=dword:00000005\r\n"));
        Readers().AddReader(kReader);
        card_ = std::shared_ptr<sim::Card>(sim::MakeCard(kind));
        ASSERT_NE(card_, nullptr);
        Readers().InsertCard(kReader, card_);
        Again();
    }
    // A new process of the edition on the card: what it holds.
    void Again() {
        C_Finalize(nullptr);
        Readers().ClearFaults(kReader);
        SetTestEdition(edition_);
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        LogIn();
    }
    AnotherProcess Other() { return AnotherProcess(edition_, kSlot); }

    // A certificate for the key of a public-key object, issued by the
    // simulator's test CA.
    Bytes IssueFor(CK_OBJECT_HANDLE publicKey, const std::string& name) {
        std::optional<sim::CardKey> key;
        const Bytes point = Attribute(publicKey, CKA_EC_POINT);
        if (!point.empty())
            key = sim::CardKey::EcPublic(Attribute(publicKey, CKA_EC_PARAMS),
                                         Bytes(point.begin() + (point[1] == 0x81 ? 3 : 2), point.end()));
        else
            key = sim::CardKey::RsaPublic(Attribute(publicKey, CKA_MODULUS), Attribute(publicKey, CKA_PUBLIC_EXPONENT));
        EXPECT_TRUE(key.has_value());
        if (!key) return {};
        sim::CertificateRequest request;
        request.subjectCommonName = name;
        request.subjectKey = &*key;
        request.serial = ++serial_;
        return sim::IssueCertificate(request);
    }
    // The values of the certificates listed under exactly the label: a
    // certificate that took a place's label shows it as a new process reads
    // it, without a terminating zero byte.
    std::vector<Bytes> CertificatesLabelled(const std::string& label) {
        std::vector<Bytes> values;
        Template t;
        t.Ulong(CKA_CLASS, CKO_CERTIFICATE).Text(CKA_LABEL, label);
        for (CK_OBJECT_HANDLE h : Find(t)) values.push_back(Attribute(h, CKA_VALUE));
        return values;
    }
    bool ListsCertificate(const Bytes& der) {
        for (CK_OBJECT_HANDLE h : FindClass(CKO_CERTIFICATE))
            if (Attribute(h, CKA_VALUE) == der) return true;
        return false;
    }

    // A's call on the state `prepare` makes (A's view loaded, the other
    // application's call made), once as it goes, to find the command struck:
    // the first that starts with the prefix (hex), from the first that starts
    // with `from` on where one is given. Then, for each odd answer `taken`
    // takes, the same state made again and the call made with that answer to
    // that command; `judge` gets the call's answer and the card's state
    // before the call, and the trace of the call.
    void StrikeEach(const std::string& what, const std::function<void()>& prepare, const std::function<CK_RV()>& call,
                    const std::string& prefix, const std::string& from,
                    const std::function<bool(const OddAnswer&)>& taken,
                    const std::function<void(const OddAnswer&, CK_RV, const std::string&)>& judge) {
        SCOPED_TRACE(what);
        prepare();
        Readers().ClearTrace(kReader);
        call();
        const std::vector<std::string> sent = Sent();
        int struck = 0;
        bool past = from.empty();
        for (std::size_t i = 0; i < sent.size() && struck == 0; ++i) {
            past = past || sent[i].rfind(from, 0) == 0;
            if (past && sent[i].rfind(prefix, 0) == 0) struck = static_cast<int>(i + 1);
        }
        ASSERT_GT(struck, 0) << "no command " << prefix;
        for (const OddAnswer& answer : kOddAnswers) {
            if (!taken(answer)) continue;
            SCOPED_TRACE(answer.name);
            prepare();
            const std::string left = card_->SaveState();
            sim::CommandFault fault = answer.fault;
            fault.at = struck;
            Readers().ClearTrace(kReader);
            Readers().InjectFault(kReader, fault);
            const CK_RV rv = call();
            judge(answer, rv, left);
        }
    }

    Edition edition_ = Edition::Porvid;
    unsigned long serial_ = 3200;
};

// Case: A loads the token; B writes a certificate without a label for a key
// pair's free place; A, whose view still shows the place free, writes another
// certificate for the same key, without a label (the pair has no other free
// place) or under the place's label (which names a place that holds a
// certificate A never saw). B's certificate stays where it went, and A's goes
// nowhere. (Where a place is to be freed first, A frees it before B comes.)
TEST_F(AnotherApplicationTest, A_certificate_for_a_place_another_application_filled_writes_nothing_over_it) {
    const struct {
        const char* kind;
        const char* publicKey;
        const char* placeLabel;  // the place B's certificate takes
        const char* freed;       // a certificate A destroys first, or none
    } cases[] = {
        {"porvid-z4", "PuK.ICC.EX3.RSA", "EF.C.ICC.EX3.RSA", nullptr},
        {"porvid-z3", "Porvid Public Signature Key", "Porvid Signature Certificate 3", nullptr},
        {"mavik-z3", "Porvid Public Signature Key", "Porvid Signature Certificate 3", nullptr},
        {"mavik-z4", "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA"},
    };
    for (const auto& c : cases) {
        for (const bool labelled : {false, true}) {
            SCOPED_TRACE(std::string(c.kind) + (labelled ? " under the place's label" : " without a label"));
            StartIn(c.kind, Edition::Porvid);
            if (c.freed != nullptr) {
                ASSERT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, c.freed)), CKR_OK);
            }
            const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, c.publicKey);
            ASSERT_NE(publicKey, 0u);
            const Bytes theirs = IssueFor(publicKey, "B's");
            const Bytes mine = IssueFor(publicKey, "A's");
            {
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                Template t = CertificateTemplate(theirs);
                CK_OBJECT_HANDLE made = 0;
                ASSERT_EQ(b.Create(t, &made), CKR_OK);
                // B shows its certificate under the place's label at once.
                EXPECT_EQ(b.Labelled(CKO_CERTIFICATE, c.placeLabel), made);
            }
            Readers().ClearTrace(kReader);
            CK_OBJECT_HANDLE made = 0;
            const CK_RV rv = Create(CertificateTemplate(mine, labelled ? c.placeLabel : ""), &made);
            EXPECT_EQ(rv, labelled ? CKR_TOKEN_WRITE_PROTECTED : CKR_ATTRIBUTE_VALUE_INVALID);
            EXPECT_EQ(Writes(), std::vector<std::string>{});
            // A's view now shows B's certificate in its place.
            EXPECT_EQ(CertificatesLabelled(c.placeLabel), std::vector<Bytes>{theirs});

            Again();
            EXPECT_EQ(CertificatesLabelled(c.placeLabel), std::vector<Bytes>{theirs});
            EXPECT_FALSE(ListsCertificate(mine));
        }
    }
}

// Case: A loads the token; B writes a certificate for a place A's view
// shows free (without a label), or replaces the one under a label; A writes
// another certificate there, and the card answers oddly the selection of
// the place's file or, where B made it, the read of what it holds. A's
// call cannot tell what the place holds: it sends no write (a 6A82 that
// says the file is not there excepted: the card refuses to make it) and
// changes nothing, not even by a take-back of what it never wrote, and
// does not answer CKR_OK. B's certificate stays for every process.
TEST_F(AnotherApplicationTest, A_certificate_write_whose_confirmation_is_answered_oddly_writes_nothing) {
    const struct {
        const char* kind;
        const char* publicKey;
        const char* label;       // the template's: none for a free place
        const char* placeLabel;  // the place B's certificate takes
        const char* place;       // the selection of the place's file
        const char* struck;      // the command of A's call the answer comes to: the first with this prefix
                                 // from the place's selection on
        bool freeFirst;          // the place's certificate destroyed before A loads
        bool allAnswers;         // every odd answer, else 9000 after data of no use only
    } cases[] = {
        // The selection of the place's file (a free place; the one replaced).
        {"porvid-z3", "Porvid Public Signature Key", "", "Porvid Signature Certificate 3", "00A4020C024332", "00A4",
         false, true},
        {"mavik-z3", "Porvid Public Signature Key", "", "Porvid Signature Certificate 3", "00A4020C024332", "00A4",
         false, true},
        {"porvid-ecc", "Public Authentication Key ECC", "", "ECC Reserve Authentication Certificate",
         "00A4020C024371", "00A4", false, true},
        {"porvid-z3", "Porvid Public Signature Key", "Porvid Signature Certificate 2", "Porvid Signature Certificate 2",
         "00A4020C024331", "00A4", false, true},
        // The read of the free place's file or record that B wrote.
        {"porvid-z3", "Porvid Public Signature Key", "", "Porvid Signature Certificate 3", "00A4020C024332", "00B0",
         false, false},
        {"mavik-z3", "Porvid Public Signature Key", "", "Porvid Signature Certificate 3", "00A4020C024332", "00B0",
         false, false},
        {"porvid-ecc", "Public Authentication Key ECC", "", "ECC Reserve Authentication Certificate",
         "00A4020C024371", "00B0", false, false},
        {"porvid-z4", "PuK.ICC.EX3.RSA", "", "EF.C.ICC.EX3.RSA", "00A4020C02C000", "00B30304", false, false},
        {"mavik-z4", "PuK.ICC.WQ1.RSA", "", "EF.C.ICC.WQ1.RSA", "00A4020C02C000", "00B30104", true, false},
    };
    for (const auto& c : cases) {
        Bytes theirs, mine;
        // A's view loaded; B's certificate written; A's certificate issued.
        const auto prepare = [&] {
            StartIn(c.kind, Edition::Porvid);
            if (std::string(c.kind) == "porvid-ecc") {
                // The authentication key's second place, open to its user.
                sim::File* application = card_->Mf().FindByName(sim::FromHex("D276000003 0102"));
                application->Remove(application->Child(0x4371));
                sim::AccessRules open;
                open.Allow({0xB0, 0xD6}, sim::Condition::Always());
                sim::images::AddBinary(*application, 0x4371, {}, open, 2048);
                Again();
            }
            if (c.freeFirst) {
                ASSERT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, c.placeLabel)), CKR_OK);
            }
            const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, c.publicKey);
            ASSERT_NE(publicKey, 0u);
            theirs = IssueFor(publicKey, "B's");
            mine = IssueFor(publicKey, "A's");
            AnotherProcess b = Other();
            ASSERT_TRUE(b.Ready());
            Template t = CertificateTemplate(theirs, c.label);
            ASSERT_EQ(b.Create(t), CKR_OK);
        };
        const bool atSelection = std::string(c.struck) == "00A4";
        StrikeEach(
            std::string(c.kind) + " " + c.placeLabel + ", " + c.struck + " from " + c.place, prepare,
            [&] { return Create(CertificateTemplate(mine, c.label)); }, atSelection ? c.place : c.struck,
            atSelection ? "" : c.place,
            [&](const OddAnswer& answer) { return c.allAnswers || std::string(answer.name) == "DEADBEEF 9000"; },
            [&](const OddAnswer& answer, CK_RV rv, const std::string& left) {
                EXPECT_NE(rv, CKR_OK);
                EXPECT_EQ(card_->SaveState(), left) << "the call wrote to the card";
                // Only the card's word that the file is not there lets the
                // call go on to make it (which the card then refuses).
                if (answer.fault.sw != 0x6A82) {
                    EXPECT_EQ(Writes(), std::vector<std::string>{});
                }
                Again();
                EXPECT_EQ(CertificatesLabelled(c.placeLabel), std::vector<Bytes>{theirs});
                EXPECT_FALSE(ListsCertificate(mine));
            });
    }
}

// Case: A loads a ZEMA 4.0 token; B imports a key, which takes the first
// place A's view shows free; A imports another key of the kind, and the
// read of that place's public-key record (its free-place test), or the
// selection of the application, is answered 9000 after data of no use, or
// otherwise oddly. A writes nothing over B's key, which stays whole and
// usable for every process, and answers CKR_OK only for a key a new
// process shows.
TEST_F(AnotherApplicationTest, A_zema4_import_whose_confirmation_is_answered_oddly_writes_over_no_key) {
    const struct {
        const char* what;
        const char* theirs;
        const char* mine;
        const char* struck;  // the first command of A's call with this prefix
    } cases[] = {
        {"RSA", "derived-rsa2048:imported by B", "derived-rsa2048:imported by A", "00B30404"},
        {"EC", "derived-ec:secp256r1:imported by B", "derived-ec:secp256r1:imported by A", "00B31204"},
        // The selection of the Ext. application, which the token shows: an
        // answer that it is not there contradicts the token, and the key goes
        // to no application a new process would not show it in.
        {"RSA, the application selected", "derived-rsa2048:imported by B", "derived-rsa2048:imported by A",
         "00A4040C07D2760000030D01"},
    };
    for (const auto& c : cases) {
        const sim::CardKey& theirs = sim::images::Key(c.theirs);
        const sim::CardKey& mine = sim::images::Key(c.mine);
        StrikeEach(
            std::string(c.what) + ", " + c.struck,
            [&] {
                StartIn("porvid-z4", Edition::Porvid);
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                Template t = KeyTemplate(theirs, true, {0x0B});
                ASSERT_EQ(b.Create(t), CKR_OK);
            },
            [&] { return Create(KeyTemplate(mine, true, {0x0A})); }, c.struck, "",
            [](const OddAnswer&) { return true; },
            [&](const OddAnswer&, CK_RV rv, const std::string& left) {
                if (rv != CKR_OK) {
                    EXPECT_EQ(card_->SaveState(), left) << "a failed import wrote to the card";
                }
                Again();
                Template imported;
                imported.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
                std::size_t theirsListed = 0, minesListed = 0;
                for (CK_OBJECT_HANDLE key : Find(imported)) {
                    const Bytes info = PublicKeyInfoOf(key);
                    theirsListed += info == theirs.SubjectPublicKeyInfo();
                    minesListed += info == mine.SubjectPublicKeyInfo();
                }
                EXPECT_EQ(theirsListed, 1u) << "B's key is gone";
                EXPECT_EQ(minesListed, rv == CKR_OK ? 1u : 0u);
                ExpectEveryListedKeyWorks(0xDF08);
            });
    }
}

// A loads a card whose RSA imports go to the key-recovery application,
// which the card does not have yet; B imports a key, which makes the
// application, its key-description file and B's key place. A imports
// another key, and the card answers the selection of the application or of
// its key-description file oddly: "not there" (6A82), which the card's
// refusal to make it then contradicts, or an answer that tells nothing. A
// takes nothing away that it did not make, and writes nothing into files
// another application made: B's key stays whole.
TEST_F(AnotherApplicationTest, A_key_recovery_import_takes_away_nothing_another_application_made) {
    const sim::CardKey& theirs = sim::images::Key("derived-rsa1024:recovery import by B");
    const sim::CardKey& mine = sim::images::Key("derived-rsa1024:recovery import by A");
    const struct {
        const char* kind;
        const char* struck;  // the first command of A's call with this prefix
    } cases[] = {
        {"porvid-z3", "00A4040C07D27600010500"},  // the application, by its name
        {"porvid-z3", "00A4020C025183"},          // its key-description file
        {"mavik-z3", "00A4040C07D27600010500"},
    };
    for (const auto& c : cases) {
        StrikeEach(
            std::string(c.kind) + " " + c.struck,
            [&] {
                StartIn(c.kind, Edition::Porvid);
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                Template t = RsaKeyTemplate(theirs, true, {0x0B});
                ASSERT_EQ(b.Create(t), CKR_OK);
            },
            [&] { return Create(RsaKeyTemplate(mine, true, {0x0A})); }, c.struck, "",
            [](const OddAnswer&) { return true; },
            [&](const OddAnswer&, CK_RV rv, const std::string& left) {
                if (rv != CKR_OK) {
                    EXPECT_EQ(card_->SaveState(), left) << "a failed import changed the card";
                }
                Again();
                Template b;
                b.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Add(CKA_MODULUS, theirs.Modulus());
                EXPECT_EQ(Find(b).size(), 1u) << "B's key is gone";
                ExpectEveryListedKeyWorks(0x4101);
            });
    }
}

// Case: A loads the token; B destroys a certificate and writes a new one
// under the same label, or destroys a data object and makes another that
// takes its file. A's old handle names the same place, but not the object:
// C_DestroyObject with it is CKR_OBJECT_HANDLE_INVALID, and B's object
// stays.
TEST_F(AnotherApplicationTest, A_stale_handle_destroys_nothing_another_application_wrote_in_its_place) {
    const struct {
        const char* kind;
        Edition edition;
        CK_OBJECT_CLASS objectClass;
        const char* label;
        const char* publicKey;  // a certificate's key; none for a data object
    } cases[] = {
        {"porvid-z4", Edition::Porvid, CKO_CERTIFICATE, "EF.C.ICC.EX1.RSA", "PuK.ICC.EX1.RSA"},
        {"porvid-z3", Edition::Porvid, CKO_CERTIFICATE, "Porvid Signature Certificate 2", "Porvid Public Signature Key"},
        {"rvx-z4", Edition::RVX, CKO_CERTIFICATE, "Encryption Certificate RSA", "Public Encryption Key RSA"},
        {"mavik-z3", Edition::Porvid, CKO_CERTIFICATE, "MSCP Encryption Certificate 1", "MSCP Public Encryption Key 1"},
        {"mavik-z4", Edition::Porvid, CKO_CERTIFICATE, "EF.C.ICC.WQ1.RSA", "PuK.ICC.WQ1.RSA"},
        {"porvid-z3-full", Edition::Porvid, CKO_DATA, "Readme", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.label);
        StartIn(c.kind, c.edition);
        const CK_OBJECT_HANDLE stale = FindLabelled(c.objectClass, c.label);
        ASSERT_NE(stale, 0u);
        const Bytes theirs = c.publicKey != nullptr ? IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), "B's")
                                                    : Bytes{'B', '\'', 's', ' ', 'n', 'o', 't', 'e', 's'};
        {
            AnotherProcess b = Other();
            ASSERT_TRUE(b.Ready());
            ASSERT_EQ(b.Destroy(b.Labelled(c.objectClass, c.label)), CKR_OK);
            Template t = c.publicKey != nullptr ? CertificateTemplate(theirs, c.label) : DataObjectTemplate("B's", theirs);
            CK_OBJECT_HANDLE made = 0;
            ASSERT_EQ(b.Create(t, &made), CKR_OK);
            // The new object took the old one's place, and so its handle.
            ASSERT_EQ(made, stale);
        }
        Readers().ClearTrace(kReader);
        EXPECT_EQ(Destroy(stale), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(Writes(), std::vector<std::string>{});

        Again();
        const CK_OBJECT_HANDLE kept = c.publicKey != nullptr ? FindLabelled(CKO_CERTIFICATE, c.label)
                                                             : FindLabelled(CKO_DATA, "B's");
        ASSERT_NE(kept, 0u);
        EXPECT_EQ(Attribute(kept, CKA_VALUE), theirs);
    }
}

// Case: an imported key pair; A loads the token; B destroys the pair and
// imports another key, which takes the same place (and so the same
// handles). A's old private-key handle no longer stands for the key the
// card holds there: it signs nothing, and A's later uses of it are refused
// as a stale handle; A's C_DestroyObject with it destroys nothing of B's.
TEST_F(AnotherApplicationTest, A_key_another_application_replaced_is_neither_used_nor_destroyed_through_a_stale_handle) {
    const struct {
        const char* kind;
        const char* first;
        const char* second;
    } cases[] = {
        {"porvid-z4", "derived-rsa2048:first of two applications", "derived-rsa2048:second of two applications"},
        {"porvid-z3-ext", "derived-rsa1024:first of two applications", "derived-rsa1024:second of two applications"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const sim::CardKey& first = sim::images::Key(c.first);
        const sim::CardKey& second = sim::images::Key(c.second);
        for (const bool signFirst : {true, false}) {
            SCOPED_TRACE(signFirst ? "signing" : "destroying");
            StartIn(c.kind, Edition::Porvid);
            CK_OBJECT_HANDLE stale = 0;
            ASSERT_EQ(Create(RsaKeyTemplate(first, true, {0x01}), &stale), CKR_OK);
            ASSERT_EQ(Create(RsaKeyTemplate(first, false, {0x01})), CKR_OK);
            Again();
            const std::string privateLabel = Label(stale);
            ASSERT_FALSE(privateLabel.empty());
            {
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                const CK_OBJECT_HANDLE privateKey = b.Labelled(CKO_PRIVATE_KEY, privateLabel);
                ASSERT_EQ(privateKey, stale);
                Template pub;
                pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Add(CKA_MODULUS, first.Modulus());
                const std::vector<CK_OBJECT_HANDLE> publicKeys = b.Find(pub);
                ASSERT_EQ(publicKeys.size(), 1u);
                ASSERT_EQ(b.Destroy(privateKey), CKR_OK);
                ASSERT_EQ(b.Destroy(publicKeys.front()), CKR_OK);
            }
            {
                // Another run of B's: the first free place is the one A's
                // key left.
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                Template privateTemplate = RsaKeyTemplate(second, true, {0x02});
                CK_OBJECT_HANDLE made = 0;
                ASSERT_EQ(b.Create(privateTemplate, &made), CKR_OK);
                ASSERT_EQ(made, stale);
            }
            Readers().ClearTrace(kReader);
            if (signFirst) {
                CK_RV rv = CKR_OK;
                EXPECT_EQ(Sign(stale, kMessage, &rv), Bytes{});
                EXPECT_EQ(rv, CKR_KEY_HANDLE_INVALID);
                // Nothing was signed, let alone with B's key.
                for (const std::string& command : Sent()) EXPECT_NE(command.substr(2, 2), "2A") << command;
                CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
                EXPECT_EQ(C_SignInit(session_, &mechanism, stale), CKR_KEY_HANDLE_INVALID);
            } else {
                EXPECT_EQ(Destroy(stale), CKR_OBJECT_HANDLE_INVALID);
                EXPECT_EQ(Writes(), std::vector<std::string>{});
            }

            // B's key is whole on the card, and signs.
            Again();
            const CK_OBJECT_HANDLE kept = FindLabelled(CKO_PRIVATE_KEY, privateLabel);
            ASSERT_EQ(kept, stale);
            EXPECT_EQ(Attribute(kept, CKA_MODULUS), second.Modulus());
            ExpectEveryListedKeyWorks(stale >> 16);
        }
    }
}

// Case: on a ZEMA 4.0 card of the second key generation A generates an EC
// pair; B, a process of its own, is handed the same pair and generates it
// again; A then writes the certificate for the public key it got. The card
// holds B's key there now: A's certificate goes nowhere, and the pair does
// not end up with a certificate of another key.
TEST_F(AnotherApplicationTest, A_certificate_for_a_key_another_application_generated_anew_is_not_written) {
    StartIn("porvid-z4", Edition::Porvid);
    const auto generate = [](const std::function<CK_RV(Template&, Template&)>& call) {
        Template publicKey, privateKey;
        publicKey.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, true).Bool(CKA_VERIFY, true);
        publicKey.Add(CKA_EC_PARAMS, sim::CurveOid("secp256r1")).Ulong(CKA_KEY_TYPE, CKK_EC);
        privateKey.Ulong(CKA_CLASS, CKO_PRIVATE_KEY).Bool(CKA_TOKEN, true).Bool(CKA_SIGN, true);
        privateKey.Ulong(CKA_KEY_TYPE, CKK_EC);
        return call(publicKey, privateKey);
    };
    CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
    ASSERT_EQ(generate([&](Template& pub, Template& priv) {
                  CK_MECHANISM mechanism = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
                  return C_GenerateKeyPair(session_, &mechanism, pub.Entries(), pub.Count(), priv.Entries(),
                                           priv.Count(), &publicKey, &privateKey);
              }),
              CKR_OK);
    const std::string place = Label(publicKey);
    const Bytes mine = IssueFor(publicKey, "A's");
    {
        AnotherProcess b = Other();
        ASSERT_TRUE(b.Ready());
        CK_OBJECT_HANDLE theirs = 0;
        ASSERT_EQ(generate([&](Template& pub, Template& priv) {
                      return b.GenerateKeyPair(CKM_EC_KEY_PAIR_GEN, pub, priv, &theirs);
                  }),
                  CKR_OK);
        ASSERT_EQ(theirs, publicKey);
    }
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Create(CertificateTemplate(mine)), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(Writes(), std::vector<std::string>{});

    Again();
    EXPECT_FALSE(ListsCertificate(mine));
    const CK_OBJECT_HANDLE generated = FindLabelled(CKO_PUBLIC_KEY, place);
    ASSERT_NE(generated, 0u);
    ExpectEveryListedKeyWorks(generated >> 16);
}

// Case: an RSA key imported into a place of the key-recovery application
// (where the card's profile makes it go), then its private key destroyed by
// a later process. The place keeps its public-key file, which later
// processes read; the private key stays gone from every one of them.
TEST_F(AnotherApplicationTest, A_destroyed_key_recovery_private_key_stays_gone) {
    const struct {
        const char* kind;
        const char* imported;  // the key imported first; none: the card's own
    } cases[] = {
        {"porvid-z3", "derived-rsa1024:recovery import"},
        {"mavik-z3", "derived-rsa1024:recovery import"},
        {"porvid-z3-full", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        StartIn(c.kind, Edition::Porvid);
        const std::string privateLabel = "Porvid Private Recovery Key 1";
        if (c.imported != nullptr) {
            CK_OBJECT_HANDLE made = 0;
            ASSERT_EQ(Create(RsaKeyTemplate(sim::images::Key(c.imported), true, {0x41}), &made), CKR_OK);
            ASSERT_EQ(Label(made), privateLabel);
            Again();
        }
        const CK_OBJECT_HANDLE privateKey = FindLabelled(CKO_PRIVATE_KEY, privateLabel);
        ASSERT_NE(privateKey, 0u);
        ASSERT_EQ(Destroy(privateKey), CKR_OK);
        for (int process = 0; process < 2; ++process) {
            Again();
            EXPECT_FALSE(Lists(CKO_PRIVATE_KEY, privateLabel));
            EXPECT_TRUE(Lists(CKO_PUBLIC_KEY, "Porvid Public Recovery Key 1"));
        }
    }
}

// A ZEMA 4.0 place whose public-key record holds another key's public key
// alone (another application imported just that there after the token
// loaded, so the token shows the place free) is taken: a private key
// imported without a label goes to the next free place, never in beside
// that public key.
TEST_F(AnotherApplicationTest, A_zema4_place_holding_another_public_key_takes_no_private_key) {
    StartIn("porvid-z4", Edition::Porvid);
    const sim::CardKey& theirs = sim::images::Key("derived-rsa2048:public key alone");
    const sim::CardKey& mine = sim::images::Key("derived-rsa2048:private key imported");
    CK_OBJECT_HANDLE theirPlace = 0;
    {
        AnotherProcess b = Other();
        ASSERT_TRUE(b.Ready());
        Template t = RsaKeyTemplate(theirs, false, {0x0B});
        ASSERT_EQ(b.Create(t, &theirPlace), CKR_OK);
    }
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(RsaKeyTemplate(mine, true, {0x0A}), &made), CKR_OK);
    EXPECT_NE(made & 0xFF, theirPlace & 0xFF);

    Again();
    Template pub;
    pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY).Add(CKA_MODULUS, theirs.Modulus());
    const std::vector<CK_OBJECT_HANDLE> theirKey = Find(pub);
    ASSERT_EQ(theirKey.size(), 1u);
    EXPECT_EQ(FindClass(CKO_PRIVATE_KEY, Attribute(theirKey.front(), CKA_ID)), std::vector<CK_OBJECT_HANDLE>{});
    ExpectEveryListedKeyWorks(0xDF08);
}

// Case: A loads the token; B destroys a key pair's certificate, or writes
// another over it under its label. A's C_CopyObject of its old handle
// copies nothing back from A's memory: the source is confirmed on the card
// as for its destruction, the handle no longer names what the card holds
// (CKR_OBJECT_HANDLE_INVALID), nothing is written, and a new process shows
// what B left. With nothing changed, the copy goes into the pair's free
// place under that place's label.
TEST_F(AnotherApplicationTest, A_stale_handle_copies_nothing_another_application_destroyed_or_replaced) {
    const struct {
        const char* kind;
        const char* label;
        const char* publicKey;
        const char* freePlace;  // where a copy goes
    } cases[] = {
        {"porvid-z3", "Porvid Signature Certificate 1", "Porvid Public Signature Key", "Porvid Signature Certificate 3"},
        {"mavik-z3", "Porvid Signature Certificate 1", "Porvid Public Signature Key", "Porvid Signature Certificate 3"},
    };
    enum class Change { Nothing, Destroyed, Replaced };
    for (const auto& c : cases) {
        for (const Change change : {Change::Nothing, Change::Destroyed, Change::Replaced}) {
            SCOPED_TRACE(std::string(c.kind) + (change == Change::Nothing     ? ", nothing changed"
                                                : change == Change::Destroyed ? ", B destroyed it"
                                                                            : ", B wrote another over it"));
            StartIn(c.kind, Edition::Porvid);
            const CK_OBJECT_HANDLE source = FindLabelled(CKO_CERTIFICATE, c.label);
            ASSERT_NE(source, 0u);
            const Bytes held = Attribute(source, CKA_VALUE);
            const Bytes theirs = IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), "B's");
            if (change != Change::Nothing) {
                AnotherProcess b = Other();
                ASSERT_TRUE(b.Ready());
                ASSERT_EQ(b.Destroy(b.Labelled(CKO_CERTIFICATE, c.label)), CKR_OK);
                if (change == Change::Replaced) {
                    Template t = CertificateTemplate(theirs, c.label);
                    ASSERT_EQ(b.Create(t), CKR_OK);
                }
            }
            Readers().ClearTrace(kReader);
            CK_OBJECT_HANDLE copy = 0;
            const CK_RV rv = C_CopyObject(session_, source, nullptr, 0, &copy);
            if (change == Change::Nothing) {
                ASSERT_EQ(rv, CKR_OK);
                EXPECT_EQ(Label(copy), c.freePlace);
                EXPECT_EQ(CertificatesLabelled(c.freePlace), std::vector<Bytes>{held});
            } else {
                EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
                EXPECT_EQ(Writes(), std::vector<std::string>{});
                // A's view now shows what the card holds.
                EXPECT_FALSE(ListsCertificate(held));
            }

            Again();
            EXPECT_EQ(CertificatesLabelled(c.freePlace),
                      change == Change::Nothing ? std::vector<Bytes>{held} : std::vector<Bytes>{});
            EXPECT_EQ(CertificatesLabelled(c.label), change == Change::Nothing    ? std::vector<Bytes>{held}
                                                     : change == Change::Replaced ? std::vector<Bytes>{theirs}
                                                                                : std::vector<Bytes>{});
        }
    }
}

}  // namespace
