// A certificate write (into a key pair's place, or a CA place) cut at each
// of its card commands in turn (the card pulled there, the command refused,
// or carried out with its answer lost), then the token detected anew on
// what the card holds: the place shows the
// old certificate, no certificate (a free place, which the next write takes
// again), or, after CKR_OK or a cut the module could not undo, the new one.
// Never part of one: no listed certificate that is not one the card was
// given whole, and the key pair's CKA_ID is never taken from a torn file (it
// is the old or the new certificate's, or, with the place free, what the
// pair shows without it).
// A call that failed while the card stayed changed nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sim/images/Builder.h"
#include "tests/token/writing/CommandFaults.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;
using commandfaults::Kind;

struct WriteCase {
    const char* name;
    const char* kind;
    const char* publicKey;  // the key the certificate is issued for; none: the test CA's own
    const char* label;      // the template's CKA_LABEL, or none
    const char* place;      // the label of the place it goes to
    bool freeFirst;         // the place's certificate destroyed before
    std::uint16_t caPlace;  // a CA place of the ECC application, made open to its user first (0: none)
};

const WriteCase kWrites[] = {
    {"FreePlaceZema3", "porvid-z3-full", "Porvid Public Signature Key", "", "Porvid Signature Certificate 2", true, 0},
    {"HeldLabelZema3", "porvid-z3", "Porvid Public Signature Key", "Porvid Signature Certificate 2",
     "Porvid Signature Certificate 2", false, 0},
    {"FreePlaceMavik3", "mavik-z3", "Porvid Public Signature Key", "", "Porvid Signature Certificate 2", true, 0},
    {"HeldLabelMavik3", "mavik-z3", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1",
     "MSCP Encryption Certificate 1", false, 0},
    {"KeyRecordZema4", "porvid-z4", "PuK.ICC.EX3.RSA", "", "EF.C.ICC.EX3.RSA", false, 0},
    {"HeldRecordZema4", "porvid-z4", "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", false, 0},
    {"HeldFileZema4Rvx", "rvx-z4", "Public Encryption Key RSA", "Encryption Certificate RSA",
     "Encryption Certificate RSA", false, 0},
    {"CaPlaceEcc", "porvid-ecc", nullptr, "EF.C.CSP.RCA2", "EF.C.CSP.RCA2", false, 0xC10E},
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class CertificateCutTest : public ObjectWriteFixture, public ::testing::WithParamInterface<WriteCase> {
protected:
    void Prepare() {
        StartLoggedIn(GetParam().kind);
        if (GetParam().caPlace != 0) {
            sim::File* application = Card().Mf().FindByName(sim::FromHex("D276000003 0102"));
            ASSERT_NE(application, nullptr);
            sim::AccessRules open;
            open.Allow({0xB0, 0xD6}, sim::Condition::Always());
            sim::images::AddBinary(*application, GetParam().caPlace, {}, open, 2048);
            Redetect();
        }
        if (GetParam().freeFirst) {
            const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, GetParam().place);
            ASSERT_NE(held, 0u);
            ASSERT_EQ(Destroy(held), CKR_OK);
            // A new process, which lists the pair's free places in their order.
            Redetect();
        }
    }
    CK_RV Write(const Bytes& der) {
        Template t = Certificate(der, GetParam().label);
        CK_OBJECT_HANDLE made = 0;
        return Create(t, made);
    }
    Bytes PlaceValue() {
        const CK_OBJECT_HANDLE place = FindLabelled(CKO_CERTIFICATE, GetParam().place);
        return place != 0 ? Attribute(place, CKA_VALUE) : Bytes{};
    }
    // The pair's ID; none for a CA place.
    Bytes KeyId() {
        return GetParam().publicKey != nullptr ? Attribute(FindLabelled(CKO_PUBLIC_KEY, GetParam().publicKey), CKA_ID)
                                               : Bytes{};
    }
    // The certificate the write goes with: one for the pair's key, or the
    // test CA's own for a CA place.
    Bytes Written() {
        return GetParam().publicKey != nullptr ? IssueFor(FindLabelled(CKO_PUBLIC_KEY, GetParam().publicKey))
                                               : sim::TestCaCertificate();
    }
    std::set<Bytes> CertificateValues() {
        std::set<Bytes> values;
        for (CK_OBJECT_HANDLE h : FindClass(CKO_CERTIFICATE)) values.insert(Attribute(h, CKA_VALUE));
        return values;
    }
    // A dry run on a token with every object loaded, so that the commands
    // counted are the write's own: the certificate for the place's key, what
    // the place held, and how many commands the write sends.
    struct DryRun {
        Bytes der;
        Bytes before;
        std::size_t commands = 0;
    };
    DryRun WriteOnce() {
        DryRun run;
        Prepare();
        run.der = Written();
        run.before = PlaceValue();
        CertificateValues();
        Readers().ClearTrace(kReader);
        EXPECT_EQ(Write(run.der), CKR_OK);
        run.commands = Sent().size();
        return run;
    }
    // The token as the dry run had it, every object loaded.
    void PrepareAsTheDryRun(const DryRun& run) {
        Prepare();
        ASSERT_EQ(PlaceValue(), run.before);
        CertificateValues();
    }
    // The card put back, when the fault took it, and the token detected anew.
    void AfterTheCut() {
        Readers().ClearFaults(kReader);
        Readers().RemoveCardAfter(kReader, 0);
        if (Readers().CardIn(kReader) == nullptr) Readers().InsertCard(kReader, card_);
        Redetect();
    }
};

