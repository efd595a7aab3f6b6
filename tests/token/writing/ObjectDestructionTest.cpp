// Objects destroyed: which card commands clear or delete what, by object,
// card and edition; a destroyed object is gone from the card (a new
// detection does not find it again), and one whose card commands are
// refused stays, on the card and in the token.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/SimReaders.h"
#include "sim/images/ContainerView.h"
#include "tests/token/writing/ObjectWriteFixture.h"

namespace {

using namespace writetest;

class ObjectDestructionTest : public ObjectWriteFixture {
protected:
    // How many of the card's write commands since the trace was cleared
    // begin with the prefix (hex).
    int CountWrites(const std::string& prefix) {
        const std::vector<std::string> writes = Writes();
        return static_cast<int>(std::count_if(writes.begin(), writes.end(), [&](const std::string& w) {
            return w.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

struct DestroyCase {
    const char* kind;
    Edition edition;
    CK_OBJECT_CLASS objectClass;
    const char* label;
    // What the card is sent: a write command's header and how often; for
    // the certificate files cleared to zero bytes (times kZeros), zeros over
    // the certificate (the file holds zeros past it), in pieces of 255 bytes.
    const char* command;
    int times;
    // A certificate destroyed before, without which the object would come
    // back from it at the next detection (the public key it carries).
    const char* certificateFirst;
};

constexpr int kZeros = -1;

// The certificate file as the destruction left it: the EF the last SELECT
// named in the application the last SELECT by name named.
struct Selected {
    std::string aid;
    std::uint16_t fid = 0;
};

Selected LastSelected(const std::vector<std::string>& sent) {
    Selected at;
    for (const std::string& c : sent) {
        if (c.rfind("00A4040C", 0) == 0) at.aid = c.substr(10);
        if (c.rfind("00A4020C02", 0) == 0) at.fid = static_cast<std::uint16_t>(std::stoul(c.substr(10, 4), nullptr, 16));
    }
    return at;
}

TEST_F(ObjectDestructionTest, Each_object_is_cleared_or_deleted_as_its_card_keeps_it) {
    const DestroyCase cases[] = {
        // Other cards: the file is deleted.
        {"porvid-z3", Edition::Porvid, CKO_CERTIFICATE, "Porvid Signature Certificate 2", "00E40000", 1, nullptr},
        {"porvid-z3-ext", Edition::Porvid, CKO_PUBLIC_KEY, "Ext. Public Encryption Key 2", "00E40000", 1,
         "Ext. Certificate 2"},
        // ZEMA 4.0 cards: the pair's record, one byte 00; RVX writes zero bytes.
        {"porvid-z4", Edition::Porvid, CKO_CERTIFICATE, "EF.C.ICC.EX1.RSA", "00DC", 1, nullptr},
        {"porvid-z4", Edition::Porvid, CKO_PUBLIC_KEY, "PuK.ICC.EX3.RSA", "00DC", 1, nullptr},
        {"rvx-z4", Edition::RVX, CKO_CERTIFICATE, "Encryption Certificate RSA", "00D6", kZeros, nullptr},
        {"rvx-z4", Edition::RVX, CKO_CERTIFICATE, "ECC Encryption Certificate", "00D6", kZeros, nullptr},
        // ECC token: zero bytes.
        {"porvid-ecc", Edition::Porvid, CKO_CERTIFICATE, "ECC Encryption Certificate", "00D6", kZeros, nullptr},
    };
    for (const DestroyCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.label);
        StartLoggedIn(c.kind, c.edition);
        if (c.certificateFirst != nullptr) {
            ASSERT_EQ(Destroy(FindLabelled(CKO_CERTIFICATE, c.certificateFirst)), CKR_OK);
        }
        const CK_OBJECT_HANDLE object = FindLabelled(c.objectClass, c.label);
        ASSERT_NE(object, 0u);
        const std::size_t length = Attribute(object, CKA_VALUE).size();
        Readers().ClearTrace(kReader);
        ASSERT_EQ(Destroy(object), CKR_OK);
        if (c.times != kZeros) {
            EXPECT_EQ(CountWrites(c.command), c.times);
        } else {
            // As the zero bytes of the whole file leave it: the file holds
            // nothing else.
            EXPECT_EQ(CountWrites(c.command), static_cast<int>((length + 254) / 255));
            for (const std::string& w : Writes()) EXPECT_EQ(w.find_first_not_of('0', 14), std::string::npos) << w;
            const Selected at = LastSelected(Sent());
            const sim::File* file = CardFile(at.aid, at.fid);
            ASSERT_NE(file, nullptr);
            EXPECT_GE(file->data.size(), length);
            EXPECT_TRUE(std::all_of(file->data.begin(), file->data.end(), [](std::uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(FindLabelled(c.objectClass, c.label), 0u);
        EXPECT_EQ(Destroy(object), CKR_OBJECT_HANDLE_INVALID);  // nothing holds the handle now
        Redetect();
        EXPECT_EQ(FindLabelled(c.objectClass, c.label), 0u);
    }
}

// A ZEMA 4.0 card's private-key records cannot be read: its description
// says whether a place holds a private key. Destroyed while its pair's
// public key and certificate stay, the key's description is made to name
// the key alone first, then its records are cleared; a new detection shows
// the pair without it.
TEST_F(ObjectDestructionTest, Zema4_private_key_has_every_record_cleared) {
    const struct {
        const char* label;
        std::vector<std::size_t> records;  // of the key file 5344
    } cases[] = {{"PrK.ICC.EX1.RSA", {1, 2, 3, 4, 5, 6}}, {"PrK.ICC.EX17.ECC", {97}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StartLoggedIn("porvid-z4");
        const CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, c.label);
        ASSERT_NE(key, 0u);
        const sim::File* keyFile = CardFile("D276000003 0D01", 0x5344);
        ASSERT_NE(keyFile, nullptr);
        for (std::size_t r : c.records) ASSERT_GT(keyFile->records.at(r - 1).size(), 1u);
        Readers().ClearTrace(kReader);
        ASSERT_EQ(Destroy(key), CKR_OK);
        const std::vector<std::string> writes = Writes();
        ASSERT_EQ(writes.size(), c.records.size() + 1);
        EXPECT_NE(writes.front().find("A0038301"), std::string::npos) << writes.front();
        for (std::size_t r : c.records) EXPECT_EQ(keyFile->records.at(r - 1), Bytes{0x00}) << "record " << r;
        EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, c.label), 0u);
        Redetect();
        EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, c.label), 0u);
    }
}

TEST_F(ObjectDestructionTest, Refused_card_command_keeps_the_object_on_card_and_token) {
    const struct {
        const char* kind;
        CK_OBJECT_CLASS objectClass;
        const char* label;
        sim::InjectedFault fault;
        CK_RV rv = CKR_FUNCTION_FAILED;
    } cases[] = {
        {"porvid-z3", CKO_CERTIFICATE, "Porvid Signature Certificate 2", {0xE4, -1, -1, 1, 0x6985, 0}},
        {"porvid-z3-ext", CKO_PRIVATE_KEY, "Ext. Private Encryption Key 1", {0xE4, -1, -1, 1, 0x6982, 0}},
        // A key whose file the card says is not there is no key the handle
        // names: nothing is destroyed, the application is read again, and
        // the key (there after all) stays on the token.
        {"porvid-z3-ext", CKO_PUBLIC_KEY, "Ext. Public Encryption Key 1", {0xA4, 0x02, -1, 1, 0x6A82, 0},
         CKR_OBJECT_HANDLE_INVALID},
        {"porvid-z3-full", CKO_DATA, "Readme", {0xE4, -1, -1, 1, 0x6985, 0}},
        // The description of a ZEMA 4.0 RSA key refused (the first write):
        // the key stays.
        {"porvid-z4", CKO_PRIVATE_KEY, "PrK.ICC.EX1.RSA", {0xDC, -1, -1, 1, 0x6581, 0}},
        {"porvid-z4", CKO_CERTIFICATE, "EF.C.ICC.EX1.RSA", {0xDC, -1, -1, 1, 0, plat::SCARD_E_NOT_TRANSACTED}},
        {"rvx-z4", CKO_CERTIFICATE, "EF.C.CSP.RCA2", {0xD6, -1, -1, 2, 0x6581, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.label);
        StartLoggedIn(c.kind);
        const CK_OBJECT_HANDLE object = FindLabelled(c.objectClass, c.label);
        ASSERT_NE(object, 0u);
        Readers().InjectFault(kReader, c.fault);
        EXPECT_EQ(Destroy(object), c.rv);
        EXPECT_EQ(FindLabelled(c.objectClass, c.label), object);
        Redetect();
        EXPECT_EQ(FindLabelled(c.objectClass, c.label), object);
    }
}

// A destruction whose card answers are lost or odd answers for what the
// card then holds, read back as loading reads it: an object the card
// deleted or cleared all the same is destroyed (CKR_OK), one it still holds
// stays; a read-back whose first answer cannot be used is made once more,
// and a read-back answered with what no clearing leaves proves nothing. The
// token shows what a new process shows.
TEST_F(ObjectDestructionTest, Lost_or_odd_answers_leave_the_call_answering_for_what_the_card_holds) {
    // A fault by instruction and parameters (-1: any), the nth such command
    // from the call's start (a certificate's confirmation reads it first:
    // three reads of the ZEMA 4.0 record, two of the ECC file): refused,
    // carried out with the answer lost, with DE AD BE EF 9000 as its answer,
    // or with no answer at all.
    enum class F { Refused, Lost, Odd, OddCarriedOut, NoAnswer };
    struct Fault {
        std::uint8_t ins;
        int p1;
        int nth;
        F kind;
    };
    const struct {
        const char* what;
        const char* kind;
        CK_OBJECT_CLASS objectClass;
        const char* label;
        std::vector<Fault> faults;
        CK_RV rv;
    } cases[] = {
        {"data object, DELETE FILE's answer lost", "porvid-z3-full", CKO_DATA, "Readme", {{0xE4, -1, 1, F::Lost}},
         CKR_OK},
        {"data object, DELETE FILE carried out, answered DEADBEEF 9000", "porvid-z3-full", CKO_DATA, "Readme",
         {{0xE4, -1, 1, F::OddCarriedOut}}, CKR_OK},
        {"data object, DELETE FILE carried out, no answer", "porvid-z3-full", CKO_DATA, "Readme",
         {{0xE4, -1, 1, F::NoAnswer}}, CKR_OK},
        {"data object, DELETE FILE's answer lost, the read-back's first command refused", "porvid-z3-full",
         CKO_DATA, "Readme", {{0xE4, -1, 1, F::Lost}, {0xA4, 0x00, 2, F::Refused}}, CKR_OK},
        {"data object, DELETE FILE refused", "porvid-z3-full", CKO_DATA, "Readme", {{0xE4, -1, 1, F::Refused}},
         CKR_FUNCTION_FAILED},
        {"certificate, DELETE FILE's answer lost, the read-back's first command refused", "porvid-z3-full",
         CKO_CERTIFICATE, "Porvid Signature Certificate 2", {{0xE4, -1, 1, F::Lost}, {0xA4, 0x00, 2, F::Refused}},
         CKR_OK},
        {"ZEMA 4.0 certificate record, its clearing refused, the read-back answered DEADBEEF 9000", "porvid-z4",
         CKO_CERTIFICATE, "EF.C.ICC.EX17.ECC", {{0xDC, -1, 1, F::Refused}, {0xB3, 0x11, 4, F::Odd}},
         CKR_FUNCTION_FAILED},
        {"ECC certificate file, its clearing refused, the read-back answered DEADBEEF 9000", "porvid-ecc",
         CKO_CERTIFICATE, "ECC Authentication Certificate", {{0xD6, -1, 1, F::Refused}, {0xB0, -1, 3, F::Odd}},
         CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn(c.kind);
        const CK_OBJECT_HANDLE handle = FindLabelled(c.objectClass, c.label);
        ASSERT_NE(handle, 0u);
        FindClass(c.objectClass);  // every object loaded
        for (const Fault& f : c.faults) {
            sim::InjectedFault injected;
            injected.ins = f.ins;
            injected.p1 = f.p1;
            injected.nth = f.nth;
            injected.carriedOut = f.kind == F::Lost || f.kind == F::OddCarriedOut || f.kind == F::NoAnswer;
            injected.noAnswer = f.kind == F::NoAnswer;
            if (f.kind == F::Refused) injected.sw = 0x6581;
            if (f.kind == F::Lost) injected.pcscError = plat::SCARD_E_NOT_TRANSACTED;
            if (f.kind == F::Odd || f.kind == F::OddCarriedOut) {
                injected.sw = 0x9000;
                injected.data = {0xDE, 0xAD, 0xBE, 0xEF};
            }
            Readers().InjectFault(kReader, injected);
        }
        EXPECT_EQ(Destroy(handle), c.rv);
        const bool listed = FindLabelled(c.objectClass, c.label) != 0;
        EXPECT_EQ(listed, c.rv != CKR_OK);
        EXPECT_EQ(Readers().ClearFaults(kReader), 0) << "a fault did not strike";
        Redetect();
        EXPECT_EQ(FindLabelled(c.objectClass, c.label) != 0, listed) << "a new process shows otherwise";
    }
}

TEST_F(ObjectDestructionTest, Objects_the_card_cannot_give_up_are_refused_without_a_card_command) {
    StartLoggedIn("porvid-ecc");
    Readers().ClearTrace(kReader);
    // The ECC card's external key keeps its private key by itself.
    const CK_OBJECT_HANDLE external = FindLabelled(CKO_PRIVATE_KEY, "Private External Key ECC");
    ASSERT_NE(external, 0u);
    EXPECT_EQ(Destroy(external), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, "Private External Key ECC"), external);
    // A key of an ECC token whose pair's public key is fixed, and a key the
    // card keeps fixed.
    EXPECT_EQ(Destroy(FindLabelled(CKO_PUBLIC_KEY, "Public Encryption Key ECC")), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_TRUE(Writes().empty());
    StartLoggedIn("porvid-z3");
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Destroy(FindLabelled(CKO_PRIVATE_KEY, "Porvid Private Enc. Key 1024")), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_NE(FindLabelled(CKO_PRIVATE_KEY, "Porvid Private Enc. Key 1024"), 0u);
    // The vendor-information object.
    Template vendor = Template().Ulong(CKA_CLASS, CKO_VENDOR_DEFINED);
    const std::vector<CK_OBJECT_HANDLE> found = Find(vendor);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Destroy(found[0]), CKR_TOKEN_WRITE_PROTECTED);
    EXPECT_TRUE(Writes().empty());

    // Without a logged-in user nothing is destroyed, public objects included.
    const CK_OBJECT_HANDLE certificate = FindLabelled(CKO_CERTIFICATE, "ECC Encryption Certificate");
    ASSERT_EQ(C_Logout(session_), CKR_OK);
    EXPECT_EQ(Destroy(certificate), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(ObjectDestructionTest, Private_key_goes_with_its_description_and_a_zema4_pair_with_its_entry) {
    // Other cards: the key file is deleted and its description retired.
    StartLoggedIn("porvid-z3-ext");
    CK_OBJECT_HANDLE key = FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 1");
    ASSERT_NE(key, 0u);
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Destroy(key), CKR_OK);
    EXPECT_EQ(CountWrites("00E40000"), 1);
    EXPECT_EQ(CountWrites("00DC"), 1);
    const std::vector<std::string> writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_NE(writes.back().find("A0038301FE"), std::string::npos);

    // A search answer without a record number retires nothing: no record
    // is taken from an earlier answer.
    StartLoggedIn("porvid-z3-ext");
    key = FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 1");
    Readers().InjectFault(kReader, {0xA2, -1, -1, 1, 0x9000, 0});
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Destroy(key), CKR_FUNCTION_FAILED);
    EXPECT_EQ(CountWrites("00DC"), 0);
    EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, "Ext. Private Encryption Key 1"), 0u);  // the file is gone all the same

    // ZEMA 4.0: the pair's entry in the key-information file is retired
    // when its last object goes, not before.
    StartLoggedIn("porvid-z4");
    const CK_OBJECT_HANDLE privateKey = FindLabelled(CKO_PRIVATE_KEY, "PrK.ICC.EX3.RSA");
    const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, "PuK.ICC.EX3.RSA");
    ASSERT_NE(privateKey, 0u);
    ASSERT_NE(publicKey, 0u);
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Destroy(privateKey), CKR_OK);
    for (const std::string& w : Writes()) EXPECT_EQ(w.find("A0038301FE"), std::string::npos) << w;
    Readers().ClearTrace(kReader);
    ASSERT_EQ(Destroy(publicKey), CKR_OK);
    bool retired = false;
    for (const std::string& w : Writes()) retired = retired || w.find("A0038301FE") != std::string::npos;
    EXPECT_TRUE(retired);
    Redetect();
    EXPECT_EQ(FindLabelled(CKO_PRIVATE_KEY, "PrK.ICC.EX3.RSA"), 0u);
    EXPECT_EQ(FindLabelled(CKO_PUBLIC_KEY, "PuK.ICC.EX3.RSA"), 0u);
}

TEST_F(ObjectDestructionTest, Destroyed_certificate_leaves_its_place_for_the_next) {
    StartLoggedIn("porvid-z3");
    const std::string label = "Porvid Encryption Certificate 1";
    const CK_OBJECT_HANDLE certificate = FindLabelled(CKO_CERTIFICATE, label);
    ASSERT_NE(certificate, 0u);
    ASSERT_EQ(Destroy(certificate), CKR_OK);
    // The place is open again under its label: a certificate for it takes
    // the same file.
    const Bytes der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, "Porvid Public Encryption Key"));
    Template t = Certificate(der, label);
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, made), CKR_OK);
    EXPECT_EQ(made, certificate);
    Redetect();
    EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, label), CKA_VALUE), der);
}

