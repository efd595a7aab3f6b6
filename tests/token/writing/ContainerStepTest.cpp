// The Mavik cards' container files kept in step with a certificate written
// or destroyed, with a fault at each card
// command of the call in turn: the card pulled there, the command refused,
// carried out with its answer lost, or answered 9000 with content it cannot
// have given (DEADBEEF, or 600 bytes). Then, in a new process:
// - the container files name nothing the card does not hold;
// - CKR_OK: the object and its container are what the call made of them;
// - a cut: the old certificate, the new one or a free place;
// - a failure while the card stayed: nothing changed, the object and the
//   container files as they were before the call;
// - the next container step on the card succeeds and leaves nothing
//   part-way of what the cut left.
#include <gtest/gtest.h>

#include <functional>

#include "tests/token/writing/CommandFaults.h"
#include "sim/images/ContainerView.h"
#include "tests/token/writing/ContainerModel.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;
using commandfaults::Kind;

// A certificate written where the key has none yet, written over one the key
// has with its container, or destroyed with its container.
enum class Op { WriteCertificate, RewriteCertificate, DestroyCertificate };

struct StepCase {
    const char* name;
    const char* kind;
    Op op;
    const char* publicKey;    // the key whose certificate is written
    const char* certificate;  // the certificate's label
    // The next container step on the card: a certificate written for this
    // key under this label (another key's where the card has one).
    const char* nextKey;
    const char* nextCertificate;
};