TEST_P(CertificateCutTest, A_cut_write_leaves_the_old_certificate_or_a_free_place_never_part_of_one) {
    // The dry run: the commands of the write, and what the card held.
    Prepare();
    const Bytes der = Written();
    ASSERT_FALSE(der.empty());
    const Bytes before = PlaceValue();
    const Bytes idBefore = KeyId();
    std::set<Bytes> known = CertificateValues();
    known.insert(der);
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Write(der), CKR_OK);
    const std::vector<std::string> commands = Sent();
    Redetect();
    const Bytes idAfter = KeyId();
    ASSERT_EQ(PlaceValue(), der);
    // The pair's ID with the place free: not taken from the place.
    Prepare();
    if (const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, GetParam().place)) {
        ASSERT_EQ(Destroy(held), CKR_OK);
        Redetect();
    }
    const Bytes idFree = KeyId();

    for (Kind kind : {Kind::Pulled, Kind::Refused, Kind::AnswerLost}) {
        for (std::size_t n = 1; n <= commands.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << commandfaults::Name(kind) << " at command " << n << " of "
                                              << commands.size() << ": " << commands[n - 1]);
            Prepare();
            // The token as the dry run had it: the same objects loaded.
            ASSERT_EQ(PlaceValue(), before);
            ASSERT_EQ(KeyId(), idBefore);
            CertificateValues();
            commandfaults::Arm(kReader, commands, n, kind);
            const CK_RV rv = Write(der);
            AfterTheCut();

            const Bytes now = PlaceValue();
            EXPECT_TRUE(now.empty() || now == before || now == der) << "the place holds part of a certificate";
            if (rv == CKR_OK) {
                EXPECT_EQ(now, der);
            } else if (commandfaults::CardStays(kind)) {
                EXPECT_EQ(now, before) << "a failed call changed the card";
            }
            for (const Bytes& value : CertificateValues())
                EXPECT_EQ(known.count(value), 1u) << "a certificate the card was never given: " << sim::ToHex(value);
            const Bytes id = KeyId();
            EXPECT_TRUE(id == idBefore || id == idAfter || (now.empty() && id == idFree))
                << "the pair's ID " << sim::ToHex(id);
            if (now.empty()) {
                // A free place: the next write takes it again.
                EXPECT_EQ(Write(der), CKR_OK);
                Redetect();
                EXPECT_EQ(PlaceValue(), der);
            }
        }
    }
}