// A label changed with C_SetAttributeValue lives in this process's memory
// only; the card keeps the label its place gives the object, and that is
// what a destruction confirms and names to the container data. A data
// object takes no new label (it is not modifiable): a rename is refused,
// and the object is destroyed from the card, gone from every later process.
// On a Mavik card a certificate whose own label was renamed takes the
// container's names of it along (the container files name only what the
// card holds), and its place opens again under the card's label.
TEST_F(ObjectDestructionTest, Objects_renamed_in_memory_are_destroyed_as_the_card_holds_them) {
    for (const char* kind : {"porvid-z3", "mavik-z3"}) {
        for (const bool loaded : {false, true}) {
            for (const std::string renamed : {"notes renamed by this process", "n", ""}) {
                SCOPED_TRACE(std::string(kind) + (loaded ? ", loaded" : ", just written") + ", renamed '" +
                             renamed + "'");
                StartLoggedIn(kind);
                const std::size_t before = FindClass(CKO_DATA).size();
                Template t;
                t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Text(CKA_LABEL, "notes").Text(CKA_VALUE, "kept");
                CK_OBJECT_HANDLE object = 0;
                ASSERT_EQ(Create(t, object), CKR_OK);
                if (loaded) {
                    Redetect();
                    ASSERT_EQ(FindLabelled(CKO_DATA, "notes"), object);
                }
                CK_ATTRIBUTE label = {CKA_LABEL, const_cast<char*>(renamed.data()),
                                      static_cast<CK_ULONG>(renamed.size())};
                ASSERT_EQ(C_SetAttributeValue(session_, object, &label, 1), CKR_ATTRIBUTE_READ_ONLY);
                ASSERT_EQ(Label(object), "notes");
                EXPECT_EQ(Destroy(object), CKR_OK);
                EXPECT_EQ(FindClass(CKO_DATA).size(), before);
                Redetect();
                EXPECT_EQ(FindLabelled(CKO_DATA, "notes"), 0u);
                EXPECT_EQ(FindClass(CKO_DATA).size(), before);
            }
        }
    }

    // The certificate's container made first, by a write of its own.
    StartLoggedIn("mavik-z3");
    const std::string keyLabel = "MSCP Public Encryption Key 1";
    const std::string placeLabel = "MSCP Encryption Certificate 1";
    const Bytes first = IssueFor(FindLabelled(CKO_PUBLIC_KEY, keyLabel), "First");
    const Bytes second = IssueFor(FindLabelled(CKO_PUBLIC_KEY, keyLabel), "Second");
    Template written = Certificate(first, placeLabel);
    CK_OBJECT_HANDLE certificate = 0;
    ASSERT_EQ(Create(written, certificate), CKR_OK);
    Redetect();
    ASSERT_TRUE(sim::ContainerProblems(Card().Mf(), true).empty());
    const sim::NativeContainers named = sim::ReadNativeContainers(Card().Mf());
    ASSERT_FALSE(named.links.empty());
    certificate = FindLabelled(CKO_CERTIFICATE, placeLabel);
    const CK_OBJECT_HANDLE key = FindLabelled(CKO_PUBLIC_KEY, keyLabel);
    ASSERT_NE(certificate, 0u);
    ASSERT_NE(key, 0u);
    char mine[] = "my key";
    CK_ATTRIBUTE keyName = {CKA_LABEL, mine, sizeof mine - 1};
    // The key is one the card keeps fixed: it takes no new label.
    ASSERT_EQ(C_SetAttributeValue(session_, key, &keyName, 1), CKR_ATTRIBUTE_READ_ONLY);
    char myCertificate[] = "my certificate";
    CK_ATTRIBUTE certificateName = {CKA_LABEL, myCertificate, sizeof myCertificate - 1};
    ASSERT_EQ(C_SetAttributeValue(session_, certificate, &certificateName, 1), CKR_OK);
    ASSERT_EQ(Destroy(certificate), CKR_OK);
    for (const std::string& problem : sim::ContainerProblems(Card().Mf(), true)) ADD_FAILURE() << problem;
    // A certificate for the key, without a label, takes the place under the
    // card's label.
    Template again = Certificate(second);
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(again, made), CKR_OK);
    EXPECT_EQ(Label(made), placeLabel);
    for (const std::string& problem : sim::ContainerProblems(Card().Mf(), true)) ADD_FAILURE() << problem;
    // The key's container names the new certificate as it named the first.
    const sim::NativeContainers now = sim::ReadNativeContainers(Card().Mf());
    EXPECT_EQ(now.keyList, named.keyList);
    EXPECT_EQ(now.links, named.links);
    Redetect();
    EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, placeLabel), CKA_VALUE), second);
}