const StepCase kSteps[] = {
    {"Mavik3Write", "mavik-z3", Op::WriteCertificate, "MSCP Public Encryption Key 1",
     "MSCP Encryption Certificate 1", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1"},
    {"Mavik3DestroyCertificate", "mavik-z3", Op::DestroyCertificate, "MSCP Public Encryption Key 1",
     "MSCP Encryption Certificate 1", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1"},
    {"Mavik3Rewrite", "mavik-z3", Op::RewriteCertificate, "MSCP Public Encryption Key 1",
     "MSCP Encryption Certificate 1", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1"},
    {"Mavik4Write", "mavik-z4", Op::WriteCertificate, "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", "PuK.ICC.WQ2.RSA",
     "EF.C.ICC.WQ2.RSA"},
    {"Mavik4Rewrite", "mavik-z4", Op::RewriteCertificate, "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", "PuK.ICC.WQ2.RSA",
     "EF.C.ICC.WQ2.RSA"},
    {"Mavik4DestroyCertificate", "mavik-z4", Op::DestroyCertificate, "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA",
     "PuK.ICC.WQ2.RSA", "EF.C.ICC.WQ2.RSA"},
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

::testing::AssertionResult SameFiles(const containermodel::Files& a, const containermodel::Files& b) {
    if (a.table != b.table) return ::testing::AssertionFailure() << "the container table changed";
    if (a.keyList != b.keyList) return ::testing::AssertionFailure() << "the key list changed";
    if (a.map != b.map) return ::testing::AssertionFailure() << "the map changed";
    if (a.cache != b.cache) return ::testing::AssertionFailure() << "the cache file changed";
    if (a.links != b.links) return ::testing::AssertionFailure() << "the links changed";
    if (a.entries.size() != b.entries.size()) return ::testing::AssertionFailure() << "the directory changed";
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].raw != b.entries[i].raw || a.entries[i].content != b.entries[i].content)
            return ::testing::AssertionFailure() << "'" << a.entries[i].name << "' changed";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NamesOnlyWhatExists(sim::Card& card, bool ended) {
    const std::vector<std::string> problems = sim::ContainerProblems(card.Mf(), ended);
    if (problems.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const std::string& p : problems) failure << p << "; ";
    return failure;
}

class ContainerStepTest : public ObjectWriteFixture, public ::testing::WithParamInterface<StepCase> {
protected:
    // A fresh card of the kind, logged in; for a rewrite or a destruction a
    // certificate is written first (so that its container is there), in a
    // process of its own.
    void Prepare() {
        StartLoggedIn(GetParam().kind);
        if (GetParam().op != Op::WriteCertificate) {
            ASSERT_EQ(WriteCertificate(GetParam().certificate, GetParam().op == Op::RewriteCertificate ? held_ : der_),
                      CKR_OK);
            Redetect();
        }
    }
    CK_RV WriteCertificate(const std::string& label, const Bytes& der) {
        Template t = Certificate(der, label);
        CK_OBJECT_HANDLE made = 0;
        return Create(t, made);
    }
    CK_RV Run() {
        const StepCase& c = GetParam();
        switch (c.op) {
            case Op::WriteCertificate:
            case Op::RewriteCertificate:
                return WriteCertificate(c.certificate, der_);
            case Op::DestroyCertificate:
                return Destroy(target_);
        }
        return CKR_GENERAL_ERROR;
    }
    // What applications see of the call's object: the certificate's value.
    // The object's handle is kept for the call, which may find the card gone.
    Bytes ObjectState() {
        target_ = FindLabelled(CKO_CERTIFICATE, GetParam().certificate);
        return target_ != 0 ? Attribute(target_, CKA_VALUE) : Bytes{};
    }
    void AfterTheCut() {
        Readers().ClearFaults(kReader);
        Readers().RemoveCardAfter(kReader, 0);
        if (Readers().CardIn(kReader) == nullptr) Readers().InsertCard(kReader, card_);
        Redetect();
    }

    Bytes der_, held_;
    CK_OBJECT_HANDLE target_ = 0;
};

TEST_P(ContainerStepTest, A_fault_at_any_command_leaves_files_that_name_only_what_exists_and_the_next_step_mends_them) {
    const StepCase& c = GetParam();
    // The dry run: the certificate, the commands of the call, the state it
    // leaves.
    StartLoggedIn(c.kind);
    der_ = IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), "Container step");
    held_ = IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.publicKey), "Held before");
    const Bytes nextDer = IssueFor(FindLabelled(CKO_PUBLIC_KEY, c.nextKey), "Next step");
    ASSERT_FALSE(der_.empty());
    ASSERT_FALSE(nextDer.empty());
    Prepare();
    const Bytes before = ObjectState();
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Run(), CKR_OK);
    const std::vector<std::string> commands = Sent();
    Redetect();
    const Bytes done = ObjectState();
    ASSERT_NE(done, before);
    ASSERT_TRUE(NamesOnlyWhatExists(Card(), true));

    for (Kind kind : {Kind::Pulled, Kind::Refused, Kind::AnswerLost, Kind::WrongContent, Kind::LongAnswer}) {
        for (std::size_t n = 1; n <= commands.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << commandfaults::Name(kind) << " at command " << n << " of "
                                              << commands.size() << ": " << commands[n - 1].substr(0, 40));
            Prepare();
            // The token as the dry run had it: the same objects loaded.
            ASSERT_EQ(ObjectState(), before);
            const containermodel::Files filesBefore = containermodel::Capture(Card());
            commandfaults::Arm(kReader, commands, n, kind);
            const CK_RV rv = Run();
            AfterTheCut();

            EXPECT_TRUE(NamesOnlyWhatExists(Card(), false));
            const Bytes now = ObjectState();
            if (rv == CKR_OK) {
                EXPECT_EQ(now, done);
                EXPECT_TRUE(NamesOnlyWhatExists(Card(), true));
            } else {
                // A cut shows the old object, the new one, or a free place.
                EXPECT_TRUE(now == before || now == done || now.empty());
                if (commandfaults::CardStays(kind)) {
                    EXPECT_EQ(now, before) << "a failed call changed the object";
                    EXPECT_TRUE(SameFiles(containermodel::Capture(Card()), filesBefore));
                }
            }
            // The next container step on the card mends what was left.
            EXPECT_EQ(WriteCertificate(c.nextCertificate, nextDer), CKR_OK);
            Redetect();
            EXPECT_TRUE(NamesOnlyWhatExists(Card(), true));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ContainerStepTest, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