// Another application's reset (or the card powered off and on) at each
// command of the write in turn: the card forgets the PIN, and the commands
// that follow go again to the files they were meant for. A write that then
// fails, with every session public again, answers CKR_USER_NOT_LOGGED_IN,
// and the token shows what the card holds: the old certificate, the new
// one, or a free place (the reset came after the place's first byte was
// cleared, and putting the old certificate back needs the PIN too). Logged
// in again, the application writes the certificate.
TEST_P(CertificateCutTest, A_reset_during_the_write_leaves_the_token_showing_what_the_card_holds) {
    const DryRun run = WriteOnce();
    ASSERT_FALSE(run.der.empty());
    const Bytes& der = run.der;
    for (std::size_t n = 1; n <= run.commands; ++n) {
        SCOPED_TRACE(::testing::Message() << "reset at command " << n << " of " << run.commands);
        PrepareAsTheDryRun(run);
        sim::CommandFault reset;
        reset.kind = sim::CommandFaultKind::CardReset;
        reset.at = static_cast<int>(n);
        Readers().InjectFault(kReader, reset);
        const CK_RV rv = Write(der);
        CK_SESSION_INFO info{};
        ASSERT_EQ(C_GetSessionInfo(session_, &info), CKR_OK);
        if (info.state == CKS_RW_PUBLIC_SESSION) {
            EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN) << "answered 0x" << std::hex << rv;
        }
        const std::set<Bytes> shown = CertificateValues();
        EXPECT_TRUE(shown.count(der) != 0 || rv != CKR_OK);
        AfterTheCut();
        EXPECT_TRUE(CertificateValues() == shown) << "the token showed what the card does not hold";
        const Bytes now = PlaceValue();
        EXPECT_TRUE(now.empty() || now == run.before || now == der) << "the place holds part of a certificate";
        if (rv != CKR_OK) {
            EXPECT_EQ(Write(der), CKR_OK);
            Redetect();
            EXPECT_EQ(PlaceValue(), der);
        }
    }
}

// Two odd answers in a row: a command carried out whose answer is lost, and
// the next one (the take-back's first, where the write failed there) refused
// or answered with what it cannot give. Where the place cannot be put back,
// the call answers for what it holds: CKR_OK exactly when a new process
// shows the new certificate there, and the token shows what the card holds.
TEST_P(CertificateCutTest, Two_odd_answers_in_a_row_leave_the_call_answering_for_what_the_place_holds) {
    const DryRun run = WriteOnce();
    ASSERT_FALSE(run.der.empty());
    using sim::CommandFaultKind;
    for (const CommandFaultKind second : {CommandFaultKind::Refused, CommandFaultKind::WrongAnswer}) {
        for (std::size_t n = 1; n <= run.commands; ++n) {
            SCOPED_TRACE(::testing::Message() << "answer lost at command " << n << " of " << run.commands
                                              << ", then "
                                              << (second == CommandFaultKind::Refused ? "6581" : "DEADBEEF 9000"));
            PrepareAsTheDryRun(run);
            sim::CommandFault lost;
            lost.kind = CommandFaultKind::AnswerLost;
            lost.at = static_cast<int>(n);
            sim::CommandFault odd;
            odd.kind = second;
            odd.at = static_cast<int>(n) + 1;
            Readers().InjectFault(kReader, lost);
            Readers().InjectFault(kReader, odd);
            const CK_RV rv = Write(run.der);
            const std::set<Bytes> shown = CertificateValues();
            AfterTheCut();
            const Bytes now = PlaceValue();
            EXPECT_EQ(rv == CKR_OK, now == run.der) << "answered 0x" << std::hex << rv;
            EXPECT_TRUE(now.empty() || now == run.before || now == run.der) << "the place holds part of a certificate";
            EXPECT_TRUE(CertificateValues() == shown) << "the token showed what the card does not hold";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, CertificateCutTest, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace writetest;

class CutLeftoverTest : public ObjectWriteFixture {};

// What a cut left in a free place of a ZEMA 3.0 card: a file made for a
// shorter certificate, its first byte never written. The place is free, and
// a longer certificate for the pair's key goes into it: the file is made
// anew at the certificate's size.
TEST_F(CutLeftoverTest, A_free_place_whose_file_a_cut_left_too_small_takes_a_longer_certificate) {
    StartLoggedIn("porvid-z3-full");
    const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2");
    ASSERT_NE(held, 0u);
    ASSERT_EQ(Destroy(held), CKR_OK);
    sim::File* application = Card().Mf().FindByName(sim::FromHex("D276000003 0102"));
    ASSERT_NE(application, nullptr);
    ASSERT_EQ(application->Child(0x4331), nullptr) << "the destroyed place's file is deleted";
    sim::AccessRules rules;
    rules.Allow({0xB0, 0xD6, 0xE4}, sim::Condition::Always());
    sim::images::AddBinary(*application, 0x4331, Bytes(400, 0x00), rules);
    Redetect();
    EXPECT_EQ(FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2"), 0u);

    const Bytes der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, "Porvid Public Signature Key"), "Longer than the file");
    ASSERT_GT(der.size(), 400u);
    Template t = Certificate(der, "Porvid Signature Certificate 2");
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, made), CKR_OK);
    Redetect();
    const CK_OBJECT_HANDLE written = FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2");
    ASSERT_NE(written, 0u);
    EXPECT_EQ(Attribute(written, CKA_VALUE), der);
}

}  // namespace