// Another application's reset (or the card powered off and on) at each
// command of a destruction in turn: the card forgets the PIN, and the
// commands that follow go again to the files they were meant for. A
// destruction that then fails, with every session public again, answers
// CKR_USER_NOT_LOGGED_IN, and the object is still on the card; one that
// answers CKR_OK left it gone. Logged in again, the application destroys
// it.
TEST_F(ObjectDestructionTest, A_reset_during_the_destruction_answers_that_the_user_is_not_logged_in) {
    const struct {
        const char* kind;
        CK_OBJECT_CLASS objectClass;
        const char* label;
    } cases[] = {
        {"porvid-z3", CKO_CERTIFICATE, "Porvid Signature Certificate 2"},
        {"porvid-z3", CKO_DATA, "notes"},
        {"porvid-z4", CKO_PUBLIC_KEY, "PuK.ICC.EX3.RSA"},
    };
    // A data object of the user's, on a card of the kind.
    const auto start = [this](const char* kind, CK_OBJECT_CLASS objectClass) {
        StartLoggedIn(kind);
        if (objectClass != CKO_DATA) return;
        Template t;
        t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Text(CKA_LABEL, "notes").Text(CKA_VALUE, "kept");
        CK_OBJECT_HANDLE made = 0;
        ASSERT_EQ(Create(t, made), CKR_OK);
        Redetect();
    };
    for (const auto& c : cases) {
        start(c.kind, c.objectClass);
        const CK_OBJECT_HANDLE dry = FindLabelled(c.objectClass, c.label);
        Readers().ClearTrace(kReader);
        ASSERT_EQ(Destroy(dry), CKR_OK);
        const std::size_t commands = Sent().size();
        int refused = 0;
        for (std::size_t at = 1; at <= commands; ++at) {
            SCOPED_TRACE(std::string(c.kind) + " " + c.label + ", reset at command " + std::to_string(at) + " of " +
                         std::to_string(commands));
            start(c.kind, c.objectClass);
            const CK_OBJECT_HANDLE object = FindLabelled(c.objectClass, c.label);
            ASSERT_NE(object, 0u);
            sim::CommandFault reset;
            reset.kind = sim::CommandFaultKind::CardReset;
            reset.at = static_cast<int>(at);
            Readers().InjectFault(kReader, reset);
            const CK_RV rv = Destroy(object);
            if (rv != CKR_OK) {
                ++refused;
                EXPECT_EQ(rv, CKR_USER_NOT_LOGGED_IN);
                CK_SESSION_INFO info{};
                ASSERT_EQ(C_GetSessionInfo(session_, &info), CKR_OK);
                EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
            }
            Redetect();
            const CK_OBJECT_HANDLE left = FindLabelled(c.objectClass, c.label);
            EXPECT_EQ(left == 0, rv == CKR_OK);
            if (left != 0) {
                EXPECT_EQ(Destroy(left), CKR_OK);
            }
        }
        // The reset took the PIN before the card's write at least once.
        EXPECT_GT(refused, 0) << c.kind;
    }
}

}  // namespace