namespace {

using namespace writetest;

class FreePlaceTakeBackTest : public ObjectWriteFixture {
protected:
    std::set<std::string> CertificateLabels() {
        std::set<std::string> labels;
        for (CK_OBJECT_HANDLE h : FindClass(CKO_CERTIFICATE)) labels.insert(Label(h));
        return labels;
    }
};

// A free place in a file the write did not make (its certificate destroyed
// on an ECC card or in the RVX edition, where the file is cleared, not
// deleted; a CA place the card holds already): a write whose last command
// the card carries out, its answer lost, fails and is taken back, the
// place's first byte cleared again, so that no process shows the
// certificate the call did not write.
// (kind, edition, the certificate destroyed first, the public key written
// for, or the CA place made open beforehand and written by label)
TEST_F(FreePlaceTakeBackTest, A_failed_write_into_a_free_place_it_did_not_make_leaves_it_free) {
    const struct {
        const char* what;
        const char* kind;
        Edition edition;
        const char* destroyed;  // none: a CA place
        const char* publicKey;
        const char* caPlace;
    } cases[] = {
        {"ECC card", "porvid-ecc", Edition::Porvid, "ECC Authentication Certificate", "Public Authentication Key ECC",
         nullptr},
        {"RVX edition", "rvx-z4", Edition::RVX, "Encryption Certificate RSA", "Public Encryption Key RSA", nullptr},
        {"CA place", "porvid-ecc", Edition::Porvid, nullptr, nullptr, "EF.C.CSP.RCA2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prepare = [&] {
            StartLoggedIn(c.kind, c.edition);
            if (c.caPlace != nullptr) {
                sim::File* application = Card().Mf().FindByName(sim::FromHex("D276000003 0102"));
                ASSERT_NE(application, nullptr);
                sim::AccessRules open;
                open.Allow({0xB0, 0xD6}, sim::Condition::Always());
                sim::images::AddBinary(*application, 0xC10E, {}, open, 2048);
            } else {
                ASSERT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, c.destroyed)), CKR_OK);
            }
            Redetect();
            CertificateLabels();  // every object loaded
        };
        const auto write = [&] {
            const Bytes der = c.caPlace != nullptr ? sim::TestCaCertificate()
                                                   : IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.publicKey));
            Template t = Certificate(der, c.caPlace != nullptr ? c.caPlace : "");
            CK_OBJECT_HANDLE made = 0;
            return Create(t, made);
        };
        prepare();
        const std::set<std::string> before = CertificateLabels();
        Readers().ClearTrace(kReader);
        ASSERT_EQ(write(), CKR_OK);
        const std::vector<std::string> commands = Sent();
        // The certificate's first byte (one byte at offset 0) goes after the
        // rest of it; the container files' steps may follow.
        std::size_t last = 0;
        for (std::size_t i = 0; i < commands.size(); ++i)
            if (commands[i].rfind("00D6000001", 0) == 0) last = i + 1;
        ASSERT_GT(last, 0u);
        // After it no piece past its first byte (an offset, not a short
        // file identifier, in P1 P2).
        for (std::size_t i = last; i < commands.size(); ++i) {
            const bool piece = commands[i].rfind("00D6", 0) == 0 && commands[i].substr(4, 4) != "0000" &&
                               std::stoul(commands[i].substr(4, 2), nullptr, 16) < 0x80;
            EXPECT_FALSE(piece) << "the first byte goes last: " << commands[i];
        }

        prepare();
        commandfaults::Arm(kReader, commands, last, Kind::AnswerLost);
        EXPECT_EQ(write(), CKR_FUNCTION_FAILED);
        EXPECT_EQ(CertificateLabels(), before);
        Readers().ClearFaults(kReader);
        Redetect();
        EXPECT_EQ(CertificateLabels(), before) << "a new process shows the certificate the call did not write";
    }
}

}  // namespace