namespace {

using namespace writetest;

class DerivedKeyDestructionTest : public ObjectWriteFixture {};

// A derived key lives in the token only: destroying it sends nothing to the
// card, and its handle names nothing afterwards.
TEST_F(DerivedKeyDestructionTest, Derived_key_goes_without_a_card_command) {
    StartLoggedIn("porvid-ecc");
    const CK_OBJECT_HANDLE base = FindLabelled(CKO_PRIVATE_KEY, "Private Encryption Key ECC");
    ASSERT_NE(base, 0u);
    // Another key's point is a point of the same curve.
    const Bytes wrapped = Attribute(FindLabelled(CKO_PUBLIC_KEY, "Public Signature Key ECC"), CKA_EC_POINT);
    ASSERT_GT(wrapped.size(), 2u);
    Bytes point(wrapped.begin() + 2, wrapped.end());
    CK_ECDH1_DERIVE_PARAMS params = {CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(point.size()), point.data()};
    CK_MECHANISM mechanism = {CKM_ECDH1_DERIVE, &params, sizeof params};
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_ATTRIBUTE templ[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_KEY_TYPE, &generic, sizeof generic}};
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(C_DeriveKey(session_, &mechanism, base, templ, 2, &derived), CKR_OK);
    Readers().ClearTrace(kReader);
    EXPECT_EQ(Destroy(derived), CKR_OK);
    EXPECT_TRUE(Sent().empty());
    CK_ATTRIBUTE value = {CKA_VALUE_LEN, nullptr, 0};
    EXPECT_EQ(C_GetAttributeValue(session_, derived, &value, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(Destroy(derived), CKR_OBJECT_HANDLE_INVALID);
}

// A handle that names no object of the token answers destruction and
// copying as it answers C_GetAttributeValue, CKR_OBJECT_HANDLE_INVALID, and
// the card is sent nothing: 0, a number no object has, an object of another
// slot's token, and one this process has just destroyed.
TEST_F(ObjectDestructionTest, Handles_that_name_no_object_are_invalid_before_any_command) {
    StartLoggedIn("porvid-z3");
    // A second card, of another kind, in a reader of its own (slot 4096).
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    Readers().AddReader("Reader B");
    Readers().InsertCard("Reader B", std::shared_ptr<sim::Card>(sim::MakeCard("porvid-z4")));
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    Login();
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(C_OpenSession(4096, kRw, nullptr, nullptr, &other), CKR_OK);
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE byClass = {CKA_CLASS, &certificateClass, sizeof certificateClass};
    CK_OBJECT_HANDLE otherSlots = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(C_FindObjectsInit(other, &byClass, 1), CKR_OK);
    ASSERT_EQ(C_FindObjects(other, &otherSlots, 1, &found), CKR_OK);
    ASSERT_EQ(found, 1u);

    const CK_OBJECT_HANDLE destroyed = FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 2");
    ASSERT_EQ(Destroy(destroyed), CKR_OK);
    FindClass(CKO_PRIVATE_KEY);  // every object of the token loaded
    const struct {
        const char* what;
        CK_OBJECT_HANDLE handle;
    } cases[] = {{"0", CK_INVALID_HANDLE},
                 {"a number no object has", 0x5EC0DE42},
                 {"another slot's object", otherSlots},
                 {"an object just destroyed", destroyed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CK_ATTRIBUTE label = {CKA_LABEL, nullptr, 0};
        ASSERT_EQ(C_GetAttributeValue(session_, c.handle, &label, 1), CKR_OBJECT_HANDLE_INVALID);
        Readers().ClearTrace(kReader);
        EXPECT_EQ(Destroy(c.handle), CKR_OBJECT_HANDLE_INVALID);
        CK_OBJECT_HANDLE copy = 0;
        EXPECT_EQ(C_CopyObject(session_, c.handle, nullptr, 0, &copy), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_EQ(copy, 0u);
        EXPECT_EQ(Sent(), std::vector<std::string>());
    }
    // The handle is looked at right after the login, before the session's
    // kind: a read-only session hears of the handle first.
    const CK_SESSION_HANDLE readOnly = Open(kRo);
    EXPECT_EQ(C_DestroyObject(readOnly, CK_INVALID_HANDLE), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(C_DestroyObject(readOnly, FindLabelled(CKO_CERTIFICATE, "Porvid Signature Certificate 1")),
              CKR_SESSION_READ_ONLY);
}

}  // namespace
